/*
 * Turns a Screen of character and attribute cells into the bytes that make a terminal show it.
 * Paint works out which part of the screen fits, then redraws either everything or only the rows
 * that differ from drawn_, the copy it kept from the call before. That works only if the returned
 * bytes all reach the terminal in order, since the next call builds on them.
 */
#include "monitor/painter.h"

#include <algorithm>
#include <cstring>

#include "common/cp437.h"
#include "common/screen_geometry.h"
#include "common/text_colors.h"

namespace monitor_tool {

namespace {

constexpr std::size_t RowBytes = common::monitor::RowBytes;

void MoveTo(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

bool RowsEqual(const Screen& a, const Screen& b, int row) {
  const std::size_t at = static_cast<std::size_t>(row - 1) * RowBytes;
  return std::memcmp(a.cells.data() + at, b.cells.data() + at, RowBytes) == 0;
}

}  // namespace

std::string AttributeSequence(uint8_t attr) {
  namespace color = common::color;
  const int fg = color::Foreground(attr), bg = color::Background(attr);
  // The leading 0 resets first, so blink or brightness of the cell before does not carry over.
  std::string out = "\x1b[0;";
  out += std::to_string((fg & color::Bright ? 90 : 30) + color::AnsiOf[fg & 7]);
  out += ";" + std::to_string(40 + color::AnsiOf[bg]);
  if (color::Blinks(attr)) out += ";5";
  return out + "m";
}

void Painter::PaintRow(std::string& out, const Screen& screen, int screenRow, int terminalRow) {
  MoveTo(out, terminalRow, 1);
  // No attribute byte equals -1, so the first cell of a row sets its colours whatever the row
  // before left on.
  int attr = -1;
  const uint8_t* cells = screen.cells.data() + static_cast<std::size_t>(screenRow - 1) * RowBytes;
  for (int x = 0; x < common::monitor::Columns; ++x) {
    const uint8_t ch = cells[2 * x], a = cells[2 * x + 1];
    if (a != attr) {
      out += AttributeSequence(a);
      attr = a;
    }
    char utf8[4];
    out.append(utf8, common::EncodeUtf8(common::Cp437ToUnicode(ch), utf8));
  }
}

std::string Painter::Paint(const Screen& screen, int rows, int columns) {
  std::string out;
  const common::ScreenView view = common::ViewOnTerminal(rows, columns, screen.cursorY);
  // Rows are compared by screen row, not terminal row. When the view shifts, an unchanged row
  // still belongs on another line, so everything is drawn.
  const bool moved = view.firstRow != view_.firstRow || view.fits != view_.fits;
  const bool all = !valid_ || rows != rows_ || columns != columns_ || moved;
  if (all) out += "\x1b[0m\x1b[2J";
  rows_ = rows, columns_ = columns, view_ = view;
  out += "\x1b[?25l";  // no cursor flying across the screen while it is drawn
  if (!view.fits) {
    MoveTo(out, 1, 1);
    out += "\x1b[0m" +
           common::TooSmallText(rows, columns).substr(0, static_cast<std::size_t>(columns));
    drawn_ = screen;
    valid_ = true;
    return out;
  }
  for (int t = 1; t <= view.bodyRows; ++t) {
    const int row = view.firstRow + t - 1;
    // SetNotice and ClearNotice both force a full repaint, so the notice is written then and the
    // row under it is left alone until it goes.
    if (t == 1 && !notice_.empty()) {
      if (all) {
        MoveTo(out, 1, 1);
        std::string text = notice_.substr(0, common::monitor::Columns);
        text.resize(common::monitor::Columns, ' ');
        out += "\x1b[0;7m" + text;
      }
      continue;
    }
    if (all || !RowsEqual(screen, drawn_, row)) PaintRow(out, screen, row, t);
  }
  if (all || !RowsEqual(screen, drawn_, common::StatusRow))
    PaintRow(out, screen, common::StatusRow, view.statusRow);
  out += "\x1b[0m";
  int cursorRow = 0;
  if (screen.cursorY == common::StatusRow) {
    cursorRow = view.statusRow;
  } else if (screen.cursorY >= view.firstRow && screen.cursorY < view.firstRow + view.bodyRows) {
    // With firstRow 4, a cursor on screen row 10 lands on terminal row 7. Zero means the cursor is
    // out of view and stays hidden.
    cursorRow = screen.cursorY - view.firstRow + 1;
  }
  if (cursorRow > 0 && !(cursorRow == 1 && !notice_.empty())) {
    MoveTo(out, cursorRow, std::clamp(screen.cursorX, 1, common::monitor::Columns));
    out += "\x1b[?25h";
  }
  drawn_ = screen;
  valid_ = true;
  return out;
}

}  // namespace monitor_tool
