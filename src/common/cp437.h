#pragma once
// Code page 437, the PC's character set, and Unicode. The screen cells and
// the question file hold code page 437 bytes; terminals and text editors
// speak UTF-8. Pure functions over fixed tables: no allocation, no state.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

// The character set a caller's terminal speaks.
enum class Charset : uint8_t {
  Cp437,  // the PC's own: the door's bytes as they are
  Utf8,
  Auto,  // found out on the line: UTF-8 when the terminal speaks it, else code page 437
};

// "cp437", "utf8" or "auto", in any letter case; false for anything else.
bool CharsetNamed(std::string_view name, Charset& charset);

// The character the PC shows for a byte: 0x01-0x1F and 0x7F as their glyphs
// (☺ ☻ ♥ ... ⌂), 0x00 as a blank (U+0020), the rest as code page 437 text.
char32_t Cp437ToUnicode(uint8_t byte);

// The character a byte stands for in text: 0x00-0x1F and 0x7F as the
// control characters themselves, the rest as Cp437ToUnicode gives them.
char32_t Cp437ToUnicodeText(uint8_t byte);

// The byte for a character of either form above (controls, their glyphs and
// text), plus a few look-alikes (Greek beta for ß, micro for µ, ohm for Ω...).
// False when code page 437 has no such character; byte is left alone then.
bool UnicodeToCp437(char32_t ch, uint8_t& byte);

// UTF-8. Encode writes 1 to 4 bytes to out and returns how many; a surrogate
// or a value above U+10FFFF is written as U+FFFD.
std::size_t EncodeUtf8(char32_t ch, char out[4]);

// Decodes the character at the start of text; returns the bytes it took, or
// 0 when they are not well-formed UTF-8 (truncated, overlong, surrogate,
// above U+10FFFF) or size is 0.
std::size_t DecodeUtf8(const char* text, std::size_t size, char32_t& ch);

// UTF-8 read a byte at a time, as a terminal sends it.
class Utf8Decoder {
 public:
  // Takes the next byte; true with ch when it completes a character. A byte
  // that cannot continue the character begun drops that character and is
  // read afresh. Bytes that make no character (a stray continuation byte,
  // an overlong form, a surrogate, a byte no character starts with) give
  // nothing.
  bool Feed(uint8_t byte, char32_t& ch);
  // Whether a character is begun and not complete.
  bool Pending() const { return length_ != 0; }
  void Reset() { length_ = 0; }

 private:
  char bytes_[4] = {};
  uint8_t length_ = 0;
  uint8_t need_ = 0;
};

}  // namespace common
