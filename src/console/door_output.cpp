// Door output: every text the door shows goes to the modem (while the line
// is remote) and to the local screen, one character at a time, with the
// caller's abort keys polled once per text.

#include "common/screen_geometry.h"
#include "console/door_console.h"
#include "pc/screen/crt.h"
#include "serial/com_driver.h"

namespace door {

namespace {
constexpr char CarriageReturn = 13, LineFeed = 10, Backspace = 8;
constexpr uint8_t CtrlC = 3, CtrlK = 11, Space = 32;
// The last row of the window the status line leaves.
constexpr int BottomRow = common::StatusRow - 1;
}  // namespace

DoorConsole::DoorConsole(VisitState& visit, pc::Crt& crt, pc::Dos& dos, pc::IoBus& bus,
                         ComDriver& com, pc::HostCalls& host)
    : visit_(visit), crt_(crt), dos_(dos), bus_(bus), com_(com), host_(host) {
  com_.SetSendWatch(&DoorConsole::WatchSendEntry, this);
}

void DoorConsole::DoorWrite(std::string_view text) {
  CheckAbort();
  if (OutputAborted_) return;
  // Our own copy: the text may be CurrentLine itself (the inactivity warning).
  const Text copy(text);
  for (char c : copy.View()) {
    if (visit_.ModemActive) {
      StillOnline();
      RemoteWriteChar(c);
    }
    LocalWriteChar(c);
    RememberChar(c);
  }
}

void DoorConsole::DoorWriteLn(std::string_view text) {
  Text line(text);
  line.Append("\r\n");
  DoorWrite(line);
}

void DoorConsole::DoorNewLine() { DoorWriteLn({}); }

void DoorConsole::CheckAbort() {
  uint8_t k;
  if (visit_.ModemActive && com_.ComCharReady()) {
    k = WaitForKey();
  } else if (crt_.KeyPressed()) {
    k = crt_.ReadKey();  // an extended key leaves its scan code waiting
  } else {
    return;
  }
  if (k == CtrlC || k == CtrlK || k == Space) OutputAborted_ = true;
}

void DoorConsole::RemoteWriteChar(char c) {
  if (visit_.ModemActive) com_.ComSendString(std::string_view(&c, 1));
}

void DoorConsole::LocalNotice(std::string_view text) {
  for (char c : text) LocalWriteChar(c);
  LocalWriteChar('\r');
  LocalWriteChar(LineFeed);
}

void DoorConsole::LocalWriteChar(char c) {
  // The teletype would scroll the whole screen and the status line with it;
  // scrolling the window instead keeps row 25 as it was.
  if (c == LineFeed && crt_.WhereY() == BottomRow && !WindowHasStatusRow()) {
    crt_.WriteLn();
    crt_.GotoXY(crt_.WhereX(), BottomRow - 1);
  }
  crt_.DisplayOutput(static_cast<uint8_t>(c));
}

// Without the status line the window keeps all 25 rows; moving up from row
// 24 there would pin every new line to row 24, so the teletype scrolls as
// usual. A move outside the window is ignored, which tells the two apart.
bool DoorConsole::WindowHasStatusRow() {
  const int x = crt_.WhereX();
  crt_.GotoXY(x, BottomRow + 1);
  if (crt_.WhereY() != BottomRow + 1) return false;
  crt_.GotoXY(x, BottomRow);
  return true;
}

void DoorConsole::RememberChar(char c) {
  if (c == CarriageReturn) {
    CurrentLine_.Clear();
  } else if (c == Backspace) {
    CurrentLine_.RemoveLast();
  } else {
    CurrentLine_.Append(c);  // dropped once the line is full
  }
}

}  // namespace door
