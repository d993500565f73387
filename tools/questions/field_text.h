#pragma once
// One text of a question between its UTF-8 source form and the code page 437
// bytes of the record. Bytes 0x01-0x1F and 0x7F are written as the glyphs the
// PC shows for them (☺ ... ⌂), and byte 0x00 as ␀ (U+2400), so that every byte
// has a visible form and a dump builds back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace questions {

struct FieldText {
  std::string bytes;        // code page 437
  std::string error;        // empty when the whole text converted
  std::size_t errorAt = 0;  // character index (from 0) where it failed
  // Characters read, and the index of the first one past the limit given.
  std::size_t characters = 0;
};

// Converts UTF-8 text to code page 437; stops at the first character that
// cannot be converted.
FieldText FromSource(std::string_view utf8);

// Code page 437 bytes as UTF-8 source text.
std::string ToSource(std::string_view bytes);

// Bytes 1-31 and 127 have glyphs on the PC's screen (☺, ♥, ←), but the door
// sends a text's bytes to the caller as they are, where these are controls
// (common::ActsOnTerminal). What is wrong with such a byte in a text, for a
// problem line.
std::string ControlByteProblem(uint8_t byte);

}  // namespace questions
