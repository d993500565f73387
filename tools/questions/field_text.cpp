/*
 * Converts question text between UTF-8 source and code page 437 bytes, and words the problems
 * found on the way. FromSource decodes one character at a time and carries on after an error, so a
 * single call gathers every bad character. ToSource goes the other way and writes bytes that are
 * not printable ASCII as visible glyphs, with a symbol of its own for byte 0 that FromSource reads
 * back.
 */
#include "questions/field_text.h"

#include <cstdint>
#include <cstdio>

#include "common/cp437.h"

namespace questions {
namespace {

constexpr char32_t kNullSymbol = 0x2400;  // ␀ stands for byte 0x00

std::string Utf8(char32_t ch) {
  char buffer[4];
  std::size_t n = common::EncodeUtf8(ch, buffer);
  return std::string(buffer, n);
}

std::string ControlName(uint8_t byte) {
  switch (byte) {
    case 0x07:
      return "BEL";
    case 0x08:
      return "BS";
    case 0x09:
      return "TAB";
    case 0x0A:
      return "LF";
    case 0x0C:
      return "FF";
    case 0x0D:
      return "CR";
    case 0x1B:
      return "ESC";
    case 0x7F:
      return "DEL";
    default:
      // Adding '@' gives the letter of the key: byte 1 is Ctrl-A, byte 26 is Ctrl-Z.
      return std::string("Ctrl-") + static_cast<char>('@' + byte);
  }
}

std::string CodePoint(char32_t ch) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
  return buffer;
}

}  // namespace

FieldText FromSource(std::string_view utf8) {
  FieldText out;
  std::size_t at = 0;
  // The count also goes up on continue, so error positions include characters that did not
  // convert.
  for (; at < utf8.size(); ++out.characters) {
    char32_t ch = 0;
    std::size_t used = common::DecodeUtf8(utf8.data() + at, utf8.size() - at, ch);
    if (used == 0) {
      // The bytes up to the next that may start a character count as one.
      out.errors.push_back({out.characters, "not valid UTF-8"});
      // Skips continuation bytes, those of the form 10xxxxxx. For E2 82 41 this gives one error
      // for the first two bytes and goes on at the letter A.
      for (++at; at < utf8.size() && (static_cast<uint8_t>(utf8[at]) & 0xC0u) == 0x80u;) ++at;
      continue;
    }
    at += used;
    uint8_t byte = 0;
    if (ch == kNullSymbol) {
      byte = 0;
    } else if (ch < 0x20 || ch == 0x7F) {
      // A raw control character would not survive an editor or a dump; the
      // glyph is how the byte is written.
      out.errors.push_back(
          {out.characters, "control character " + CodePoint(ch) + " is not allowed; write \"" +
                               Utf8(common::Cp437ToUnicode(static_cast<uint8_t>(ch))) +
                               "\" for that byte"});
      continue;
    } else if (!common::UnicodeToCp437(ch, byte)) {
      out.errors.push_back({out.characters, "character \"" + Utf8(ch) + "\" (" + CodePoint(ch) +
                                                ") has no code page 437 form"});
      continue;
    }
    // Both grow together, so characterOf has one entry for each byte. If character 0 failed, the
    // first byte stored belongs to character 1.
    out.bytes.push_back(static_cast<char>(byte));
    out.characterOf.push_back(out.characters);
  }
  return out;
}

std::string ControlByteProblem(uint8_t byte) {
  return "\"" + Utf8(common::Cp437ToUnicode(byte)) + "\" is byte " + std::to_string(byte) +
         ", which reaches the caller as the control " + ControlName(byte) +
         " and garbles the screen (--allow-control keeps it)";
}

std::string ToSource(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    if (byte == 0) {
      out += Utf8(kNullSymbol);
    } else if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      out += Utf8(common::Cp437ToUnicode(byte));
    }
  }
  return out;
}

}  // namespace questions
