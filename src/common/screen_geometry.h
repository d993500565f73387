#pragma once
// The PC's text screen, which the door draws on and every console and the
// monitor show: 80 columns by 25 rows, the last row the operator's status
// line. Coordinates are 1-based.

namespace common {

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;
// The operator's status line; the door's own window is the rows above it.
inline constexpr int StatusRow = ScreenRows;

}  // namespace common
