#pragma once
// The one rule by which every number of the door's files and command line is read.

#include <cstdint>
#include <string_view>

#include "common/counted_string.h"

namespace common {

struct ParsedNumber {
  int32_t value = 0;
  // 0 on success, else the 1-based position of the first character that breaks the rule.
  uint16_t errorPosition = 0;
  bool Ok() const { return errorPosition == 0; }
};

// Leading spaces, an optional sign, then decimal digits or "$" and hex digits,
// nothing after; the value must fit a signed 32-bit integer.
ParsedNumber ParseNumber(std::string_view text);
int32_t NumberOrZero(std::string_view text);
// Removes spaces (byte 32 only) from the front, then from the back.
Text TrimSpaces(std::string_view text);

// Narrowing to a field keeps the low bits, written out where it happens.
inline int16_t Low16(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
}
inline uint16_t LowU16(int32_t v) {
  return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
}
inline uint8_t Low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }

}  // namespace common
