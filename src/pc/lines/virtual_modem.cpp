/*
 * Decides for each door byte, or for time passing, what goes to the caller, what is answered to
 * the door and whether the line ends, and hands that back in an Output without doing any I/O.
 * FromDte holds back possible escape characters in held_, and Tick settles them once NextDeadline
 * has passed, so a caller must wait for that deadline and then call Tick. In command mode, bytes
 * collect in command_ until a CR makes Execute run them.
 */
#include "pc/lines/virtual_modem.h"

#include "common/counted_string.h"

namespace pc {

namespace {

constexpr uint8_t ResultOk = 0;
constexpr uint8_t ResultConnect = 1;
constexpr uint8_t ResultNoCarrier = 3;
constexpr uint8_t ResultError = 4;

}  // namespace

void VirtualModem::Pass(uint8_t byte, Output& out) { out.toLine[out.lineCount++] = byte; }

// An escape that did not complete was data after all: it goes on, in order.
void VirtualModem::FlushHeld(Output& out) {
  for (; held_ > 0; --held_) Pass(EscapeChar, out);
}

void VirtualModem::Result(uint8_t code, Output& out) {
  out.toDte[out.dteCount++] = static_cast<uint8_t>('0' + code);
  out.toDte[out.dteCount++] = '\r';
}

VirtualModem::Output VirtualModem::FromDte(uint8_t byte, uint64_t now) {
  Output out;
  // Both gaps are measured against the previous byte, so they must be taken before lastByte_ is
  // overwritten. The very first byte counts as preceded by silence.
  bool silenceBefore = !anyByte_ || now - lastByte_ >= GuardMicros;
  bool closeAfter = anyByte_ && now - lastByte_ <= EscapeGapMicros;
  anyByte_ = true;
  lastByte_ = now;
  if (mode_ == Mode::Command) {
    CommandByte(byte, out);
    return out;
  }
  if (held_ > 0 && held_ < 3 && byte == EscapeChar && closeAfter) {
    ++held_;
    return out;
  }
  // Three held characters followed by a quick fourth also end up here: three are flushed and the
  // fourth passed, four bytes in one Output.
  FlushHeld(out);
  if (byte == EscapeChar && silenceBefore) {
    held_ = 1;
    return out;
  }
  Pass(byte, out);
  return out;
}

// The comparisons must agree with NextDeadline. With the last byte at 1,000,000, one held
// character is released at 1,200,001, and three become an escape at 1,500,000.
VirtualModem::Output VirtualModem::Tick(uint64_t now) {
  Output out;
  if (mode_ != Mode::Data || held_ == 0) return out;
  if (held_ < 3 && now - lastByte_ > EscapeGapMicros) {
    FlushHeld(out);
  } else if (held_ == 3 && now - lastByte_ >= GuardMicros) {
    held_ = 0;
    mode_ = Mode::Command;
    commandLength_ = 0;
    commandOverflow_ = false;
    Result(ResultOk, out);
  }
  return out;
}

uint64_t VirtualModem::NextDeadline() const {
  if (mode_ != Mode::Data || held_ == 0) return 0;
  return lastByte_ + (held_ < 3 ? EscapeGapMicros + 1 : GuardMicros);
}

VirtualModem::Output VirtualModem::DtrDropped() {
  Output out;
  // Held characters are discarded here, not sent on. hangUp is raised only while connected, so a
  // second drop does not report it again.
  held_ = 0;
  mode_ = Mode::Command;
  commandLength_ = 0;
  if (connected_) out.hangUp = true;
  connected_ = false;
  return out;
}

void VirtualModem::CarrierLost() {
  connected_ = false;
  held_ = 0;
  mode_ = Mode::Command;
}

void VirtualModem::CommandByte(uint8_t byte, Output& out) {
  // The echo goes in ahead of any result, so the door reads its own CR before the answer.
  if (echo_) out.toDte[out.dteCount++] = byte;
  if (byte == '\r') {
    Execute(out);
    commandLength_ = 0;
    commandOverflow_ = false;
  } else if (byte == 8 || byte == 127) {
    if (commandLength_ > 0) --commandLength_;
  } else if (byte >= ' ' && byte < 127) {
    if (commandLength_ < CommandCapacity) {
      command_[commandLength_++] = static_cast<char>(byte);
    } else {
      commandOverflow_ = true;
    }
  }
  // Other control bytes (LF, stray escapes) are ignored, as modems do.
}

// Runs one command line. Lines that do not start with AT are not commands
// and get no answer.
void VirtualModem::Execute(Output& out) {
  std::size_t i = 0;
  while (i < commandLength_ && command_[i] == ' ') ++i;
  if (commandLength_ - i < 2 || common::UpperCase(command_[i]) != 'A' ||
      common::UpperCase(command_[i + 1]) != 'T')
    return;
  // Tested after the AT check, so an overlong line that is no command still gets no answer.
  if (commandOverflow_) return Result(ResultError, out);
  i += 2;
  bool hangUp = false, online = false;
  while (i < commandLength_) {
    char c = common::UpperCase(command_[i++]);
    if (c == ' ') continue;
    // A missing digit counts as 0, so ATH and ATH0 do the same. E and Z act as they are read,
    // while H and O are only noted, so an error later in the line leaves connection and mode
    // alone.
    char digit = '0';
    if (i < commandLength_ && command_[i] >= '0' && command_[i] <= '9') digit = command_[i++];
    switch (c) {
      case 'H':
        hangUp = digit == '0';
        break;  // H1 (off hook) changes nothing here
      case 'O':
        online = true;
        break;
      case 'E':
        echo_ = digit != '0';
        break;
      case 'Z':
        echo_ = false;
        break;
      case 'V':
      case 'Q':
      case 'X':
      case 'M':
      case 'L':
        break;  // answers are always numeric
      case 'D':
      case 'A':
        return Result(ResultNoCarrier, out);  // nothing to dial or answer
      default:
        return Result(ResultError, out);
    }
    // Only X and L take digits above 1: ATX4 is answered 0, ATH2 is answered 4.
    if (digit != '0' && digit != '1' && c != 'X' && c != 'L') return Result(ResultError, out);
  }
  if (hangUp) {
    Result(ResultOk, out);
    out.hangUp = connected_;
    connected_ = false;
    return;
  }
  if (online) {
    if (!connected_) return Result(ResultNoCarrier, out);
    Result(ResultConnect, out);
    mode_ = Mode::Data;
    return;
  }
  Result(ResultOk, out);
}

}  // namespace pc
