/*
 * Reads signed 32-bit numbers, decimal or hexadecimal, and reports where a text first breaks the
 * rule. ParseNumber moves one index over spaces, sign, prefix and digits, and Fail turns that
 * index into a position with the value 0, which is what NumberOrZero relies on.
 */
#include "common/number.h"

#include <algorithm>

namespace common {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A position beyond 16 bits is held at the largest one, so it never reads as 0 (success).
ParsedNumber Fail(std::size_t index) {
  return {0, static_cast<uint16_t>(std::min<std::size_t>(index + 1, UINT16_MAX))};
}
}  // namespace

ParsedNumber ParseNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  const int base = hex ? 16 : 10;
  // Magnitude limit: 2147483647, or 2147483648 for a negative number.
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  uint64_t magnitude = 0;
  std::size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    int d = HexDigit(text[i]);
    if (d < 0 || d >= base) return Fail(i);
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Tested after each digit, so magnitude cannot overflow 64 bits. 2147483648 fails at position
    // 10, but passes after a minus sign.
    if (magnitude > limit) return Fail(i);
  }
  // The position is one past the end here: 1 for an empty text, 2 for a lone "-".
  if (digits == 0) return Fail(i);
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return {static_cast<int32_t>(value), 0};
}

int32_t NumberOrZero(std::string_view text) { return ParseNumber(text).value; }

Text TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return Text(text);
}

}  // namespace common
