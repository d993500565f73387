#pragma once
// The caller's terminal: an 80 x 25 screen rendered by libvterm from the
// bytes the door sent, with the text and colour of every cell.

#include <string>

#if THKESTRV_HAVE_VTERM
#include <vterm.h>
#endif

namespace e2e {

// Colour of a cell: the ANSI colour number 0..7, or -1 for the terminal's
// default; bold as the door always asks for it.
struct CellColour {
  int foreground = -1;
  bool bold = false;
  bool blink = false;
  bool operator==(const CellColour&) const = default;
};

#if THKESTRV_HAVE_VTERM

class CallerScreen {
 public:
  static constexpr int Rows = 25, Columns = 80;

  CallerScreen() : vt_(vterm_new(Rows, Columns)) {
    vterm_set_utf8(vt_, 0);  // the door sends code page 437 bytes, not UTF-8
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~CallerScreen() { vterm_free(vt_); }
  CallerScreen(const CallerScreen&) = delete;
  CallerScreen& operator=(const CallerScreen&) = delete;

  void Feed(const std::string& bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
  }

  // The row's text; cells outside ASCII show as '?'.
  std::string Row(int row) const {
    std::string out;
    for (int col = 0; col < Columns; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      uint32_t ch = cell.chars[0];
      out.push_back(ch == 0 ? ' ' : (ch < 128 ? static_cast<char>(ch) : '?'));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // The lowest row holding text, or -1.
  int FindRow(const std::string& text) const {
    for (int row = Rows - 1; row >= 0; --row) {
      if (Row(row).find(text) != std::string::npos) return row;
    }
    return -1;
  }

  CellColour Colour(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    CellColour out;
    out.bold = cell.attrs.bold != 0;
    out.blink = cell.attrs.blink != 0;
    if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.fg)) {
      out.foreground = cell.fg.indexed.idx;
    }
    return out;
  }

  // The colour of the first character of text on its lowest row.
  CellColour ColourOf(const std::string& text) const {
    int row = FindRow(text);
    if (row < 0) return CellColour{-2, false};
    return Colour(row, static_cast<int>(Row(row).find(text)));
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

#endif

}  // namespace e2e
