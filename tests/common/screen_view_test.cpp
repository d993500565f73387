#include "common/screen_view.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ScreenView, TheStatusLineAndTheCursorStayInView) {
  struct Case {
    int rows, columns, cursorRow;
    bool fits;
    int firstRow, bodyRows, statusRow;
  };
  const Case cases[] = {
      {25, 80, 24, true, 1, 24, 25},   // the whole screen
      {50, 132, 1, true, 1, 24, 25},   // larger: the screen at the top left
      {24, 80, 24, true, 2, 23, 24},   // rows 2 to 25
      {24, 80, 1, true, 1, 23, 24},    // the cursor at the top keeps row 1
      {24, 80, 25, true, 2, 23, 24},   // the cursor on the status line
      {12, 80, 10, true, 10, 11, 12},  // the least: rows 10 to 20 and the status line
      {12, 80, 20, true, 14, 11, 12}, {11, 80, 20, false, 1, 24, 25},  // too few rows
      {25, 79, 20, false, 1, 24, 25},                                  // too few columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << "x" << c.rows << " cursor " << c.cursorRow);
    const ScreenView view = ViewOnTerminal(c.rows, c.columns, c.cursorRow);
    EXPECT_EQ(view.fits, c.fits);
    if (!c.fits) continue;
    EXPECT_EQ(view.firstRow, c.firstRow);
    EXPECT_EQ(view.bodyRows, c.bodyRows);
    EXPECT_EQ(view.statusRow, c.statusRow);
  }
}

}  // namespace
}  // namespace common
