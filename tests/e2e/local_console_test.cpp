// The local console on terminals other than 80 x 25, and the headless
// console explained when it is chosen on a terminal: the door on a
// pseudo-terminal of the test's size, its screen rendered by the terminal
// emulator library.

#include <gtest/gtest.h>

#include <string>

#include "e2e/caller_screen.h"
#include "e2e/remote_rig.h"

namespace e2e {
namespace {

#if THKESTRV_HAVE_VTERM

// A local game on a terminal of rows x columns, until its screen shows text.
struct LocalGame {
  ScratchDir dir;
  DoorProcess door;
  CallerScreen screen;
  std::size_t fed = 0;

  LocalGame(int rows, int columns) : screen(CallerScreen::Charset::Utf8, rows, columns) {}
  bool Start(int rows, int columns) {
    if (!dir.CopyQuestions()) return false;
    DoorProcess::Options options;
    options.dir = dir.Path();
    options.args = {"/L"};
    options.terminal = true;
    options.rows = rows;
    options.columns = columns;
    options.env = {{"THKESTRV_MONITOR", "off"}};
    return door.Start(options);
  }
  bool WaitFor(const std::string& text, int row = -1) {
    auto deadline = SteadyClock::now() + Patience;
    for (;;) {
      door.DrainTerminal();
      const std::string& out = door.TerminalOutput();
      screen.Feed(out.substr(fed));
      fed = out.size();
      const int found = screen.FindRow(text);
      if (found >= 0 && (row < 0 || screen.Row(row).find(text) != std::string::npos)) return true;
      if (SteadyClock::now() >= deadline) return false;
      usleep(10000);
    }
  }
};

// On 80 x 24 the status line keeps the last row and the rows above it end
// with the one the cursor is on: rows 2 to 25 of the screen.
TEST(LocalConsole, TwentyFourRowsShowRowsTwoToTwentyFive) {
  LocalGame game(24, 80);
  ASSERT_TRUE(game.Start(24, 80));
  ASSERT_TRUE(game.WaitFor("Do you want ANSI/GRAPHICS? [y/n]"));
  EXPECT_TRUE(game.WaitFor("User: Local Usage", 23));
  game.door.Type("n");
  ASSERT_TRUE(game.WaitFor("Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]?", 22));
  EXPECT_NE(game.screen.Row(23).find("Security: 10"), std::string::npos);
  game.door.Type("q");
  EXPECT_EQ(game.door.Wait(Patience), 0);
}

TEST(LocalConsole, ATerminalTooSmallSaysSo) {
  LocalGame game(20, 60);
  ASSERT_TRUE(game.Start(20, 60));
  EXPECT_TRUE(game.WaitFor("Terminal 60 x 20: the console needs 80 x 12.", 0));
  game.door.Kill();
}

#endif

// Auto on a terminal the door cannot drive: the console is headless, and
// one line says so and why.
TEST(LocalConsole, AutoOnATerminalItCannotDriveSaysWhy) {
  ScratchDir dir;
  ASSERT_TRUE(dir.CopyQuestions());
  DoorProcess door;
  DoorProcess::Options options;
  options.dir = dir.Path();
  options.args = {"/L"};
  options.terminal = true;
  options.env = {{"THKESTRV_CONSOLE", "auto"}, {"TERM", "dumb"}, {"THKESTRV_MONITOR", "off"}};
  ASSERT_TRUE(door.Start(options));
  auto deadline = SteadyClock::now() + Patience;
  const std::string said =
      "thkestrv: the console is headless: TERM does not name a terminal that can show the "
      "screen (THKESTRV_CONSOLE=auto)\n";
  // The notice comes from the log's writer thread, the screen from the
  // console's: either may be written first.
  auto both = [&] {
    std::string err = dir.Read("door.err");
    return err.find("top ten winner") != std::string::npos && err.find(said) != std::string::npos;
  };
  while (!both() && SteadyClock::now() < deadline) usleep(10000);
  EXPECT_EQ(Count(dir.Read("door.err"), said), 1u) << dir.Read("door.err");
  door.Kill();
}

}  // namespace
}  // namespace e2e
