#pragma once
// A text of at most N single-byte characters held in place: one length byte
// and N slots, as the door's files and screens store text. Operations that
// would make it longer than N cut it at N. Never allocates.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace common {

template <std::size_t N>
class CountedString {
  static_assert(N >= 1 && N <= 255, "capacity is 1..255");

 public:
  static constexpr std::size_t Capacity = N;

  constexpr CountedString() = default;
  constexpr CountedString(std::string_view text) { Assign(text); }  // NOLINT: texts convert freely
  template <std::size_t M>
  constexpr CountedString(const CountedString<M>& other) {  // NOLINT
    Assign(other.View());
  }

  constexpr void Assign(std::string_view text) {
    length_ = static_cast<uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), length_, slots_.data());
  }
  constexpr void Clear() { length_ = 0; }

  constexpr std::size_t Length() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  constexpr bool Full() const { return length_ == N; }
  constexpr std::string_view View() const { return {slots_.data(), length_}; }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
  constexpr char operator[](std::size_t i) const { return slots_[i]; }
  constexpr char& operator[](std::size_t i) { return slots_[i]; }
  constexpr const char* Data() const { return slots_.data(); }

  // Appending past the capacity drops what does not fit.
  constexpr CountedString& Append(std::string_view text) {
    std::size_t room = N - length_;
    std::size_t n = std::min(room, text.size());
    std::copy_n(text.data(), n, slots_.data() + length_);
    length_ = static_cast<uint8_t>(length_ + n);
    return *this;
  }
  constexpr CountedString& Append(char c) { return Append(std::string_view(&c, 1)); }
  constexpr CountedString& operator+=(std::string_view text) { return Append(text); }
  constexpr CountedString& operator+=(char c) { return Append(c); }

  constexpr void RemoveLast() {
    if (length_ > 0) --length_;
  }
  // Keeps the first n characters.
  constexpr void Truncate(std::size_t n) {
    length_ = static_cast<uint8_t>(std::min<std::size_t>(n, length_));
  }

  constexpr CountedString Substr(std::size_t pos, std::size_t count = 255) const {
    if (pos >= length_) return {};
    return CountedString(View().substr(pos, count));
  }

  // The stored form: the length byte and the N slots, as the question file lays it out.
  // A length byte above N is read as N, so a damaged field never shows another's bytes.
  static constexpr std::size_t StoredSize = N + 1;
  static CountedString FromStored(const uint8_t* bytes) {
    CountedString s;
    s.length_ = static_cast<uint8_t>(std::min<std::size_t>(bytes[0], N));
    std::memcpy(s.slots_.data(), bytes + 1, N);
    return s;
  }
  void ToStored(uint8_t* bytes) const {
    bytes[0] = length_;
    std::memcpy(bytes + 1, slots_.data(), N);
  }
  // Slot i whatever the length says (the question file's marks live in slot 0).
  constexpr char Slot(std::size_t i) const { return slots_[i]; }

  friend constexpr bool operator==(const CountedString& a, std::string_view b) {
    return a.View() == b;
  }

 private:
  uint8_t length_ = 0;
  std::array<char, N> slots_{};
};

using Text = CountedString<255>;

// Upper case as the door's texts know it: only the letters a to z change.
constexpr char UpperCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

template <std::size_t N>
constexpr CountedString<N> operator+(CountedString<N> a, std::string_view b) {
  return a.Append(b);
}

}  // namespace common
