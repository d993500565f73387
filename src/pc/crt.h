#pragma once
// The local text console: an 80 x 25 screen of code page 437 cells with PC
// text attributes, a text window, the DOS display-output teletype, and the
// keyboard buffer. Front ends (a real terminal, headless, tests) show the
// screen and feed keys; see front_end.h.
//
// Coordinates are 1-based. Cursor positions are relative to the window.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace pc {

class Activity;
class Clock;
class FrontEnd;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

class Crt {
 public:
  static constexpr int Columns = 80;
  static constexpr int Rows = 25;

  Crt(Clock& clock, Activity& activity);
  ~Crt();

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
  // Front ends put keys here (from any thread).
  void PushKey(uint8_t c);
  void PushExtendedKey(uint8_t scanCode);

  // ---- time and adapter
  void Delay(uint32_t ms);
  // Reports driver and mode, or -2 for both when no adapter is found.
  void DetectGraph(int16_t& driver, int16_t& mode);

  // ---- for front ends and tests
  Cell CellAt(int x, int y);     // screen coordinates
  std::string RowText(int y);    // 80 bytes as stored (code page 437)
  int CursorScreenX();
  int CursorScreenY();
};

}  // namespace pc
