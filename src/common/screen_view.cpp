/*
 * Fits the screen to a terminal by starting from the full-size view and shrinking it only when
 * rows are short.
 */
#include "common/screen_view.h"

#include <algorithm>

namespace common {

ScreenView ViewOnTerminal(int terminalRows, int terminalColumns, int cursorRow) {
  ScreenView view;
  if (terminalRows < ViewMinRows || terminalColumns < ViewMinColumns) {
    view.fits = false;
    return view;
  }
  if (terminalRows >= ScreenRows) return view;
  view.bodyRows = terminalRows - 1;
  view.statusRow = terminalRows;
  // The first row when the body ends just above the status line.
  const int lowest = StatusRow - view.bodyRows;
  // With 12 terminal rows the body has 11 and lowest is 14: cursor row 5 shows rows 5 to 15,
  // cursor row 20 shows 14 to 24.
  view.firstRow = std::clamp(cursorRow, 1, lowest);
  return view;
}

std::string TooSmallText(int terminalRows, int terminalColumns) {
  return "Terminal " + std::to_string(terminalColumns) + " x " + std::to_string(terminalRows) +
         ": the console needs " + std::to_string(ViewMinColumns) + " x " +
         std::to_string(ViewMinRows) + ".";
}

}  // namespace common
