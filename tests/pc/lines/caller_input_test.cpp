/*
 * Checks what happens to a caller's bytes before the door gets them. KeyFilter takes out escape
 * sequences byte by byte, using the time given with each byte to tell a lone Escape from the start
 * of a sequence. CharsetFilter converts between UTF-8 and code page 437, and CallerInput applies
 * both to a buffer in place. The times are microseconds the tests make up, so nothing sleeps. The
 * filters keep state from byte to byte, so the table tests start each case with a new one.
 */
#include "pc/lines/caller_input.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "common/cp437.h"
#include "pc/lines/charset_filter.h"
#include "pc/lines/key_filter.h"

namespace pc {
namespace {

// The gap that ends the wait for the rest of a sequence. It must be longer than 30 ms, or the slow
// line below would have its sequences torn apart.
constexpr uint64_t Pause = KeyFilter::PauseMicros;

// What the door gets of bytes that come together at now.
std::string Keys(KeyFilter& filter, const std::string& bytes, uint64_t now) {
  std::string kept;
  for (char c : bytes) {
    if (filter.Pass(static_cast<uint8_t>(c), now)) kept.push_back(c);
  }
  return kept;
}

struct Sequence {
  const char* key;
  // Split into two literals where a hex digit follows ESC, since C++ would read \x1bA as a single
  // number.
  std::string bytes;
};

// What terminals send for keys that are no answers: xterm and its cursor
// application mode, vt220 and rxvt, the Linux console, VT52, with modifiers.
const Sequence Sequences[] = {
    {"Up", "\x1b[A"},
    {"Down", "\x1b[B"},
    {"Right", "\x1b[C"},
    {"Left", "\x1b[D"},
    {"Up, application", "\x1bOA"},
    {"Home", "\x1b[H"},
    {"Home, application", "\x1bOH"},
    {"Home, vt220", "\x1b[1~"},
    {"Home, rxvt", "\x1b[7~"},
    {"End", "\x1b[F"},
    {"End, vt220", "\x1b[4~"},
    {"End, rxvt", "\x1b[8~"},
    {"Insert", "\x1b[2~"},
    {"Delete", "\x1b[3~"},
    {"PgUp", "\x1b[5~"},
    {"PgDn", "\x1b[6~"},
    {"F1", "\x1bOP"},
    {"F2", "\x1bOQ"},
    {"F3", "\x1bOR"},
    {"F4", "\x1bOS"},
    {"F1, vt220", "\x1b[11~"},
    {"F4, vt220", "\x1b[14~"},
    {"F1, linux", "\x1b[[A"},
    {"F2, linux", "\x1b[[B"},
    {"F5, linux", "\x1b[[E"},
    {"F5", "\x1b[15~"},
    {"F6", "\x1b[17~"},
    {"F9", "\x1b[20~"},
    {"F10", "\x1b[21~"},
    {"F11", "\x1b[23~"},
    {"F12", "\x1b[24~"},
    {"Shift-F1", "\x1b[1;2P"},
    {"Shift-F2, old xterm", "\x1bO2Q"},
    {"Ctrl+Up", "\x1b[1;5A"},
    {"Ctrl+Left", "\x1b[1;5D"},
    {"Ctrl+Right, rxvt", "\x1bOc"},
    {"Ctrl+Delete", "\x1b[3;5~"},
    {"Alt+Up, rxvt", "\x1b\x1b[A"},
    {"Alt+F2, rxvt", "\x1b\x1bOQ"},
    {"Shift-Tab", "\x1b[Z"},
    {"Up, VT52",
     "\x1b"
     "A"},
    {"PF2, VT52", "\x1bQ"},
    {"keypad 1, VT52", "\x1b?q"},
    {"Alt+1",
     "\x1b"
     "1"},
    {"Alt+q", "\x1bq"},
    {"Alt+Enter", "\x1b\r"},
    {"paste start", "\x1b[200~"},
    {"cursor report", "\x1b[12;40R"},
};

TEST(KeyFilter, SequencesAreDroppedWholeAndTheNextKeyStillCounts) {
  for (const Sequence& s : Sequences) {
    SCOPED_TRACE(s.key);
    // In one packet, as a terminal on a socket sends it; then a key typed by hand.
    KeyFilter together;
    // Sent twice in a row, so the filter must also see where the first sequence ends and the
    // second begins.
    EXPECT_EQ(Keys(together, s.bytes + s.bytes, 1'000'000), "");
    EXPECT_EQ(Keys(together, "2", 1'000'000 + Pause), "2");
    // A byte every 30 ms, as a 300 bps modem line brings it.
    KeyFilter slow;
    uint64_t t = 1'000'000;
    for (char c : s.bytes) EXPECT_EQ(Keys(slow, std::string(1, c), t += 30'000), "");
    // One microsecond after the last byte, so no pause can help: the filter must know by itself
    // that the sequence is complete. For Ctrl+Up, six bytes end at 1'180'000 and the key comes at
    // 1'180'001.
    EXPECT_EQ(Keys(slow, "2", t + 1), "2");
  }
}

TEST(KeyFilter, PlainKeysPassAtOnce) {
  KeyFilter filter;
  for (char c : std::string("1234QqYyNn\r\n \x7f\x08\x03\x80\xff")) {
    // Printed as a number, because several of these bytes are controls.
    EXPECT_TRUE(filter.Pass(static_cast<uint8_t>(c), 5)) << int(c);
    EXPECT_FALSE(filter.Pending());
  }
}

TEST(KeyFilter, ALoneEscapeIsSettledByThePause) {
  KeyFilter filter;
  EXPECT_EQ(Keys(filter, "\x1b", 1'000'000), "");
  EXPECT_TRUE(filter.Pending());
  // A gap of exactly Pause is enough. Only the 1 comes out: the Escape is dropped, not delivered
  // late.
  EXPECT_EQ(Keys(filter, "1", 1'000'000 + Pause), "1");  // a key of its own
  EXPECT_EQ(Keys(filter, "\x1b", 2'000'000), "");
  EXPECT_EQ(Keys(filter, "1", 2'000'000 + 1000), "");  // at once: Alt+1
  EXPECT_EQ(Keys(filter, "3", 2'000'000 + 2000), "3");
}

TEST(KeyFilter, BrokenAndHostileSequencesLeaveNoStrayKeys) {
  struct Case {
    const char* what;
    std::string burst;  // all at once
    std::string kept;
  };
  // A control byte ends a sequence and is kept, and ESC starts a new one. 0x82 fits no sequence,
  // so it ends the one begun by ESC [ 1 and passes, and the 4 after it is a plain key.
  const Case cases[] = {
      {"cut after its parameters", "\x1b[1", ""},
      {"cut after ESC O", "\x1bO", ""},
      {"cut by a control, which stands", "\x1b[1\r", "\r"},
      {"cut by a new sequence", "\x1b[1\x1b[B", ""},
      {"a byte no sequence holds",
       "\x1b[1\x82"
       "4",
       "\x82"
       "4"},
      {"endless", "\x1b[" + std::string(100'000, ';'), ""},
      {"a flood of ESC", std::string(100'000, '\x1b'), ""},
      {"ESC [ [ and a control", "\x1b[[\r", "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFilter filter;
    EXPECT_EQ(Keys(filter, c.burst, 1'000'000), c.kept);
    // After the pause an unfinished sequence is given up; otherwise this 1 would be swallowed as
    // one more parameter of ESC [ 1.
    EXPECT_EQ(Keys(filter, "1", 1'000'000 + Pause), "1");  // the door still hears the caller
  }
  // ESC after ESC for as long as the caller keeps it up, then a key.
  KeyFilter filter;
  uint64_t t = 0;
  // 5000 escapes 1 ms apart make five seconds without a pause, and none of them may come through.
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(Keys(filter, "\x1b", t += 1000), "");
  EXPECT_EQ(Keys(filter, "2", t + Pause), "2");
}

TEST(CharsetFilter, EveryDoorByteLeavesAsOneColumnAndComesBack) {
  // wcwidth follows the locale, and in the plain C locale it does not know the characters above
  // ASCII.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    auto byte = static_cast<uint8_t>(b);
    uint8_t out[CharsetFilter::MaxOut];
    std::size_t n = CharsetFilter::ToCaller(byte, out);
    if (byte < 0x80) {
      ASSERT_EQ(n, 1u);
      EXPECT_EQ(out[0], byte);
      continue;
    }
    char32_t ch = 0;
    // Decoding must use up all n bytes, so the output is exactly one character.
    ASSERT_EQ(common::DecodeUtf8(reinterpret_cast<const char*>(out), n, ch), n);
    EXPECT_EQ(ch, common::Cp437ToUnicode(byte));
    // A character of another width would shift the rest of the caller's screen line.
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(ch)), 1);
    // What the caller's terminal sends for that character reaches the door as the byte.
    CharsetFilter filter;
    uint8_t back = 0;
    // The bytes before the last give nothing yet. For 0x81, C3 returns false and BC then delivers
    // 0x81.
    for (std::size_t i = 0; i + 1 < n; ++i) EXPECT_FALSE(filter.FromCaller(out[i], back));
    ASSERT_TRUE(filter.FromCaller(out[n - 1], back));
    EXPECT_EQ(back, byte);
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_CTYPE, "C");
}

TEST(CharsetFilter, WhatTheCallerTypesInUtf8) {
  struct Case {
    const char* what;
    std::string typed;
    std::string door;
  };
  // The arrow ← has the place of ESC in the code page, so mapping it would make a control out of a
  // glyph. Both overlong forms spell the digit 1 and must not count as that key. In the last row
  // E2 94 is dropped when a new E2 arrives, and E2 94 80 then gives the line character C4.
  const Case cases[] = {
      {"ASCII and controls", "1q\r\x1b", "1q\r\x1b"},
      {"accented letters", "é ü", "\x82 \x81"},
      {"a look-alike", "β", "\xE1"},
      {"glyphs of controls are not controls", "☺←→⌂", ""},
      {"characters the code page lacks", "€😀ã", ""},
      {"a stray continuation byte",
       "\x80"
       "2",
       "2"},
      {"overlong forms",
       "\xC0\xB1\xE0\x80\xB1"
       "3",
       "3"},
      {"a surrogate", "\xED\xA0\x80", ""},
      {"beyond Unicode", "\xF4\x90\x80\x80\xFF\xFE", ""},
      {"a character cut by a key",
       "\xC3"
       "1",
       "1"},
      {"a character cut by another", "\xE2\x94\xE2\x94\x80", "\xC4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CharsetFilter filter;
    std::string door;
    for (char t : c.typed) {
      uint8_t byte = 0;
      if (filter.FromCaller(static_cast<uint8_t>(t), byte)) door.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(door, c.door);
  }
}

// Characters first, then keys: Alt with an accented letter is one key.
TEST(CallerInput, ReadsTheCharactersThenDropsTheKeySequences) {
  CallerInput input;
  // The é becomes 82, ESC O Q goes, and 2 stays. ESC é must be converted first: it is then ESC 82,
  // one Alt key, whereas a key filter running first would take ESC C3 and leave A9 behind.
  std::string bytes =
      "é\x1bOQ2\x1b"
      "é"
      "\x1b[1;5A";
  // The result overwrites the input, and only the first n bytes count afterwards.
  std::size_t n = input.Filter(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), true, 100);
  EXPECT_EQ(bytes.substr(0, n),
            "\x82"
            "2");
  std::string cp437 = "\x82\x1bOQ2";
  // With false the bytes are taken as code page 437 already, so 82 passes unchanged while the key
  // sequence is still removed.
  n = input.Filter(reinterpret_cast<uint8_t*>(cp437.data()), cp437.size(), false, 100 + Pause);
  EXPECT_EQ(cp437.substr(0, n),
            "\x82"
            "2");
}

}  // namespace
}  // namespace pc
