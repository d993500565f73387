#include "pc/screen/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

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
  for (char c : bytes) decoder.Feed(static_cast<uint8_t>(c), now += Ms);
  decoder.Tick(now + KeyDecoder::EscapeTimeoutMicros);
  return TakeAll(decoder);
}

TEST(KeyDecoder, SequencesBecomePcKeys) {
  struct Case {
    const char* bytes;
    std::vector<DecodedKey> keys;
  } cases[] = {
      {"\x1bOP", {Ext(59)}},
      {"\x1b[11~", {Ext(59)}},
      {"\x1b[[A", {Ext(59)}},
      {"\x1b[21~", {Ext(68)}},
      {"\x1b[1;2P", {Ext(84)}},
      {"\x1bO2P", {Ext(84)}},
      {"\x1b[25~", {Ext(84)}},
      {"\x1b[20;2~", {Ext(92)}},
      {"\x1b[33~", {Ext(90)}},
      {"\x1b[21;2~", {Ext(93)}},
      {"\x1b[A", {Ext(72)}},
      {"\x1bOD", {Ext(75)}},
      {"\x1b[H", {Ext(71)}},
      {"\x1b[4~", {Ext(79)}},
      {"\x1b[5~", {Ext(73)}},
      {"\x1b[6~", {Ext(81)}},
      {"\x1b[2~", {Ext(82)}},
      {"\x1b[3~", {Ext(83)}},
      {"a\x1b[1;2Pb", {Plain('a'), Ext(84), Plain('b')}},
      {"\x03\r\x7f", {Plain(3), Plain(13), Plain(8)}},  // raw control keys; DEL is backspace
      {"\x1b", {Plain(27)}},                            // ESC alone, after the time-out
      {"\x1b\x1b[A", {Plain(27), Ext(72)}},
      {"\x1bx", {Plain(27), Plain('x')}},  // Alt-x
      {"\x1b[1;5A"
       "z",
       {Plain('z')}},  // unknown keys are dropped whole
      {"\x1b[99~q", {Plain('q')}},
      {"\x1b[1", {Plain(27), Plain('['), Plain('1')}},  // cut short: nothing lost
      {"\xc3\xa9\xe2\x94\x80\xe2\x82\xac!",
       {Plain(0x82), Plain(0xC4), Plain('!')}},  // é, ─; € has no byte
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
  EXPECT_EQ(decoder.Deadline(), KeyDecoder::EscapeTimeoutMicros);
  decoder.Feed('P', 0);
  EXPECT_EQ(TakeAll(decoder), std::vector{Ext(84)});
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
  decoder.Tick(230 * Ms);
  decoder.Feed('[', 230 * Ms);
  decoder.Feed('A', 231 * Ms);
  EXPECT_EQ(TakeAll(decoder), (std::vector{Plain(27), Plain('['), Plain('A')}));
}

TEST(KeyDecoder, TerminalOwnSequenceWinsOverAKnownOne) {
  KeyDecoder decoder;
  decoder.AddSequence("\x1b[23~", 84);  // a terminal that sends this for Shift-F1
  decoder.AddSequence("\x1b[Q~", 85);
  decoder.AddSequence("x", 59);  // not an escape sequence: ignored
  EXPECT_EQ(Decode(decoder, "\x1b[23~\x1b[Q~x"), (std::vector{Ext(84), Ext(85), Plain('x')}));
}

TEST(KeyDecoder, CapabilityTableCoversTheFunctionKeys) {
  auto scanOf = [](std::string_view name) {
    for (const KeyCapability& k : TerminfoKeys)
      if (name == k.name) return int(k.scanCode);
    return -1;
  };
  EXPECT_EQ(scanOf("kf1"), 59);
  EXPECT_EQ(scanOf("kf10"), 68);
  EXPECT_EQ(scanOf("kf13"), 84);
  EXPECT_EQ(scanOf("kf21"), 92);
  EXPECT_EQ(scanOf("kf22"), 93);
}

}  // namespace
}  // namespace pc
