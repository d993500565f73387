/*
 * Turns the host's UTF-8 board name into the code page 437 bytes the door sends, or into a phrase
 * saying why it cannot. Outer spaces go first, then each character is decoded, tested and
 * converted in turn. The first fault ends the call with why set and name untouched.
 */
#include "common/bbs_name.h"

#include "common/cp437.h"
#include "common/printable.h"

namespace common {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

bool ParseBbsName(std::string_view text, BbsName& name, std::string& why) {
  text = Trimmed(text);
  if (text.empty()) {
    why = "needs a name";
    return false;
  }
  BbsName converted;
  std::size_t characters = 0;
  while (!text.empty()) {
    char32_t ch = 0;
    const std::size_t used = DecodeUtf8(text.data(), text.size(), ch);
    if (used == 0) {
      why = "is not UTF-8 text";
      return false;
    }
    text.remove_prefix(used);
    // A glyph of a control byte would reach the terminal as the control.
    uint8_t byte = 0;
    if (ch < 0x20 || ch == 0x7F) {
      why = "holds a control character";
      return false;
    }
    if (!UnicodeToCp437(ch, byte)) {
      why = "holds a character code page 437 lacks";
      return false;
    }
    if (IsControlOrNul(byte)) {
      why = "holds a character code page 437 sends as a control byte";
      return false;
    }
    // Counts characters, not UTF-8 bytes: 30 two-byte letters pass. The 31st character is refused
    // here because Append would drop it silently.
    if (++characters > MostBbsNameCharacters) {
      why = "is longer than " + std::to_string(MostBbsNameCharacters) + " characters";
      return false;
    }
    converted.Append(static_cast<char>(byte));
  }
  name = converted;
  return true;
}

}  // namespace common
