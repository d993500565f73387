#include "pc/lines/key_filter.h"

namespace pc {

namespace {

constexpr uint8_t Esc = 27;

// ECMA-48's bytes of a control sequence: parameters and intermediates, then
// one final byte.
bool Inside(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool Final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

bool KeyFilter::Pass(uint8_t byte, uint64_t now) {
  // After a pause what was pending is settled: a lone ESC, or a sequence
  // cut short. Either is dropped, and this byte starts afresh.
  if (state_ != State::Ground && now - last_ >= PauseMicros) state_ = State::Ground;
  last_ = now;
  switch (state_) {
    case State::Ground:
      if (byte != Esc) return true;
      state_ = State::Escape;
      return false;
    case State::Escape:
      if (byte == '[') {
        state_ = State::CsiStart;
      } else if (byte == 'O' || byte == '?') {
        state_ = State::Ss3;
      } else if (byte != Esc) {  // ESC ESC: Alt and a key that sends a sequence of its own
        state_ = State::Ground;  // Alt and one key, or a VT52 key
      }
      return false;
    case State::CsiStart:
      if (byte == '[') {
        state_ = State::LinuxFKey;
        return false;
      }
      state_ = State::Csi;
      [[fallthrough]];
    case State::Csi:
    case State::Ss3:
      if (Inside(byte)) return false;
      state_ = State::Ground;
      if (Final(byte)) return false;
      // No terminal puts this byte in a sequence: the sequence was cut
      // short, and the byte is one of its own.
      return Pass(byte, now);
    case State::LinuxFKey:
      state_ = State::Ground;
      if (Final(byte)) return false;
      return Pass(byte, now);
  }
  return true;
}

}  // namespace pc
