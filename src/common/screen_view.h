#pragma once
// How the 80 x 25 screen sits on a terminal of another size, for the local
// console and the monitor alike. The status line (row 25) keeps the
// terminal's last row; the rows above it show the part of the screen that
// holds the cursor, as near the bottom as that allows: on 80 x 24 they are
// rows 2 to 24. A terminal below the minimum is told so instead.

#include <string>

#include "common/screen_geometry.h"

namespace common {

struct ScreenView {
  bool fits = true;
  int firstRow = 1;              // the screen row on the terminal's first row
  int bodyRows = StatusRow - 1;  // terminal rows that show rows firstRow onwards
  int statusRow = StatusRow;     // the terminal row that shows the status line
};

constexpr int ViewMinColumns = ScreenColumns;
constexpr int ViewMinRows = 12;

ScreenView ViewOnTerminal(int terminalRows, int terminalColumns, int cursorRow);

// What a terminal below the minimum shows, one line.
std::string TooSmallText(int terminalRows, int terminalColumns);

}  // namespace common
