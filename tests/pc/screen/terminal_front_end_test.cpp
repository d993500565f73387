#include "pc/screen/terminal_front_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/screen/crt.h"
#include "pc/screen/scan_codes.h"

namespace pc {
namespace {

// The terminal front end on a pseudo-terminal: we play the terminal on the
// master side.
struct TerminalFixture : ::testing::Test {
  // -1 marks a side that was not opened. TearDown runs even when SetUp fails or skips, so it must
  // be able to tell.
  int master = -1, slave = -1;
  termios before{};
  VirtualClock clock;
  Activity activity{clock};
  Crt crt{clock, activity};

  void SetUp() override {
    // The escape sequences expected below depend on the terminal type, so it is set before the
    // front end looks at the terminal.
    setenv("TERM", "xterm-256color", 1);
    winsize size{25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // Taken before the front end changes any mode, for the comparison after Stop.
    tcgetattr(slave, &before);
    std::string why;
    if (!TerminalFrontEnd::Usable(slave, slave, why)) GTEST_SKIP() << why;
  }
  void TearDown() override {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  // What the terminal was sent, until text shows up or a generous while passes.
  std::string ReadUntil(std::string_view text) {
    // The output adds up over the whole test, so text that has already arrived returns at once,
    // and the result also holds everything sent earlier. After a time-out the caller gets what
    // there is and its own check fails.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<std::size_t>(n));
      }
    }
    return output;
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Looks before it reads, because ReadKey waits for a key. 0xFF stands for no key in time and
  // matches none of the keys expected here.
  uint8_t NextKey() {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!crt.KeyPressed() && std::chrono::steady_clock::now() < giveUp) usleep(1000);
    return crt.KeyPressed() ? crt.ReadKey() : 0xFF;
  }
  std::string output;
};

TEST_F(TerminalFixture, ShowsTheScreenDecodesKeysAndPutsTheTerminalBack) {
  TerminalFrontEnd terminal{slave, slave};
  std::string why;
  ASSERT_TRUE(terminal.Start(why)) << why;
  crt.AttachFrontEnd(&terminal);

  crt.TextColor(14);
  for (char c : std::string("Hello \xc9\xcd\xbb")) crt.DisplayOutput(static_cast<uint8_t>(c));
  EXPECT_NE(ReadUntil("\u2554\u2550\u2557").find("Hello"), std::string::npos);

  // PC colour numbers are not the terminal's: light blue on red, then
  // blinking yellow.
  crt.TextBackground(4);
  // The PC counts blue as 1 and red as 4, the terminal the other way round. Light blue, 9 = 8 + 1,
  // must therefore be sent as 94, and red background 4 as 41.
  crt.TextColor(9);
  crt.DisplayOutput(2);  // ☻
  // 30 is 16 + 14: blink plus yellow, which the terminal knows as 93.
  crt.TextColor(30);
  crt.DisplayOutput(1);  // ☺
  std::string shown = ReadUntil("\u263a");
  std::size_t first = shown.find("\u263b"), second = shown.find("\u263a");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // Splitting at the two glyphs ties each attribute to its character: what lies between them can
  // only have been sent after the first glyph.
  std::string beforeFirst = shown.substr(0, first), between = shown.substr(first, second - first);
  EXPECT_NE(beforeFirst.rfind("\x1b[94m"), std::string::npos);
  EXPECT_NE(beforeFirst.rfind("41m"), std::string::npos);
  // blink, alone or as part of a combined attribute sequence
  EXPECT_TRUE(between.find("[5m") != std::string::npos || between.find(";5m") != std::string::npos)
      << testing::PrintToString(between);
  EXPECT_NE(between.find("\x1b[93m"), std::string::npos);

  Type("\x03");       // raw: Ctrl-C is a key
  Type("\x1b[1;2P");  // Shift-F1
  Type(
      "\x1bOP"
      "a");  // F1, a
  EXPECT_EQ(NextKey(), 3);
  EXPECT_EQ(NextKey(), 0);
  EXPECT_EQ(NextKey(), scan::ShiftF1);
  EXPECT_EQ(NextKey(), 0);
  EXPECT_EQ(NextKey(), 59);
  EXPECT_EQ(NextKey(), 'a');
  // Typed only after 'a' has been read, and with nothing behind it, since a following byte could
  // be taken as part of a sequence.
  Type("\x1b");  // ESC alone, once the short wait is over
  EXPECT_EQ(NextKey(), 27);

  int16_t driver = 0, mode = 0;
  crt.DetectGraph(driver, mode);
  EXPECT_EQ(driver, ColourDriver);

  // The front end is local to this test while crt belongs to the fixture and outlives it, so it is
  // detached first.
  crt.AttachFrontEnd(nullptr);
  terminal.Stop();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  terminal.Stop();  // again: nothing more to do
}

// A screen the door has finished reaches the terminal by itself, whatever
// the door does next: it turns to wait (and the frame goes at once), or it
// goes on with something that is no wait at all. Nothing else happens here:
// the door's clock stands still and no key comes.
TEST_F(TerminalFixture, AFinishedScreenIsDrawnWithoutWaitingForAnythingElse) {
  TerminalFrontEnd terminal{slave, slave};
  std::string why;
  ASSERT_TRUE(terminal.Start(why)) << why;
  crt.AttachFrontEnd(&terminal);
  auto write = [&](const std::string& text) {
    for (char c : text) crt.DisplayOutput(static_cast<uint8_t>(c));
  };
  for (int row = 1; row <= 20; ++row)
    write("row " + std::to_string(row) + " of the first screen\r\n");
  write("First prompt? ");
  activity.MainFlowWaits();
  EXPECT_NE(ReadUntil("First prompt?").find("First prompt?"), std::string::npos)
      << "the screen did not reach the terminal when the door turned to wait";
  write("\r\nSecond screen, and the door goes on without waiting");
  EXPECT_NE(ReadUntil("without waiting").find("without waiting"), std::string::npos)
      << "the screen waited for the door to turn to wait";
  EXPECT_EQ(clock.Micros(), 0u);
  crt.AttachFrontEnd(nullptr);
  terminal.Stop();
}

TEST(ConsoleSetting, ParsesTheKindsAndNamesABadOne) {
  struct Case {
    const char* text;
    bool ok;
    ConsoleKind kind;
  } cases[] = {{"", true, ConsoleKind::Auto},
               {"auto", true, ConsoleKind::Auto},
               {"Terminal", true, ConsoleKind::Terminal},
               {"headless", true, ConsoleKind::Headless},
               {"tty", false, ConsoleKind::Auto},
               {"headless ", false, ConsoleKind::Auto}};
  for (const Case& c : cases) {
    ConsoleKind kind = ConsoleKind::Auto;
    std::string error;
    EXPECT_EQ(ParseConsoleKind(c.text, kind, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(kind, c.kind) << c.text;
    } else {
      // The message must quote the rejected text exactly, including the trailing space of the last
      // case.
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

TEST(ConsoleSetting, TerminalOnTheCallersLineIsRefused) {
  std::string error, notice;
  FrontEndOptions options;
  options.stdioIsCallerLine = true;
  EXPECT_EQ(MakeFrontEnd(ConsoleKind::Terminal, options, error, notice), nullptr);
  EXPECT_NE(error.find("caller's line"), std::string::npos) << error;
  // The refusal above left its message here, and the check at the end needs an empty string to
  // start from.
  error.clear();
  options.stderrIsCallerLine = true;
  auto headless = MakeFrontEnd(ConsoleKind::Auto, options, error, notice);
  ASSERT_NE(headless, nullptr);
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace pc
