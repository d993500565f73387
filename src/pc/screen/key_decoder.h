#pragma once
// Turns the bytes a terminal sends for its keys into PC keys: plain bytes
// stay as they are, escape sequences of function and cursor keys become
// extended keys with their PC scan codes (scan_codes.h), UTF-8 text becomes
// code page 437.
//
// A lone ESC cannot be told from the start of a sequence until a short time
// has passed with nothing after it; Tick() settles it then. A complete
// sequence is settled on its last byte, at once. What a terminal sends of
// its own (reports: a cursor position, its attributes, a colour, focus) is
// never a key: report sequences are dropped like unknown keys, and control
// strings (ESC ] ... BEL, ESC P ... ESC \ and their kin) to their end, or to
// a pause no terminal leaves inside one.
//
// Fixed arrays only: safe to run while a visit runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/cp437.h"

namespace pc {

struct DecodedKey {
  bool extended = false;
  uint8_t code = 0;  // the byte, or the scan code of an extended key
  bool operator==(const DecodedKey&) const = default;
};

// The terminfo key capabilities and the PC scan codes they stand for.
struct KeyCapability {
  const char* name;
  uint8_t scanCode;
};
extern const std::array<KeyCapability, 37> TerminfoKeys;

class KeyDecoder {
 public:
  static constexpr uint64_t EscapeTimeoutMicros = 25'000;
  static constexpr uint64_t StringTimeoutMicros = 250'000;
  static constexpr std::size_t MaxSequenceLength = 15;
  static constexpr std::size_t MaxSequences = 160;
  static constexpr std::size_t QueueSize = 64;

  // Knows the common xterm, vt220 and Linux console sequences.
  KeyDecoder();

  // A terminal's own sequence; it wins over a known one with the same bytes.
  // Ignored unless it starts with ESC and fits.
  void AddSequence(std::string_view bytes, uint8_t scanCode);

  void Feed(uint8_t byte, uint64_t nowMicros);
  void Tick(uint64_t nowMicros);
  // When Tick has something to settle; 0 when nothing waits.
  uint64_t Deadline() const { return pendingLength_ ? deadline_ : 0; }

  bool Take(DecodedKey& key);

 private:
  enum class State : uint8_t { Idle, Sequence, UnknownSequence, String, StringEscape, Utf8 };
  struct Sequence {
    std::array<uint8_t, MaxSequenceLength> bytes{};
    uint8_t length = 0;
    uint8_t scanCode = 0;
  };

  void FeedIdle(uint8_t byte, uint64_t now);
  void FeedSequence(uint8_t byte, uint64_t now);
  void FeedString(uint8_t byte, uint64_t now);
  void FeedUtf8(uint8_t byte, uint64_t now);
  // The sequence equal to what is pending, or null; sets longer when a longer one starts with it.
  const Sequence* Match(bool& longer) const;
  void Emit(bool extended, uint8_t code);
  void EmitPendingAsText();
  void Clear() { pendingLength_ = 0, state_ = State::Idle, utf8_.Reset(); }

  std::array<Sequence, MaxSequences> sequences_{};
  std::size_t sequenceCount_ = 0;

  State state_ = State::Idle;
  std::array<uint8_t, MaxSequenceLength + 1> pending_{};
  std::size_t pendingLength_ = 0;
  common::Utf8Decoder utf8_;
  uint64_t deadline_ = 0;

  std::array<DecodedKey, QueueSize> queue_{};
  std::size_t queueHead_ = 0, queueCount_ = 0;
};

}  // namespace pc
