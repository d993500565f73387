#pragma once
// Draws the door's 80 x 25 screen on the monitor's terminal with plain ANSI
// sequences: code page 437 as UTF-8, the 16 PC colours and blink, the view
// a smaller terminal gets (see common/screen_view.h), and a one-line notice
// over the top row for a moment. Only what changed is drawn again.

#include <array>
#include <cstdint>
#include <string>

#include "common/monitor_protocol.h"
#include "common/screen_view.h"

namespace monitor_tool {

struct Screen {
  std::array<uint8_t, common::monitor::Rows * common::monitor::RowBytes> cells{};
  int cursorX = 1, cursorY = 1;
  Screen() {
    for (std::size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x07;
    }
  }
};

class Painter {
 public:
  // Bytes that bring the terminal (rows x columns) from what was drawn last
  // to this screen; everything when the size changed or Invalidate was called.
  std::string Paint(const Screen& screen, int rows, int columns);
  void Invalidate() { valid_ = false; }
  // A notice over the top row until ClearNotice.
  void SetNotice(std::string text) {
    notice_ = std::move(text);
    valid_ = false;
  }
  void ClearNotice() {
    if (notice_.empty()) return;
    notice_.clear();
    valid_ = false;
  }
  bool HasNotice() const { return !notice_.empty(); }

 private:
  void PaintRow(std::string& out, const Screen& screen, int screenRow, int terminalRow);

  Screen drawn_;
  common::ScreenView view_;
  int rows_ = 0, columns_ = 0;
  bool valid_ = false;
  std::string notice_;
};

// The sequence that puts a PC attribute on: colours, brightness and blink.
std::string AttributeSequence(uint8_t attr);

}  // namespace monitor_tool
