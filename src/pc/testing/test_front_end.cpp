/*
 * Stands in for the operator in tests: keys go straight into the attached Crt, or later through
 * the clock, and the screen is read back from snapshots. Completed rows gather in one string that
 * CompletedRows splits again. With no Crt attached, keys are dropped and reads come back empty.
 */
#include "pc/testing/test_front_end.h"

#include "pc/chips/clock.h"
#include "pc/screen/crt.h"

namespace pc {

// cells must point to a full row of Crt::Columns cells.
std::string RowBytes(const Cell* cells) {
  std::string text;
  for (int x = 0; x < Crt::Columns; ++x) text.push_back(static_cast<char>(cells[x].ch));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

TestFrontEnd::TestFrontEnd(Clock& clock, bool colours)
    : clock_(clock), driver_(colours ? ColourDriver : -2), mode_(colours ? ColourMode : -2) {
  // Room for a whole visit, so recording does not allocate while it runs.
  shown_.reserve(1 << 20);
  // Enough for over 3,000 full rows of 81 bytes.
  rows_.reserve(1 << 18);
}

void TestFrontEnd::SetAdapter(int16_t driver, int16_t mode) { driver_ = driver, mode_ = mode; }

void TestFrontEnd::Key(uint8_t c) {
  if (crt_) crt_->PushKey(c);
}

void TestFrontEnd::ExtendedKey(uint8_t scanCode) {
  if (crt_) crt_->PushExtendedKey(scanCode);
}

void TestFrontEnd::Keys(std::string_view text) {
  for (char c : text) Key(static_cast<uint8_t>(c));
}

void TestFrontEnd::KeyAt(uint64_t at, uint8_t c) {
  // The callback holds this, so the front end must outlive it; crt_ is looked up when the key
  // falls due.
  clock_.Schedule(at, [this, c] { Key(c); });
}

void TestFrontEnd::ExtendedKeyAt(uint64_t at, uint8_t scanCode) {
  clock_.Schedule(at, [this, scanCode] { ExtendedKey(scanCode); });
}

std::string TestFrontEnd::Row(int y) {
  if (!crt_ || y < 1 || y > Crt::Rows) return {};
  ScreenImage image;
  crt_->Snapshot(image);
  // Rows count from 1: row 3 starts at cell 160.
  return RowBytes(&image.cells[static_cast<std::size_t>((y - 1) * Crt::Columns)]);
}

Cell TestFrontEnd::CellAt(int x, int y) { return crt_ ? crt_->CellAt(x, y) : Cell{}; }

void TestFrontEnd::ClearRecord() {
  shown_.clear();
  rows_.clear();
  beeps_ = 0;
}

void TestFrontEnd::RowCompleted(int, const Cell* cells) {
  std::size_t end = Crt::Columns;
  while (end > 0 && (cells[end - 1].ch == ' ' || cells[end - 1].ch == 0)) --end;
  // Blank rows leave no entry, so positions in CompletedRows are not screen row numbers.
  if (end == 0) return;
  for (std::size_t x = 0; x < end; ++x) rows_.push_back(static_cast<char>(cells[x].ch));
  rows_.push_back('\n');
}

std::vector<std::string> TestFrontEnd::CompletedRows() const {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t at = rows_.find('\n'); at != std::string::npos; at = rows_.find('\n', start)) {
    rows.push_back(rows_.substr(start, at - start));
    start = at + 1;
  }
  return rows;
}

void TestFrontEnd::Adapter(int16_t& driver, int16_t& mode) { driver = driver_, mode = mode_; }

}  // namespace pc
