#pragma once
// The console front end of the test machine: keys scripted now or at chosen
// virtual times, the screen read back as text and cells, and a record of all
// that was shown (bytes as given, completed rows as text).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/screen/front_end.h"

namespace pc {

class Clock;

class TestFrontEnd final : public FrontEnd {
 public:
  explicit TestFrontEnd(Clock& clock, bool colours = true);

  void SetAdapter(int16_t driver, int16_t mode);

  // Keys now, or when the clock reaches at (microseconds).
  void Key(uint8_t c);
  void ExtendedKey(uint8_t scanCode);
  void Keys(std::string_view text);
  void KeyAt(uint64_t at, uint8_t c);
  void ExtendedKeyAt(uint64_t at, uint8_t scanCode);

  // Screen row y (code page 437 bytes), trailing spaces removed.
  std::string Row(int y);
  Cell CellAt(int x, int y);
  // Every byte the display output and the windowed writes were given.
  const std::string& Shown() const { return shown_; }
  // Each row as it was completed, trailing spaces removed.
  std::vector<std::string> CompletedRows() const;
  int Beeps() const { return beeps_; }
  void ClearRecord();

  void Attached(Crt& crt) override { crt_ = &crt; }
  void Detached() override { crt_ = nullptr; }
  void RowCompleted(int y, const Cell* cells) override;
  void Shown(uint8_t c) override { shown_.push_back(static_cast<char>(c)); }
  void Beep() override { ++beeps_; }
  void Adapter(int16_t& driver, int16_t& mode) override;

 private:
  Clock& clock_;
  Crt* crt_ = nullptr;
  int16_t driver_, mode_;
  std::string shown_;
  std::string rows_;  // completed rows, each ended by a line feed
  int beeps_ = 0;
};

// Text of one screen row: the cells' bytes with trailing spaces removed.
std::string RowBytes(const Cell* cells);

}  // namespace pc
