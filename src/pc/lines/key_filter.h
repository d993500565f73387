#pragma once
// The caller's terminal sends escape sequences for its cursor, editing and
// function keys: ESC [ parameters final (xterm, vt220: Home ESC [ 1 ~,
// Ctrl+Up ESC [ 1 ; 5 A), ESC O x (SS3: F1 ESC O P), ESC [ [ x (the Linux
// console's F1 to F5), ESC x and ESC ? x (VT52). The door knows single keys
// only and would take their letters and digits for answers (F2 ends in Q,
// which quits the game), so each sequence is dropped whole. So is ESC with
// one key after it (Alt and that key) and a lone ESC (the caller pressed
// Escape).
//
// What belongs together is told by time: a terminal sends a sequence in one
// go, while a person's next key comes later. A byte that comes within
// PauseMicros of the one before it continues what is pending; a later one
// starts afresh, so a lone ESC is dropped once the pause has passed. Every
// byte outside a sequence passes at once.
//
// Pure: the line feeds it the caller's bytes with the time they came.

#include <cstddef>
#include <cstdint>

namespace pc {

class KeyFilter {
 public:
  // Long enough for a sequence sent at 300 bps, short enough that no person
  // types a key after Escape in it.
  static constexpr uint64_t PauseMicros = 50'000;

  // Whether the byte that came at nowMicros is a key for the door.
  bool Pass(uint8_t byte, uint64_t nowMicros);

  // Whether a sequence is under way.
  bool Pending() const { return state_ != State::Ground; }

 private:
  enum class State : uint8_t {
    Ground,
    Escape,     // after ESC
    CsiStart,   // after ESC [
    Csi,        // in its parameters
    Ss3,        // after ESC O or ESC ?
    LinuxFKey,  // after ESC [ [
  };

  State state_ = State::Ground;
  uint64_t last_ = 0;
};

}  // namespace pc
