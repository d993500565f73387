#include "pc/screen/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/screen/scan_codes.h"

namespace pc {
namespace {

using namespace scan;

constexpr uint64_t Ms = 1000;

DecodedKey Plain(uint8_t c) { return {false, c}; }
DecodedKey Ext(uint8_t scan) { return {true, scan}; }

std::vector<DecodedKey> TakeAll(KeyDecoder& decoder) {
  std::vector<DecodedKey> keys;
  DecodedKey key;
  while (decoder.Take(key)) keys.push_back(key);
  return keys;
}

// Feeds the bytes 1 ms apart, then lets the escape time-out pass.
std::vector<DecodedKey> Decode(KeyDecoder& decoder, std::string_view bytes) {
  uint64_t now = 1'000'000;
  // The time moves on before each byte is fed: the first arrives at 1,001,000 and the last of a
  // three-byte sequence at 1,003,000.
  for (char c : bytes) decoder.Feed(static_cast<uint8_t>(c), now += Ms);
  // This tick is what releases an unfinished sequence, such as ESC [ 1, which then comes out as
  // three plain keys.
  decoder.Tick(now + KeyDecoder::EscapeTimeoutMicros);
  return TakeAll(decoder);
}

TEST(KeyDecoder, SequencesBecomePcKeys) {
  struct Case {
    const char* bytes;
    std::vector<DecodedKey> keys;
  } cases[] = {
      {"\x1bOP", {Ext(Fn(1))}},
      {"\x1b[11~", {Ext(Fn(1))}},
      {"\x1b[[A", {Ext(Fn(1))}},
      {"\x1b[21~", {Ext(Fn(10))}},
      {"\x1b[1;2P", {Ext(ShiftFn(1))}},
      {"\x1bO2P", {Ext(ShiftFn(1))}},
      {"\x1b[25~", {Ext(ShiftFn(1))}},
      {"\x1b[20;2~", {Ext(ShiftFn(9))}},
      {"\x1b[33~", {Ext(ShiftFn(7))}},
      {"\x1b[21;2~", {Ext(ShiftFn(10))}},
      {"\x1b[A", {Ext(Up)}},
      {"\x1bOD", {Ext(Left)}},
      {"\x1b[H", {Ext(Home)}},
      {"\x1b[4~", {Ext(End)}},
      {"\x1b[5~", {Ext(PgUp)}},
      {"\x1b[6~", {Ext(PgDn)}},
      {"\x1b[2~", {Ext(Ins)}},
      {"\x1b[3~", {Ext(Delete)}},
      {"a\x1b[1;2Pb", {Plain('a'), Ext(ShiftFn(1)), Plain('b')}},
      {"\x03\r\x7f", {Plain(3), Plain(13), Plain(8)}},  // raw control keys; DEL is backspace
      {"\x1b", {Plain(27)}},                            // ESC alone, after the time-out
      {"\x1b\x1b[A", {Plain(27), Ext(Up)}},
      {"\x1bx", {Plain(27), Plain('x')}},  // Alt-x
      {"\x1b[1;5A"
       "z",
       {Plain('z')}},  // unknown keys are dropped whole
      {"\x1b[99~q", {Plain('q')}},
      {"\x1b[1", {Plain(27), Plain('['), Plain('1')}},  // cut short: nothing lost
      {"\xc3\xa9\xe2\x94\x80\xe2\x82\xac!",
       {Plain(0x82), Plain(0xC4), Plain('!')}},  // é, ─; € has no byte
      // What a terminal reports of its own is no key: cursor position,
      // attributes, focus, a mode, a colour, a capability.
      {"\x1b[12;40R1", {Plain('1')}},
      {"\x1b[?1;2cy\x1b[>0;276;0cn", {Plain('y'), Plain('n')}},
      {"\x1b[I\x1b[O2\x1b[?2004;2$yY", {Plain('2'), Plain('Y')}},
      {"\x1b]11;rgb:1c1c/1c1c/1c1c\x1b\\3\x1b]10;rgb:ffff/ffff/ffff\a4", {Plain('3'), Plain('4')}},
      {"\x1bP1+r636f6c6f7273=323536\x1b\\q\x1b_x\x18\r", {Plain('q'), Plain(13)}},
      {"\x1b]2;t\x1b[A", {Ext(Up)}},  // a string cut by a key: the key stays
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(Decode(decoder, c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(KeyDecoder, CompleteSequenceIsReadyOnItsLastByte) {
  KeyDecoder decoder;
  decoder.Feed(0x1b, 0);
  decoder.Feed('[', 0);
  decoder.Feed('1', 0);
  decoder.Feed(';', 0);
  decoder.Feed('2', 0);
  EXPECT_TRUE(TakeAll(decoder).empty());
  // Every byte was fed at time 0, so the deadline equals the time-out itself.
  EXPECT_EQ(decoder.Deadline(), KeyDecoder::EscapeTimeoutMicros);
  decoder.Feed('P', 0);
  EXPECT_EQ(TakeAll(decoder), std::vector{Ext(ShiftFn(1))});
  // A deadline of 0 means that nothing is pending and no tick is needed.
  EXPECT_EQ(decoder.Deadline(), 0u);
}

TEST(KeyDecoder, LoneEscapeWaitsOnlyForTheTimeout) {
  KeyDecoder decoder;
  decoder.Feed(0x1b, 100 * Ms);
  decoder.Tick(100 * Ms + KeyDecoder::EscapeTimeoutMicros - 1);
  EXPECT_TRUE(TakeAll(decoder).empty());
  decoder.Tick(100 * Ms + KeyDecoder::EscapeTimeoutMicros);
  EXPECT_EQ(TakeAll(decoder), std::vector{Plain(27)});
  // A sequence whose bytes come slower than the time-out is typed text.
  decoder.Feed(0x1b, 200 * Ms);
  // The tick comes 30 ms after the ESC, so this step relies on a time-out no longer than that. It
  // releases the ESC as a key, and the '[' and 'A' that follow no longer have a sequence to join.
  decoder.Tick(230 * Ms);
  decoder.Feed('[', 230 * Ms);
  decoder.Feed('A', 231 * Ms);
  EXPECT_EQ(TakeAll(decoder), (std::vector{Plain(27), Plain('['), Plain('A')}));
}

// A control string whose end never comes holds the keys after it only
// until a pause that no terminal leaves inside one.
TEST(KeyDecoder, UnendedControlStringEndsAtAPause) {
  KeyDecoder decoder;
  uint64_t now = 1'000'000;
  for (char c : std::string_view("\x1b]11;rgb:1")) decoder.Feed(static_cast<uint8_t>(c), now += Ms);
  decoder.Tick(now + KeyDecoder::StringTimeoutMicros - 1);
  EXPECT_NE(decoder.Deadline(), 0u);
  decoder.Tick(now + KeyDecoder::StringTimeoutMicros);
  EXPECT_EQ(decoder.Deadline(), 0u);
  decoder.Feed('2', now + KeyDecoder::StringTimeoutMicros + Ms);
  EXPECT_EQ(TakeAll(decoder), std::vector{Plain('2')});
}

TEST(KeyDecoder, TerminalOwnSequenceWinsOverAKnownOne) {
  KeyDecoder decoder;
  decoder.AddSequence("\x1b[23~", ShiftFn(1));  // a terminal that sends this for Shift-F1
  // 85 is the scan code of Shift-F2, which is why ShiftFn(2) is expected below.
  decoder.AddSequence("\x1b[Q~", 85);
  decoder.AddSequence("x", 59);  // not an escape sequence: ignored
  EXPECT_EQ(Decode(decoder, "\x1b[23~\x1b[Q~x"),
            (std::vector{Ext(ShiftFn(1)), Ext(ShiftFn(2)), Plain('x')}));
}

TEST(KeyDecoder, CapabilityTableCoversTheFunctionKeys) {
  auto scanOf = [](std::string_view name) {
    for (const KeyCapability& k : TerminfoKeys)
      if (name == k.name) return int(k.scanCode);
    // A missing name gives -1, which equals no scan code, so a lost table row fails the test.
    return -1;
  };
  EXPECT_EQ(scanOf("kf1"), 59);
  EXPECT_EQ(scanOf("kf10"), 68);
  EXPECT_EQ(scanOf("kf13"), ShiftFn(1));
  EXPECT_EQ(scanOf("kf21"), ShiftFn(9));
  EXPECT_EQ(scanOf("kf22"), 93);
}

}  // namespace
}  // namespace pc
