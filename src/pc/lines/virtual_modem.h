#pragma once
// The modem in front of a line that has none of its own (a socket, standard
// I/O). Bytes from the door (the DTE) pass to the caller; the escape
// character, byte 1, sent three times with a guard time of silence before
// and after, puts it in command mode, where it takes AT commands and answers
// with numeric result codes ("0" OK, "1" CONNECT, "3" NO CARRIER, "4" ERROR,
// each followed by CR). ATH, or DTR dropped, hangs up.
//
// A pure state machine driven by (byte, time) and (time): the line calls it
// from its threads, tests call it on a virtual clock. Times are microseconds.

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

class VirtualModem {
 public:
  static constexpr uint8_t EscapeChar = 1;
  // Silence needed before the first and after the third escape character.
  // Half a second, so a door that keeps quiet for a second before its escape
  // and waits a second or more for the answer gets through on its first try.
  static constexpr uint64_t GuardMicros = 500'000;
  // The escape characters themselves must follow each other this closely.
  static constexpr uint64_t EscapeGapMicros = 200'000;
  static constexpr std::size_t CommandCapacity = 40;

  // What one step hands back: bytes for the caller, bytes for the door, and
  // whether the connection is to be dropped.
  struct Output {
    std::array<uint8_t, 8> toLine{};
    std::size_t lineCount = 0;
    std::array<uint8_t, 8> toDte{};
    std::size_t dteCount = 0;
    bool hangUp = false;
  };

  // A byte from the door at time now.
  Output FromDte(uint8_t byte, uint64_t now);
  // The commonest step, without an Output: in data mode with no escape held,
  // a byte that is no escape character goes to the caller as it is. True
  // when it did (the step is taken); false when FromDte must take it.
  bool PassesAsData(uint8_t byte, uint64_t now) {
    if (mode_ != Mode::Data || held_ != 0 || byte == EscapeChar) return false;
    anyByte_ = true;
    lastByte_ = now;
    return true;
  }
  // Time has passed without a byte from the door.
  Output Tick(uint64_t now);
  // When Tick next has something to do; 0 when nothing is pending.
  uint64_t NextDeadline() const;

  // DTR went from on to off.
  Output DtrDropped();
  // The far side went away.
  void CarrierLost();

  // Data mode (not command mode).
  bool Online() const { return mode_ == Mode::Data; }
  // Whether the caller's bytes may reach the door now: in data mode, and not
  // while a complete escape waits for its closing guard time.
  bool RemoteDataFlows() const { return mode_ == Mode::Data && held_ < 3; }
  bool Connected() const { return connected_; }

 private:
  enum class Mode : uint8_t { Data, Command };

  void Pass(uint8_t byte, Output& out);
  void FlushHeld(Output& out);
  void CommandByte(uint8_t byte, Output& out);
  void Execute(Output& out);
  static void Result(uint8_t code, Output& out);

  Mode mode_ = Mode::Data;
  bool connected_ = true;
  bool echo_ = false;
  bool anyByte_ = false;   // whether lastByte_ means anything yet
  uint64_t lastByte_ = 0;  // when the door last sent a byte
  uint8_t held_ = 0;       // escape characters held back while deciding
  std::array<char, CommandCapacity> command_{};
  std::size_t commandLength_ = 0;
  bool commandOverflow_ = false;
};

}  // namespace pc
