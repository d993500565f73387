// The one number rule of the door's files and command line, against a
// second reading of the same rule written from its description.

#include "common/number.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "fuzz_rig.h"

namespace {

// Whether text is a number by the rule, and its value.
bool Reference(std::string_view text, int64_t& value) {
  // Only leading spaces are skipped; a trailing one, as in "12 ", fails the digit loop below.
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  bool negative = false;
  // The increment steps past either sign, while the comparison still sees the sign itself.
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int base = 10;
  // The $ comes after the sign, so "-$10" is -16.
  if (i < text.size() && text[i] == '$') base = 16, ++i;
  const std::string_view digits = text.substr(i);
  if (digits.empty()) return false;
  for (char c : digits) {
    const bool dec = c >= '0' && c <= '9';
    const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!dec && !(base == 16 && hex)) return false;
  }
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // Digits too many for 64 bits end here as a range error.
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  // The negative side reaches one further: -2147483648 passes, 2147483648 does not, and $FFFFFFFF
  // is refused rather than read as -1.
  if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
  // Widening before the negation keeps 2147483648 from overflowing.
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const common::ParsedNumber parsed = common::ParseNumber(text);
  int64_t expected = 0;
  const bool ok = Reference(text, expected);
  FUZZ_CHECK(parsed.Ok() == ok);
  if (ok) {
    FUZZ_CHECK(parsed.value == expected);
  } else {
    // A refused text must carry 0, so the NumberOrZero check below holds for both outcomes.
    FUZZ_CHECK(parsed.value == 0);
    FUZZ_CHECK(parsed.errorPosition >= 1);
    // Positions count from 1 and may lie one past the end, so empty text allows only 1.
    FUZZ_CHECK(parsed.errorPosition <= std::min<std::size_t>(size + 1, UINT16_MAX));
  }
  FUZZ_CHECK(common::NumberOrZero(text) == parsed.value);
  const common::Text trimmed = common::TrimSpaces(text.substr(0, 255));
  // The length goes first because front and back need a character.
  FUZZ_CHECK(trimmed.Length() == 0 ||
             (trimmed.View().front() != ' ' && trimmed.View().back() != ' '));
  return 0;
}
