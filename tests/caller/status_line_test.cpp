// The operator's status line on the screen model: cells, colours, the
// window and the cursor it leaves.

#include "caller/status_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text_colors.h"
#include "files/temp_dir.h"
#include "pc/screen/crt.h"
#include "pc/testing/test_front_end.h"
#include "pc/testing/test_machine.h"
#include "visit/door.h"

namespace door {
namespace {

// Each test builds its own rig, so a drawing starts from a fresh screen, cursor and window. The
// members are declared in the order they depend on each other: the machine takes its directory
// from dir, and the door is built on the machine.
struct StatusRig {
  StatusRig() {
    pc::TestMachine::Options options;
    options.directory = dir.path();
    machine = pc::TestMachine::Make(options);
    door = std::make_unique<Door>(*machine);
    door->visit.Caller.UserName.Assign("John Doe");
    door->visit.Caller.SecurityLevel = 10;
  }
  // The door holds on to the machine it was built on, so it goes first, while the machine is still
  // running; only then is the machine shut down.
  ~StatusRig() {
    door.reset();
    machine->Shutdown();
  }
  pc::Crt& crt() { return machine->crt(); }
  pc::TestFrontEnd& console() { return *machine->testConsole(); }
  testing_files::TempDir dir;
  std::unique_ptr<pc::TestMachine> machine;
  std::unique_ptr<Door> door;
};

// The column counts from the end of the text before it, not from the edge of the screen. "User:
// John Doe" fills 14 columns, so At(26, ...) puts the next label in column 14 + 26 = 40.
std::string At(int column, std::string_view text) {
  return std::string(column - 1, ' ') + std::string(text);
}

// The long names show the order of drawing. Forty letters from column 7 reach column 46 and cover
// "Securit" of the label at 40, so the name is written after the labels; the level at 50 and the
// rate at 66 then overwrite a name of 100, which stops at column 79.
TEST(StatusLine, Cells) {
  struct Case {
    const char* what;
    std::string name;
    int16_t security;
    bool local;
    int32_t baud;
    std::string row;
  } cases[] = {
      {"local", "John Doe", 10, true, 2400,
       "User: John Doe" + At(26, "Security: 10") + At(9, "Baud: N/A")},
      {"remote", "John Doe", 10, false, 2400,
       "User: John Doe" + At(26, "Security: 10") + At(9, "Baud: 2400")},
      {"negative level", "Al", -5, false, 38400,
       "User: Al" + At(32, "Security: -5") + At(9, "Baud: 38400")},
      {"long name runs over the label", std::string(40, 'N'), 255, true, 0,
       "User: " + std::string(40, 'N') + "y: 255" + At(8, "Baud: N/A")},
      {"control characters in the name", "Jo\nhn\x1b[2J\r\x07", 1, true, 0,
       "User: Jo?hn?[2J??" + At(23, "Security: 1") + At(10, "Baud: N/A")},
      {"name to the end of the row, never scrolling it", std::string(100, 'N'), 7, true, 0,
       "User: " + std::string(43, 'N') + "7" + std::string(15, 'N') + "N/A" + std::string(11, 'N')},
  };
  for (const Case& c : cases) {
    StatusRig rig;
    VisitState& v = rig.door->visit;
    v.Caller.UserName.Assign(c.name);
    v.Caller.SecurityLevel = c.security;
    v.LocalMode = c.local;
    v.Caller.BaudRate = c.baud;
    rig.door->status.DrawStatusLine();
    EXPECT_EQ(rig.console().Row(25), c.row) << c.what;
  }
}

TEST(StatusLine, Colours) {
  struct Case {
    int16_t driver, mode;
    bool ansi;
    // The attribute of the three values, then the one left for later output. With ANSI on, the
    // value's foreground stays and only the background returns to black, which for light grey is
    // the same as plain.
    uint8_t valueAttr, attrAfter;
  };
  using namespace common::color;
  const uint8_t label = Attribute(White, Blue), bright = Attribute(Yellow, Blue),
                grey = Attribute(LightGrey, Blue), plain = Attribute(LightGrey, Black);
  const Case cases[] = {
      {9, 2, false, bright, plain},
      {-2, -2, false, grey, plain},
      {-2, 0, false, grey, plain},
      {0, -2, false, grey, plain},
      // The drawing's colour stays until a message sets its own.
      {9, 2, true, bright, Attribute(Yellow, Black)},
      {-2, -2, true, grey, plain},
  };
  for (const Case& c : cases) {
    StatusRig rig;
    // The adapter changes after the door is built, so the answer has to come from the state at the
    // call. A -2 in either driver or mode is enough to mean none.
    rig.console().SetAdapter(c.driver, c.mode);
    rig.door->visit.AnsiEnabled = c.ansi;
    rig.door->visit.LocalMode = true;
    EXPECT_EQ(rig.door->status.GraphicsAdapterPresent(), c.driver != -2 && c.mode != -2);
    rig.door->status.DrawStatusLine();
    // Labels begin in columns 1, 40 and 60, their values in 7, 50 and 66. Columns 6, 20 and 80
    // hold blanks, which shows that the row is painted to its last column.
    for (int x : {1, 40, 60}) EXPECT_EQ(rig.crt().CellAt(x, 25).attr, label) << "label at " << x;
    for (int x : {7, 50, 66})
      EXPECT_EQ(rig.crt().CellAt(x, 25).attr, c.valueAttr) << "value at " << x;
    for (int x : {6, 20, 80}) EXPECT_EQ(rig.crt().CellAt(x, 25).attr, label) << "blank at " << x;
    EXPECT_EQ(rig.crt().TextAttr(), c.attrAfter);
  }
}

// Drawing leaves the cursor one row higher in the same column, as 30,10 becomes 30,9. Row 1 has no
// row above it, so 5,1 ends in the corner at 1,1.
TEST(StatusLine, CursorAndWindow) {
  struct Case {
    int x, y;
    int xAfter, yAfter;
  } cases[] = {{12, 25, 12, 24}, {30, 10, 30, 9}, {5, 1, 1, 1}, {1, 2, 1, 1}};
  for (const Case& c : cases) {
    StatusRig rig;
    rig.crt().GotoXY(c.x, c.y);
    rig.door->status.DrawStatusLine();
    EXPECT_EQ(rig.crt().CursorScreenX(), c.xAfter) << c.x << "," << c.y;
    EXPECT_EQ(rig.crt().CursorScreenY(), c.yAfter) << c.x << "," << c.y;
    // Output now scrolls rows 1 to 24 and leaves the status row alone.
    rig.crt().GotoXY(1, 24);
    rig.crt().WriteLn("scrolled");
    // Row 25 now lies outside the window, so this cannot reach it and the cursor stays in row 24,
    // where the WriteLn left it.
    rig.crt().GotoXY(1, 25);
    EXPECT_EQ(rig.crt().CursorScreenY(), 24);
    EXPECT_EQ(rig.console().Row(23), "scrolled");
    EXPECT_EQ(rig.console().Row(25).substr(0, 14), "User: John Doe");
  }
}

TEST(StatusLine, NegativeFirstLineNumberDrawsNothing) {
  StatusRig rig;
  rig.door->visit.Caller.FirstLineNumber = -1;
  rig.crt().GotoXY(4, 25);
  rig.door->status.DrawStatusLine();
  EXPECT_EQ(rig.console().Row(25), "");
  // Blank text alone would not show a row that was painted blue, so the attribute is checked as
  // well.
  EXPECT_EQ(rig.crt().CellAt(1, 25).attr, pc::Crt::StartAttr);
  EXPECT_EQ(rig.crt().CursorScreenY(), 25);
  EXPECT_EQ(rig.crt().CursorScreenX(), 4);
  EXPECT_EQ(rig.crt().TextAttr(), pc::Crt::StartAttr);
  rig.crt().GotoXY(1, 25);  // the whole screen is still the window
  EXPECT_EQ(rig.crt().CursorScreenY(), 25);
}

}  // namespace
}  // namespace door
