#pragma once
// The one rule for outside text (a caller's name above all) that is shown or
// stored where a control character would act: on a terminal, in a one-row
// window, in a log line. Each control byte becomes a question mark.

#include <cstdint>

namespace common {

constexpr bool IsControlByte(uint8_t b) { return b < 32 || b == 127; }

constexpr char Printable(char c) { return IsControlByte(static_cast<uint8_t>(c)) ? '?' : c; }

}  // namespace common
