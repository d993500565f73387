#pragma once
// One text of a question between its UTF-8 source form and the code page 437
// bytes of the record. Bytes 0x01-0x1F and 0x7F are written as the glyphs the
// PC shows for them (☺ ... ⌂), and byte 0x00 as ␀ (U+2400), so that every byte
// has a visible form and a dump builds back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace questions {

struct FieldText {
  struct Error {
    std::size_t at;  // character index (from 0)
    std::string message;
  };
  std::string bytes;                     // code page 437, of the characters that converted
  std::vector<std::size_t> characterOf;  // per byte, the index of its character
  std::vector<Error> errors;             // each character that did not convert
  std::size_t characters = 0;            // every character of the text
};

// Converts UTF-8 text to code page 437; a character that cannot be
// converted is an error of its own, and the rest is converted on.
FieldText FromSource(std::string_view utf8);

// Code page 437 bytes as UTF-8 source text.
std::string ToSource(std::string_view bytes);

// Bytes 1-31 and 127 have glyphs on the PC's screen (☺, ♥, ←), but the door
// sends a text's bytes to the caller as they are, where these are controls
// (common::ActsOnTerminal). What is wrong with such a byte in a text, for a
// problem line.
std::string ControlByteProblem(uint8_t byte);

}  // namespace questions
