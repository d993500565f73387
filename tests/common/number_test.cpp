/*
 * Pins down the small value helpers: number parsing, blank trimming, narrowing to low bits,
 * strings of fixed capacity and elapsed seconds. Most checks sit at an edge, such as the largest
 * value, a full string or midnight, where a change in the helpers would show first.
 */
#include "common/number.h"

#include <gtest/gtest.h>

#include <string>

#include "common/counted_string.h"
#include "common/elapsed.h"

namespace common {
namespace {

struct NumberCase {
  const char* text;
  int32_t value;
  // Zero means success; otherwise the 1-based place where parsing stopped. Text that ends too soon
  // gives its length plus one, so "$" gives 2, and an overflow gives the digit that caused it.
  uint16_t errorPosition;
};

TEST(ParseNumber, FollowsTheOneRule) {
  const NumberCase cases[] = {
      {"0", 0, 0},
      {"2400", 2400, 0},
      {"   17", 17, 0},
      {"+5", 5, 0},
      {"-12", -12, 0},
      {"$1F", 31, 0},
      {"$ff", 255, 0},
      {"-$10", -16, 0},
      {"2147483647", 2147483647, 0},
      {"-2147483648", INT32_MIN, 0},
      {"$7FFFFFFF", 2147483647, 0},
      {"2147483648", 0, 10},
      {"-2147483649", 0, 11},
      {"$80000000", 0, 9},
      {"", 0, 1},
      {" ", 0, 2},
      {"$", 0, 2},
      {"+", 0, 2},
      {"-", 0, 2},
      {"12 ", 0, 3},
      {"12x", 0, 3},
      {"1 2", 0, 2},
      {"+-1", 0, 2},
      {"$G", 0, 2},
      {"2400 bps", 0, 5},
      {"1F", 0, 2},
      {"\t1", 0, 1},
  };
  for (const auto& c : cases) {
    ParsedNumber n = ParseNumber(c.text);
    EXPECT_EQ(n.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(n.errorPosition, c.errorPosition) << '"' << c.text << '"';
    // Holds for the failing cases too, because their expected value is 0.
    EXPECT_EQ(NumberOrZero(c.text), c.value) << '"' << c.text << '"';
  }
  // A failure further in than a 16-bit position can say is still a failure.
  for (std::size_t length : {65534u, 65535u, 70000u}) {
    // With 65535 blanks the error is at 65536, which wraps to 0 in 16 bits and would look like
    // success.
    EXPECT_FALSE(ParseNumber(std::string(length, ' ')).Ok()) << length;
    EXPECT_FALSE(ParseNumber(std::string(length, '0') + "x").Ok()) << length;
  }
}

TEST(TrimSpaces, RemovesOnlyBlanksAtBothEnds) {
  EXPECT_EQ(TrimSpaces("  a b  ").View(), "a b");
  EXPECT_EQ(TrimSpaces("\tx ").View(), "\tx");
  EXPECT_EQ(TrimSpaces("   ").View(), "");
}

TEST(LowBits, KeepTheLowBitsOfAField) {
  EXPECT_EQ(Low16(70000), 4464);
  EXPECT_EQ(Low8(258), 2);
  // 115200 - 65536 = 49664, kept unsigned; Low16 is signed, so 65535 becomes -1.
  EXPECT_EQ(LowU16(115200), 49664);
  EXPECT_EQ(Low16(65535), -1);
}

TEST(CountedString, CutsAtCapacityAndNeverOverflows) {
  CountedString<5> s("abcdefgh");
  EXPECT_EQ(s.View(), "abcde");
  s.Assign("ab");
  s.Append("cdefg");
  EXPECT_EQ(s.View(), "abcde");
  s.Append('z');
  EXPECT_EQ(s.Length(), 5u);
  s.RemoveLast();
  EXPECT_EQ(s.View(), "abcd");
  CountedString<3> narrow(s);
  EXPECT_EQ(narrow.View(), "abc");
}

TEST(CountedString, StoredLengthAboveCapacityShowsOnlyTheField) {
  // A length byte, the four-character field, then three bytes that belong to something else and
  // must not show.
  uint8_t stored[1 + 4 + 3] = {200, 'a', 'b', 'c', 'd', 'X', 'Y', 'Z'};
  auto s = CountedString<4>::FromStored(stored);
  EXPECT_EQ(s.View(), "abcd");
}

TEST(ElapsedSeconds, CountsAcrossMidnight) {
  EXPECT_EQ(ElapsedSeconds(100, 130), 30);
  // Ten seconds up to midnight and five after it make 15.
  EXPECT_EQ(ElapsedSeconds(SecondsPerDay - 10, 5), 15);
  EXPECT_EQ(ElapsedSeconds(0, 0), 0);
}

}  // namespace
}  // namespace common
