/*
 * Walks the text one decoded character at a time, copying each whole or escaping a single byte.
 */
#include "common/safe_text.h"

#include "common/cp437.h"

namespace common {

std::string SafeText(std::string_view text, std::size_t most) {
  std::string out;
  std::size_t characters = 0;
  while (!text.empty()) {
    if (++characters > most) return out + "...";
    char32_t ch = 0;
    std::size_t used = DecodeUtf8(text.data(), text.size(), ch);
    if (used == 0 || ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) {
      constexpr char Digits[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(text[0]);
      out += "\\x";
      out += Digits[byte >> 4];
      out += Digits[byte & 15];
      // Only one byte is consumed, even if a longer sequence decoded to a control character; the
      // rest is decoded afresh.
      used = 1;
    } else {
      out.append(text.substr(0, used));
    }
    text.remove_prefix(used);
  }
  return out;
}

}  // namespace common
