#pragma once
// The local text console: an 80 x 25 screen of code page 437 cells with PC
// text attributes, a text window, the DOS display-output teletype, and the
// keyboard buffer. Front ends (a real terminal, headless, tests) show the
// screen and feed keys; see front_end.h.
//
// Coordinates are 1-based. Cursor positions are relative to the window.
//
// The screen and the keyboard are fixed arrays: nothing here allocates once
// the console is built. The main flow is the only writer of the screen; front
// ends read it from their own threads through Snapshot().

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/screen_geometry.h"
#include "common/text_colors.h"
#include "pc/chips/activity.h"

namespace pc {

class Clock;
class FrontEnd;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = common::color::Normal;
  bool operator==(const Cell&) const = default;
};

// What a front end draws: every cell and where the cursor stands.
struct ScreenImage {
  std::array<Cell, common::ScreenColumns * common::ScreenRows> cells;
  int cursorX = 1;  // screen coordinates
  int cursorY = 1;
  Cell At(int x, int y) const {
    return cells[static_cast<std::size_t>((y - 1) * common::ScreenColumns + (x - 1))];
  }
};

class Crt : private WaitListener {
 public:
  static constexpr int Columns = common::ScreenColumns;
  static constexpr int Rows = common::ScreenRows;
  static constexpr uint8_t StartAttr = common::color::Normal;
  // Keys typed ahead beyond this are dropped, as a full PC keyboard buffer does.
  static constexpr std::size_t KeyBufferSize = 64;

  Crt(Clock& clock, Activity& activity);
  ~Crt() override;

  // Null detaches; the row in progress is handed over first. A front end
  // must stay alive while attached; the destructor detaches it.
  void AttachFrontEnd(FrontEnd* frontEnd);
  // Called on Ctrl-C found in the keyboard during display output (DOS ends the program with 255).
  void SetBreakHandler(void (*handler)(void*), void* context);

  // ---- window, cursor, attribute
  void Window(int x1, int y1, int x2, int y2);
  void ClrScr();
  void GotoXY(int x, int y);
  int WhereX();
  int WhereY();
  void TextColor(uint8_t c);
  void TextBackground(uint8_t c);
  void HighVideo();
  void NormVideo();
  uint8_t TextAttr();
  void SetTextAttr(uint8_t attr);

  // ---- windowed output (text and decimal numbers at the cursor)
  void Write(std::string_view text);
  void Write(int32_t number);
  void WriteLn(std::string_view text = {});

  // ---- DOS display output (INT 21h function 02h)
  void DisplayOutput(uint8_t c);

  // ---- keyboard
  bool KeyPressed();
  // An extended key reads as 0, then its scan code.
  uint8_t ReadKey();
  void SetCheckBreak(bool on);
  bool CheckBreak();
  // Front ends put keys here (from any thread). Key 0 (Ctrl-@) reads as 0
  // and then its scan code 3, as an extended key does: every 0 the door
  // reads has a second half waiting.
  void PushKey(uint8_t c);
  void PushExtendedKey(uint8_t scanCode);

  // ---- time and adapter
  void Delay(uint32_t ms);
  // Reports driver and mode, or -2 for both when no adapter is found.
  void DetectGraph(int16_t& driver, int16_t& mode);

  // ---- for front ends and tests
  Cell CellAt(int x, int y);   // screen coordinates
  std::string RowText(int y);  // 80 bytes as stored (code page 437)
  int CursorScreenX();
  int CursorScreenY();
  void Snapshot(ScreenImage& image);
  // Hands the row the cursor is on to the front end if it was written since
  // it was last handed over (headless logs, test records).
  void FlushRow();

 private:
  enum class Escape : uint8_t { None, Esc, Csi };
  // One keyboard buffer entry as the PC BIOS keeps it: ASCII 0 marks an
  // extended key.
  struct Key {
    uint8_t ascii = 0;
    uint8_t scan = 0;
  };

  Cell& At(int x, int y) { return screen_[static_cast<std::size_t>((y - 1) * Columns + (x - 1))]; }
  bool TakeBreakKey();
  void Push(Key key);
  // Teletype steps; mutex_ held.
  void PutGlyph(uint8_t c);
  void Teletype(uint8_t c);
  void LineFeed();
  void ScrollUp();
  void LeaveRow();
  bool ConsumeEscape(uint8_t c);
  void Changed();
  void TurnsToWait() override;
  bool SendGathered() override;

  Clock& clock_;
  Activity& activity_;
  FrontEnd* frontEnd_ = nullptr;
  void (*breakHandler_)(void*) = nullptr;
  void* breakContext_ = nullptr;

  std::mutex mutex_;  // screen, window, cursor, attribute
  std::array<Cell, Columns * Rows> screen_{};
  int x1_ = 1, y1_ = 1, x2_ = Columns, y2_ = Rows;
  int cursorX_ = 1, cursorY_ = 1;  // screen coordinates
  uint8_t attr_ = StartAttr;
  Escape escape_ = Escape::None;
  int escapeLength_ = 0;
  bool rowWritten_ = false;

  std::mutex keysMutex_;
  std::array<Key, KeyBufferSize> keys_{};  // guarded by keysMutex_
  std::size_t keyHead_ = 0, keyCount_ = 0;
  std::atomic<std::size_t> keysWaiting_{0};  // keyCount_, for a look without the lock
  uint8_t pendingScan_ = 0;                  // second read of an extended key
  std::atomic<bool> checkBreak_{true};
};

}  // namespace pc
