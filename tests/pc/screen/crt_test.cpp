#include "pc/screen/crt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/screen/scan_codes.h"
#include "pc/testing/test_front_end.h"

namespace pc {
namespace {

struct CrtFixture : ::testing::Test {
  VirtualClock clock;
  Activity activity{clock};
  Crt crt{clock, activity};
  TestFrontEnd screen{clock};

  CrtFixture() { crt.AttachFrontEnd(&screen); }
  ~CrtFixture() override { crt.AttachFrontEnd(nullptr); }

  void Display(std::string_view bytes) {
    for (char c : bytes) crt.DisplayOutput(static_cast<uint8_t>(c));
  }
  std::string Row(int y) { return screen.Row(y); }
};

TEST_F(CrtFixture, AttributeRules) {
  struct Case {
    uint8_t start;
    void (Crt::*op)(uint8_t);
    uint8_t arg;
    uint8_t expected;
  } cases[] = {
      {0x17, &Crt::TextColor, 14, 0x1E},  // background kept
      {0x9F, &Crt::TextColor, 2, 0x12},   // blink cleared by a plain colour
      {0x17, &Crt::TextColor, 30, 0x9E},  // above 15: low nibble plus blink
      {0x07, &Crt::TextColor, 143, 0x8F},
      {0x07, &Crt::TextColor, 0x70, 0x80},    // high bits beyond 15 only mean blink
      {0x8E, &Crt::TextBackground, 9, 0x9E},  // c AND 7; foreground and blink kept
      {0x0E, &Crt::TextBackground, 0x74, 0x4E},
  };
  for (const Case& c : cases) {
    crt.SetTextAttr(c.start);
    (crt.*c.op)(c.arg);
    EXPECT_EQ(crt.TextAttr(), c.expected) << std::hex << int(c.start) << " arg " << int(c.arg);
  }
  crt.SetTextAttr(0x11);
  crt.HighVideo();
  EXPECT_EQ(crt.TextAttr(), 0x19);
  crt.NormVideo();
  EXPECT_EQ(crt.TextAttr(), 0x07);
}

TEST_F(CrtFixture, WindowConfinesCursorAndIgnoresOutsidePositions) {
  crt.GotoXY(5, 5);
  crt.Window(10, 5, 20, 8);  // 11 x 4
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 1);
  crt.GotoXY(11, 4);
  EXPECT_EQ(crt.CursorScreenX(), 20);
  EXPECT_EQ(crt.CursorScreenY(), 8);
  for (auto [x, y] : {std::pair{12, 1}, {1, 5}, {0, 2}, {2, 0}, {-3, 1}}) {
    crt.GotoXY(x, y);
    EXPECT_EQ(crt.WhereX(), 11) << x << "," << y;
    EXPECT_EQ(crt.WhereY(), 4) << x << "," << y;
  }
  // A window that does not fit the screen is ignored.
  for (auto w :
       {std::array{0, 1, 80, 25}, {5, 1, 4, 25}, {1, 1, 81, 25}, {1, 3, 80, 26}, {1, 9, 80, 8}}) {
    crt.Window(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(crt.CursorScreenX(), 20);
  }
}

TEST_F(CrtFixture, ClearFillsOnlyTheWindowInTheBackgroundColour) {
  crt.Write("outside");
  crt.Window(1, 25, 80, 25);
  crt.TextBackground(1);
  crt.TextColor(15);
  crt.ClrScr();
  for (int x : {1, 40, 80}) EXPECT_EQ(crt.CellAt(x, 25), (Cell{' ', 0x1F})) << x;
  EXPECT_EQ(Row(1), "outside");
  EXPECT_EQ(crt.CellAt(1, 24), (Cell{' ', 0x07}));
  EXPECT_EQ(crt.CursorScreenX(), 1);
  EXPECT_EQ(crt.CursorScreenY(), 25);
}

TEST_F(CrtFixture, WriteWrapsAtTheWindowEdgeAndWritesNumbers) {
  crt.Window(3, 2, 7, 4);
  crt.Write("abcdefg");
  crt.Write(-123);
  EXPECT_EQ(Row(2), "  abcde");
  EXPECT_EQ(Row(3), "  fg-12");
  EXPECT_EQ(Row(4), "  3");
  crt.Window(1, 10, 80, 10);
  crt.TextColor(12);
  crt.Write(INT32_MIN);
  EXPECT_EQ(Row(10), "-2147483648");
  EXPECT_EQ(crt.CellAt(2, 10), (Cell{'2', 0x0C}));
}

TEST_F(CrtFixture, LineBreakOnTheLastRowScrollsOnlyTheWindow) {
  crt.GotoXY(1, 25);
  crt.Write("status");
  crt.Window(1, 1, 80, 24);
  for (int y = 1; y <= 24; ++y) {
    crt.GotoXY(5, y);
    crt.Write(std::string(1, static_cast<char>('A' + y - 1)));
  }
  crt.TextBackground(4);
  crt.WriteLn("!");
  EXPECT_EQ(Row(1), "    B");
  EXPECT_EQ(Row(23), "    X!");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(crt.CellAt(1, 24).attr, 0x47);  // the new row in the current attribute
  EXPECT_EQ(Row(25), "status");
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 24);
}

// What the door does for a line feed on row 24 of the 24-row window: a
// windowed line break, back up to row 23, then the line feed itself.
TEST_F(CrtFixture, LineFeedOnRowTwentyFourKeepsTheStatusRow) {
  crt.GotoXY(1, 25);
  crt.Write("status");
  crt.Window(1, 1, 80, 24);
  crt.GotoXY(1, 1);
  Display("top");
  crt.GotoXY(1, 24);
  Display("bottom\r");
  crt.WriteLn();
  crt.GotoXY(crt.WhereX(), 23);
  Display("\n");
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 24);
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(23), "bottom");
  EXPECT_EQ(Row(25), "status");
  // At the bottom of the window display output scrolls too, still above row 25.
  Display("\n\n");
  EXPECT_EQ(Row(21), "bottom");
  EXPECT_EQ(Row(25), "status");
}

TEST_F(CrtFixture, DisplayOutputActsAsATeletype) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string row1;
    int x, y;
  } cases[] = {
      {"carriage return", "abc\rX", "Xbc", 2, 1},
      {"line feed keeps the column", "ab\ncd", "ab", 5, 2},
      {"backspace is not destructive", "abc\b\bX", "aXc", 3, 1},
      {"backspace stops at column 1", "\b\ba", "a", 2, 1},
      {"bell shows nothing", "a\ab", "ab", 3, 1},
      {"colour sequence consumed", "\x1b[1;33;44mhi\x1b[0m!", "hi!", 4, 1},
      {"cursor sequence consumed", "a\x1b[2Jb\x1b[K", "ab", 3, 1},
      {"lone escape dropped", "a\x1bxb", "axb", 4, 1},
      {"broken sequence ends on a control", "ab\x1b[12\rZ", "Zb", 2, 1},
      {"tab to the next stop", "ab\tc", "ab      c", 10, 1},
      {"glyphs of control bytes", "\x01\x02\x1a", "\x01\x02\x1a", 4, 1},
  };
  for (const Case& c : cases) {
    crt.Window(1, 1, 80, 25);
    crt.ClrScr();
    Display(c.bytes);
    EXPECT_EQ(Row(1), c.row1) << c.name;
    EXPECT_EQ(crt.WhereX(), c.x) << c.name;
    EXPECT_EQ(crt.WhereY(), c.y) << c.name;
  }
  EXPECT_EQ(screen.Beeps(), 1);
  EXPECT_EQ(crt.TextAttr(), 0x07);  // sequences change nothing locally
}

TEST_F(CrtFixture, DisplayOutputWrapsAtTheWindowEdge) {
  crt.Window(1, 1, 10, 2);
  Display("0123456789ab");
  EXPECT_EQ(Row(1), "0123456789");
  EXPECT_EQ(Row(2), "ab");
  Display(
      "cdefghij"
      "kl");  // fills row 2, then scrolls
  EXPECT_EQ(Row(1), "abcdefghij");
  EXPECT_EQ(Row(2), "kl");
}

struct BreakCount {
  int calls = 0;
  static void Handler(void* self) { ++static_cast<BreakCount*>(self)->calls; }
};

TEST_F(CrtFixture, CtrlCWaitingDuringDisplayOutputCallsTheBreakHandler) {
  BreakCount breaks;
  crt.SetBreakHandler(&BreakCount::Handler, &breaks);
  crt.PushKey('a');
  crt.PushKey(3);
  Display("x");
  EXPECT_EQ(breaks.calls, 0);  // only the next waiting key counts
  EXPECT_EQ(crt.ReadKey(), 'a');
  Display("y");
  EXPECT_EQ(breaks.calls, 1);
  EXPECT_FALSE(crt.KeyPressed());  // the Ctrl-C was taken

  // The second half of an extended key is not a Ctrl-C.
  crt.PushExtendedKey(3);
  EXPECT_EQ(crt.ReadKey(), 0);
  Display("z");
  EXPECT_EQ(breaks.calls, 1);
  EXPECT_EQ(crt.ReadKey(), 3);

  // Windowed writes do not look at the keyboard.
  crt.PushKey(3);
  crt.Write("w");
  EXPECT_EQ(breaks.calls, 1);
  EXPECT_TRUE(crt.KeyPressed());
}

TEST_F(CrtFixture, ExtendedKeysReadAsZeroThenScanCode) {
  EXPECT_FALSE(crt.KeyPressed());
  crt.PushExtendedKey(scan::ShiftF1);
  crt.PushKey('q');
  EXPECT_TRUE(crt.KeyPressed());
  EXPECT_EQ(crt.ReadKey(), 0);
  EXPECT_TRUE(crt.KeyPressed());
  EXPECT_EQ(crt.ReadKey(), scan::ShiftF1);
  EXPECT_EQ(crt.ReadKey(), 'q');
  EXPECT_FALSE(crt.KeyPressed());
}

// Ctrl-@ is 0 with its scan code, never a lone 0 whose second read would wait
// for the next key and hand it over as a scan code.
TEST_F(CrtFixture, CtrlAtReadsAsZeroAndItsScanCode) {
  crt.PushKey(0);
  crt.PushKey('T');
  EXPECT_EQ(crt.ReadKey(), 0);
  ASSERT_TRUE(crt.KeyPressed());  // a read now would not wait
  EXPECT_EQ(crt.ReadKey(), 3);
  ASSERT_TRUE(crt.KeyPressed());
  EXPECT_EQ(crt.ReadKey(), 'T');
  EXPECT_FALSE(crt.KeyPressed());
}

TEST_F(CrtFixture, FullKeyboardDropsFurtherKeys) {
  for (int i = 0; i < 70; ++i) crt.PushKey(static_cast<uint8_t>('0' + i % 10));
  crt.PushExtendedKey(59);  // an extended key goes whole or not at all
  for (std::size_t i = 0; i < Crt::KeyBufferSize; ++i) EXPECT_EQ(crt.ReadKey(), '0' + i % 10);
  EXPECT_FALSE(crt.KeyPressed());
}

TEST_F(CrtFixture, ReadKeyWaitsForAKeyOnTheClock) {
  screen.KeyAt(90'000'000, 'k');
  EXPECT_EQ(crt.ReadKey(), 'k');
  EXPECT_GE(clock.Micros(), 90'000'000u);
}

TEST_F(CrtFixture, KeysPushedFromAnotherThreadArriveInOrder) {
  std::thread typist([&] {
    for (int i = 0; i < 60; ++i) crt.PushKey(static_cast<uint8_t>(i + 1));
  });
  for (int i = 0; i < 60; ++i) ASSERT_EQ(crt.ReadKey(), i + 1);
  typist.join();
}

TEST_F(CrtFixture, DelayPassesOnTheClock) {
  uint64_t before = clock.Micros();
  crt.Delay(500);
  EXPECT_EQ(clock.Micros() - before, 500'000u);
}

TEST_F(CrtFixture, AdapterComesFromTheFrontEnd) {
  int16_t driver = 0, mode = 0;
  crt.DetectGraph(driver, mode);
  EXPECT_EQ(driver, ColourDriver);
  EXPECT_EQ(mode, ColourMode);
  screen.SetAdapter(-2, -2);
  crt.DetectGraph(driver, mode);
  EXPECT_EQ(driver, -2);
  crt.AttachFrontEnd(nullptr);
  driver = mode = 0;
  crt.DetectGraph(driver, mode);
  EXPECT_EQ(driver, -2);
  EXPECT_EQ(mode, -2);
}

TEST_F(CrtFixture, RecordKeepsBytesAsGivenAndRowsAsCompleted) {
  Display("\x1b[32mone\r\n");
  crt.GotoXY(1, 10);
  crt.Write("two");
  crt.GotoXY(9, 10);  // same row: not complete yet
  crt.Write("!");
  crt.Window(1, 25, 80, 25);
  EXPECT_EQ(screen.Shown(), "\x1b[32mone\r\ntwo!");
  EXPECT_EQ(screen.CompletedRows(), (std::vector<std::string>{"one", "two     !"}));
}

}  // namespace
}  // namespace pc
