/*
 * Translates single bytes between code page 437 and Unicode through fixed tables, and encodes,
 * decodes and streams UTF-8. Going from byte to character is a direct index; going back searches
 * the same tables one after another, then a short list of look-alikes. The streaming decoder only
 * gathers bytes, sizing the character by its lead byte, and leaves the full check to DecodeUtf8,
 * so both accept the same sequences. A conversion, decoding or name lookup that fails leaves its
 * output parameter untouched.
 */
#include "common/cp437.h"

#include <array>
#include <utility>

#include "common/counted_string.h"

namespace common {
namespace {

// 0x00-0x1F as the PC draws them; 0x00 draws as a blank cell.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char32_t kDeleteGlyph = 0x2302;  // ⌂

constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// Searched last, so an alias never displaces a character the tables hold. Two aliases may share a
// byte, and the way back gives the table's character: U+2205 becomes 0xED, which reads back as
// U+03C6.
struct Alias {
  char32_t ch;
  uint8_t byte;
};

// Characters people type for the Greek and maths signs of the upper half.
constexpr std::array<Alias, 7> kAliases = {{
    {0x03B2, 0xE1},  // β for ß
    {0x03BC, 0xE6},  // μ for µ
    {0x2126, 0xEA},  // ohm sign for Ω
    {0x2211, 0xE4},  // n-ary sum for Σ
    {0x2208, 0xEE},  // element of for ε
    {0x03D5, 0xED},  // phi symbol for φ
    {0x2205, 0xED},  // empty set for φ
}};

// How many bytes the character a lead byte starts takes; 0 for a byte no
// character starts with (continuations, C0 and C1, F5 up).
uint8_t Utf8Length(uint8_t lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only spell values below 0x80, which already fit in one byte.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  if (byte < 0x80) return byte;
  return kHigh[byte - 0x80u];
}

// Keeps controls usable in running text: byte 0x0D stays U+000D here, where Cp437ToUnicode gives
// the note U+266A.
char32_t Cp437ToUnicodeText(uint8_t byte) {
  if (byte < 0x20 || byte == 0x7F) return byte;
  return Cp437ToUnicode(byte);
}

bool UnicodeToCp437(char32_t ch, uint8_t& byte) {
  // Controls pass through with their own values, so U+007F and the glyph U+2302 both end at byte
  // 0x7F.
  if (ch < 0x80) {
    byte = static_cast<uint8_t>(ch);
    return true;
  }
  if (ch == kDeleteGlyph) {
    byte = 0x7F;
    return true;
  }
  // The table starts at byte 0x80, so the index gives the byte: U+00E9 is at index 2 and becomes
  // 0x82.
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == ch) {
      byte = static_cast<uint8_t>(0x80u + i);
      return true;
    }
  }
  // Slot 0's blank is an ordinary space, found above.
  for (std::size_t i = 1; i < kLowGlyphs.size(); ++i) {
    if (kLowGlyphs[i] == ch) {
      byte = static_cast<uint8_t>(i);
      return true;
    }
  }
  for (const Alias& a : kAliases) {
    if (a.ch == ch) {
      byte = a.byte;
      return true;
    }
  }
  return false;
}

std::size_t EncodeUtf8(char32_t ch, char out[4]) {
  // Replaced before the length is chosen, so an invalid value takes the three-byte branch as
  // U+FFFD.
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
  auto put = [&](std::size_t i, uint32_t v) {
    out[i] = static_cast<char>(static_cast<uint8_t>(v & 0xFFu));
  };
  if (ch < 0x80) {
    put(0, ch);
    return 1;
  }
  if (ch < 0x800) {
    put(0, 0xC0u | (ch >> 6));
    put(1, 0x80u | (ch & 0x3Fu));
    return 2;
  }
  // The lead takes the top 4 bits and each following byte 6 more: U+2588 becomes E2 96 88.
  if (ch < 0x10000) {
    put(0, 0xE0u | (ch >> 12));
    put(1, 0x80u | ((ch >> 6) & 0x3Fu));
    put(2, 0x80u | (ch & 0x3Fu));
    return 3;
  }
  put(0, 0xF0u | (ch >> 18));
  put(1, 0x80u | ((ch >> 12) & 0x3Fu));
  put(2, 0x80u | ((ch >> 6) & 0x3Fu));
  put(3, 0x80u | (ch & 0x3Fu));
  return 4;
}

std::size_t DecodeUtf8(const char* text, std::size_t size, char32_t& ch) {
  if (size == 0) return 0;
  auto at = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = at(0);
  if (lead < 0x80) {
    ch = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this many bytes; anything below it is an overlong form. C1 81
  // gives 0x41, under 0x80, and is refused at the end.
  char32_t least = 0;
  if ((lead & 0xE0u) == 0xC0u) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0u) == 0xE0u) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8u) == 0xF0u) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  // Tested before the loop, which would otherwise read past the end of a truncated text.
  if (size < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (at(i) & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  ch = value;
  return length;
}

bool CharsetNamed(std::string_view name, Charset& charset) {
  constexpr std::pair<std::string_view, Charset> names[] = {
      {"cp437", Charset::Cp437}, {"utf8", Charset::Utf8}, {"auto", Charset::Auto}};
  for (const auto& [known, value] : names) {
    // Equal sizes let one index walk both names, and keep a mere beginning such as "utf" from
    // matching.
    bool same = known.size() == name.size();
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      same = UpperCase(name[i]) == UpperCase(known[i]);
    }
    if (same) {
      charset = value;
      return true;
    }
  }
  return false;
}

bool Utf8Decoder::Feed(uint8_t byte, char32_t& ch) {
  if (length_ != 0 && (byte & 0xC0u) != 0x80u) length_ = 0;  // cut short: this byte starts anew
  if (length_ == 0) {
    need_ = Utf8Length(byte);
    if (need_ == 0) return false;
  }
  bytes_[length_++] = static_cast<char>(byte);
  if (length_ < need_) return false;
  // Reset before decoding, so a refused sequence also leaves the decoder ready for a new lead
  // byte. E0 80 80 is gathered whole, then DecodeUtf8 returns 0, which differs from need_, and the
  // result is false.
  length_ = 0;
  return DecodeUtf8(bytes_, need_, ch) == need_;
}

}  // namespace common
