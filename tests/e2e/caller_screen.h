#pragma once
// The caller's terminal: an 80 x 25 screen rendered by libvterm from the
// bytes the door sent, with the text and colour of every cell. A code page
// 437 terminal (a BBS client) shows every byte from 128 up as its PC glyph;
// a UTF-8 terminal (xterm, tmux) reads the bytes as UTF-8. Either answers
// a cursor-position request as it counts the columns.

#include <string>

#include "common/cp437.h"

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

  enum class Charset { Cp437, Utf8 };

  explicit CallerScreen(Charset charset = Charset::Cp437, int rows = Rows, int columns = Columns)
      : charset_(charset), rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
    // libvterm knows no code page 437: that terminal is emulated by turning
    // each byte into its character first.
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~CallerScreen() { vterm_free(vt_); }
  CallerScreen(const CallerScreen&) = delete;
  CallerScreen& operator=(const CallerScreen&) = delete;

  void Feed(const std::string& bytes) {
    std::string input;
    if (charset_ == Charset::Utf8) {
      input = bytes;
    } else {
      for (char c : bytes) {
        char utf8[4];
        input.append(utf8,
                     common::EncodeUtf8(common::Cp437ToUnicodeText(static_cast<uint8_t>(c)), utf8));
      }
    }
    if (!input.empty()) vterm_input_write(vt_, input.data(), input.size());
    vterm_screen_flush_damage(screen_);
  }

  // What the terminal has sent back since the last call: its answers to
  // what it was fed (a cursor report for ESC [ 6 n), as either kind of
  // terminal counts the columns.
  std::string TakeAnswers() {
    std::string out(vterm_output_get_buffer_current(vt_), '\0');
    out.resize(vterm_output_read(vt_, out.data(), out.size()));
    return out;
  }

  // The row's text; cells outside ASCII show as '?'.
  std::string Row(int row) const {
    std::string out;
    for (int col = 0; col < columns_; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      uint32_t ch = cell.chars[0];
      out.push_back(ch == 0 ? ' ' : (ch < 128 ? static_cast<char>(ch) : '?'));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // The row as UTF-8, one character per cell (a blank for an empty one).
  std::string Text(int row) const {
    std::string out;
    for (int col = 0; col < columns_; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      char utf8[4];
      out.append(utf8, common::EncodeUtf8(cell.chars[0] == 0 ? U' ' : cell.chars[0], utf8));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // The lowest row whose text (as UTF-8) holds text, or -1.
  int FindText(const std::string& text) const {
    for (int row = rows_ - 1; row >= 0; --row) {
      if (Text(row).find(text) != std::string::npos) return row;
    }
    return -1;
  }

  // Columns the character in a cell takes (2 for a wide one).
  int Width(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell.width;
  }

  // The lowest row holding text, or -1.
  int FindRow(const std::string& text) const {
    for (int row = rows_ - 1; row >= 0; --row) {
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

  // Where the cursor stands (0-based).
  void Cursor(int& row, int& col) const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    row = pos.row;
    col = pos.col;
  }

  // The colour of the first character of text on its lowest row.
  CellColour ColourOf(const std::string& text) const {
    int row = FindRow(text);
    if (row < 0) return CellColour{-2, false};
    return Colour(row, static_cast<int>(Row(row).find(text)));
  }

 private:
  Charset charset_;
  int rows_, columns_;
  VTerm* vt_;
  VTermScreen* screen_;
};

#endif

}  // namespace e2e
