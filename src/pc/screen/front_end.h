#pragma once
// What shows the local console to the operator and brings keys back. The
// console calls these on the main flow with its screen lock held, so each
// returns at once and never calls back into the console; drawing happens on
// the front end's own thread, from Crt::Snapshot, as often as it likes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/event_loop.h"
#include "pc/screen/crt.h"

namespace pc {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // The console this front end serves; keys go to it from here on.
  virtual void Attached(Crt& crt) { (void)crt; }
  // The console lets go of this front end (detached or destroyed).
  virtual void Detached() {}
  // Something on the screen or the cursor changed.
  virtual void ScreenChanged() {}
  // Screen row y (80 cells) is complete: the cursor left it or it is about
  // to scroll away.
  virtual void RowCompleted(int y, const Cell* cells) {
    (void)y;
    (void)cells;
  }
  // Every byte handed to the display output or a windowed write, as given.
  virtual void Shown(uint8_t c) { (void)c; }
  // The door turns to wait: what was handed over since may be shown now,
  // all together.
  virtual void DoorWaits() {}
  virtual void Beep() {}
  // The graphics adapter the operator's screen counts as; -2, -2 for none.
  virtual void Adapter(int16_t& driver, int16_t& mode) { driver = mode = -2; }
  // Puts the host's terminal back and stops the front end's threads. May be
  // called more than once; not with the console's lock held.
  virtual void Stop() {}
  // The front end has the host's terminal (standard output) in full-screen use.
  virtual bool DrawsOnTerminal() const { return false; }
};

// What a terminal with colours reports as its adapter (an EGA/VGA-like one).
constexpr int16_t ColourDriver = 3;
constexpr int16_t ColourMode = 2;

enum class ConsoleKind { Auto, Terminal, Headless };

// The THKESTRV_CONSOLE setting; unset or empty is Auto. false with error set
// on anything else.
bool ParseConsoleKind(std::string_view text, ConsoleKind& kind, std::string& error);

struct FrontEndOptions {
  // Where a console that writes a log writes it from (null: a loop of its own).
  host::EventLoop* loop = nullptr;
  // Standard input and output carry the caller's line: never the terminal.
  bool stdioIsCallerLine = false;
  // Standard error carries the caller's line: the headless front end keeps quiet.
  bool stderrIsCallerLine = false;
};

// Auto picks the terminal when standard input and output are a terminal the
// terminal library knows, else headless. Null with error set when a terminal
// was asked for and cannot be used. When Auto finds a terminal it cannot
// drive, notice says the console is headless and why.
std::unique_ptr<FrontEnd> MakeFrontEnd(ConsoleKind kind, const FrontEndOptions& options,
                                       std::string& error, std::string& notice);

}  // namespace pc
