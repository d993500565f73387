#pragma once
// A fixed-capacity FIFO of bytes for the lines' buffers: no allocation, one
// owner at a time (callers lock around it when threads share it).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

template <std::size_t N>
class ByteRing {
 public:
  static constexpr std::size_t Capacity = N;

  std::size_t Size() const { return size_; }
  std::size_t Free() const { return N - size_; }
  bool Empty() const { return size_ == 0; }

  // Appends as many as fit; returns how many did.
  std::size_t Push(const uint8_t* bytes, std::size_t count) {
    std::size_t n = std::min(count, Free());
    for (std::size_t i = 0; i < n; ++i) slots_[(head_ + size_ + i) % N] = bytes[i];
    size_ += n;
    return n;
  }
  bool Push(uint8_t byte) { return Push(&byte, 1) == 1; }

  // The longest run of stored bytes that sits in one piece, from the front.
  const uint8_t* FrontRun(std::size_t& count) const {
    count = std::min(size_, N - head_);
    return slots_.data() + head_;
  }
  void Drop(std::size_t count) {
    count = std::min(count, size_);
    head_ = (head_ + count) % N;
    size_ -= count;
    if (size_ == 0) head_ = 0;
  }
  void Clear() { head_ = size_ = 0; }

 private:
  std::array<uint8_t, N> slots_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace pc
