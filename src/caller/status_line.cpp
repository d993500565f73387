#include "caller/status_line.h"

#include "common/printable.h"
#include "common/screen_geometry.h"
#include "common/text_colors.h"
#include "pc/screen/crt.h"

namespace door {

namespace {

constexpr std::size_t LongestName = common::ScreenColumns - 7;  // from column 7 to the last but one

// The name as one row of cells: a control character (a line feed, ESC)
// would move the cursor or scroll the one-row window instead.
Text RowName(std::string_view name) {
  Text shown;
  for (char c : name.substr(0, LongestName)) shown.Append(common::Printable(c));
  return shown;
}

}  // namespace

StatusLine::StatusLine(VisitState& visit, pc::Crt& crt) : visit_(visit), crt_(crt) {}

bool StatusLine::GraphicsAdapterPresent() {
  int16_t driver = 0, mode = 0;
  crt_.DetectGraph(driver, mode);
  return driver != -2 && mode != -2;
}

void StatusLine::DrawStatusLine() {
  crt_.TextBackground(common::color::Blue);
  if (visit_.Caller.FirstLineNumber >= 0) {
    const int x = crt_.WhereX();
    const int y = crt_.WhereY();
    crt_.Window(1, common::StatusRow, common::ScreenColumns, common::StatusRow);
    crt_.TextColor(common::color::White);
    crt_.ClrScr();
    // Labels first, so a long name runs on over them rather than being cut.
    crt_.GotoXY(1, 1);
    crt_.Write("User:");
    crt_.GotoXY(40, 1);
    crt_.Write("Security:");
    crt_.GotoXY(60, 1);
    crt_.Write("Baud:");
    crt_.TextColor(GraphicsAdapterPresent() ? common::color::Yellow : common::color::LightGrey);
    crt_.GotoXY(7, 1);
    // A name runs on over the labels, but a character in column 80 would
    // scroll the one-row window and wipe the labels and values with it.
    crt_.Write(RowName(visit_.Caller.UserName));
    crt_.GotoXY(50, 1);
    crt_.Write(static_cast<int32_t>(visit_.Caller.SecurityLevel));
    crt_.GotoXY(66, 1);
    if (visit_.LocalMode) {
      crt_.Write("N/A");
    } else {
      crt_.Write(visit_.Caller.BaudRate);
    }
    crt_.Window(1, 1, common::ScreenColumns, common::StatusRow - 1);
    crt_.GotoXY(x, y - 1);
  }
  if (!visit_.AnsiEnabled) crt_.TextColor(common::color::LightGrey);
  crt_.TextBackground(common::color::Black);
}

}  // namespace door
