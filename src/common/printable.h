#pragma once
// The two rules for a byte that a terminal takes as a command. They differ
// in NUL only, and for a reason:
// - outside text (a caller's name above all) shown or stored where a control
//   character would act, on a terminal, in a one-row window, in a log line:
//   a NUL is no character of a name and ends a C string, so it counts with
//   the controls, and each becomes a question mark;
// - the texts of a question record, which the door sends to the caller as
//   they are: a terminal acts on bytes 1 to 31 and 127 (ESC, CR, LF, BEL,
//   Ctrl-Z ...) and garbles the screen, but takes a NUL as padding.

#include <cstdint>

namespace common {

// Bytes 0 to 31 and 127: never in outside text.
constexpr bool IsControlOrNul(uint8_t b) { return b < 32 || b == 127; }

constexpr char Printable(char c) { return IsControlOrNul(static_cast<uint8_t>(c)) ? '?' : c; }

// Bytes 1 to 31 and 127: a record's text must not hold one.
constexpr bool ActsOnTerminal(uint8_t b) { return (b >= 0x01 && b < 0x20) || b == 0x7F; }

}  // namespace common
