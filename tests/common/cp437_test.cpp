#include "common/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace common {
namespace {

TEST(Cp437, EveryByteComesBackFromBothForms) {
  std::set<char32_t> glyphs;
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<uint8_t>(b);
    uint8_t back = 0;
    ASSERT_TRUE(UnicodeToCp437(Cp437ToUnicodeText(byte), back)) << b;
    EXPECT_EQ(back, byte) << b;
    glyphs.insert(Cp437ToUnicode(byte));
    if (b == 0) continue;  // byte 0 draws as a blank, which is the space
    ASSERT_TRUE(UnicodeToCp437(Cp437ToUnicode(byte), back)) << b;
    EXPECT_EQ(back, byte) << b;
  }
  // Only byte 0 and the space share a glyph.
  EXPECT_EQ(glyphs.size(), 255u);
}

TEST(Cp437, KnownCharacters) {
  struct Case {
    uint8_t byte;
    // Differs from the text form for control codes: 0x0A draws ◙ but stays a line feed in text.
    char32_t glyph;
    char32_t text;
  };
  const Case cases[] = {
      {0x00, U' ', 0x00}, {0x01, U'☺', 0x01}, {0x0A, U'◙', 0x0A},     {0x1B, U'←', 0x1B},
      {0x41, U'A', U'A'}, {0x7F, U'⌂', 0x7F}, {0x80, U'Ç', U'Ç'},     {0x9B, U'¢', U'¢'},
      {0xB0, U'░', U'░'}, {0xC9, U'╔', U'╔'}, {0xE1, U'ß', U'ß'},     {0xE3, U'π', U'π'},
      {0xFD, U'²', U'²'}, {0xFE, U'■', U'■'}, {0xFF, 0x00A0, 0x00A0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << int(c.byte);
    EXPECT_EQ(Cp437ToUnicodeText(c.byte), c.text) << int(c.byte);
  }
}

TEST(Cp437, LookAlikesAndMissingCharacters) {
  uint8_t byte = 0x55;
  // β is sent to 0xE1, which reads back as ß, so a look-alike does not survive the round trip.
  EXPECT_TRUE(UnicodeToCp437(U'β', byte));
  EXPECT_EQ(byte, 0xE1);
  EXPECT_TRUE(UnicodeToCp437(U'μ', byte));
  EXPECT_EQ(byte, 0xE6);
  for (char32_t missing : {U'€', U'ã', U'Ł', U'✓', char32_t{0x2400}, char32_t{0x110000}}) {
    byte = 0x55;
    EXPECT_FALSE(UnicodeToCp437(missing, byte)) << uint32_t(missing);
    EXPECT_EQ(byte, 0x55);  // left alone
  }
}

TEST(Utf8, EncodesAndDecodesAtEveryLengthBoundary) {
  for (char32_t ch : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}, U'é', U'░',
                      char32_t{0xD7FF}, char32_t{0xE000}, U'😀'}) {
    char bytes[4];
    std::size_t n = EncodeUtf8(ch, bytes);
    char32_t back = 0;
    EXPECT_EQ(DecodeUtf8(bytes, n, back), n) << uint32_t(ch);
    EXPECT_EQ(back, ch);
  }
  // The surrogates, first and last, and what lies past Unicode become U+FFFD.
  for (char32_t ch : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    char bytes[4];
    ASSERT_EQ(EncodeUtf8(ch, bytes), 3u) << uint32_t(ch);
    EXPECT_EQ(std::string(bytes, 3), "\xEF\xBF\xBD");
  }
}

TEST(Utf8, RefusesMalformedInput) {
  const std::string bad[] = {
      "",                  // nothing
      "\x80",              // stray continuation byte
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong slash
      "\xED\xA0\x80",      // surrogate
      "\xE2\x82",          // cut short
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",              // never a lead byte
      "\xC3\x28",          // continuation missing
  };
  for (const std::string& s : bad) {
    char32_t ch = 0;
    // PrintToString escapes the bad bytes, so a failure shows which input it was.
    EXPECT_EQ(DecodeUtf8(s.data(), s.size(), ch), 0u) << testing::PrintToString(s);
  }
}

// A terminal's bytes one at a time: the first and last character of each
// length, the lead bytes just outside each range, and bytes that begin
// nothing or break off. Whatever comes before it, a key typed after stays
// the key.
TEST(Utf8Decoder, TakesEachLengthToItsEdgesAndNeverSwallowsTheNextKey) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u32string chars;
  };
  const Case cases[] = {
      {"first of two bytes", "\xC2\x80", U"\u0080"},
      {"last of two bytes", "\xDF\xBF", U"\u07FF"},
      {"first of three", "\xE0\xA0\x80", U"\u0800"},
      {"last before the surrogates", "\xED\x9F\xBF", U"\uD7FF"},
      {"first after them", "\xEE\x80\x80", U"\uE000"},
      {"last of three", "\xEF\xBF\xBF", U"\uFFFF"},
      {"first of four", "\xF0\x90\x80\x80", U"\U00010000"},
      {"last of Unicode", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"C1 begins nothing", "\xC1\xBF", U""},
      {"C0 begins nothing", "\xC0\x80", U""},
      {"F5 begins nothing", "\xF5\x80\x80\x80", U""},
      {"FF begins nothing", "\xFF\xFE", U""},
      {"overlong three", "\xE0\x9F\xBF", U""},
      {"overlong four", "\xF0\x8F\xBF\xBF", U""},
      {"past Unicode", "\xF4\x90\x80\x80", U""},
      {"stray continuations", "\x80\xBF\x80", U""},
      {"two bytes cut after one", "\xC3", U""},
      {"three cut after two", "\xE2\x94", U""},
      {"four cut after three", "\xF0\x9F\x98", U""},
      {"a character after a cut one", "\xF0\x9F\xC3\xA9", U"\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Utf8Decoder decoder;
    std::u32string got;
    for (char b : c.bytes + "2") {
      char32_t ch = 0;
      if (decoder.Feed(static_cast<uint8_t>(b), ch)) got.push_back(ch);
    }
    EXPECT_EQ(got, c.chars + U"2");
    EXPECT_FALSE(decoder.Pending());
  }
  Utf8Decoder decoder;
  char32_t ch = 0;
  EXPECT_FALSE(decoder.Feed(0xE2, ch));
  EXPECT_TRUE(decoder.Pending());
  decoder.Reset();
  EXPECT_FALSE(decoder.Pending());
  EXPECT_TRUE(decoder.Feed('x', ch));
  EXPECT_EQ(ch, U'x');
}

}  // namespace
}  // namespace common
