// Key input: the one place the door waits for a key, with the inactivity
// watchdog and the sysop's function keys.

#include "common/elapsed.h"
#include "console/door_console.h"
#include "pc/dos/dos.h"
#include "pc/host/host_calls.h"
#include "pc/screen/crt.h"
#include "pc/screen/scan_codes.h"
#include "serial/com_driver.h"

namespace door {

namespace {
constexpr int32_t WarningSeconds = 120;
constexpr int32_t TimeoutSeconds = 180;
constexpr uint8_t ReturnToHostKey = pc::scan::ShiftFn(1), HangUpKey = pc::scan::ShiftFn(9);
constexpr int ReturnToHostCode = 1;
constexpr int LocalTimeoutCode = 1;
}  // namespace

bool DoorConsole::RemoteKeyWaiting() { return visit_.ModemActive && com_.ComCharReady(); }

uint8_t DoorConsole::DoorReadKey() {
  uint8_t key = WaitForKey();
  // The caller has answered a prompt: what follows must reach them even if
  // they stopped the screen before it.
  OutputAborted_ = false;
  return key;
}

uint8_t DoorConsole::WaitForKey() {
  bool inactivityWarned = false;
  const int32_t start = ClockSeconds();
  for (;;) {
    if (crt_.KeyPressed()) {
      uint8_t c = crt_.ReadKey();
      if (c != 0) return c;
      return ActOnExtendedKey(crt_.ReadKey());
    }
    if (visit_.ModemActive && com_.ComCharReady()) return ModemPollByte();
    if (!inactivityWarned && common::ElapsedSeconds(start, ClockSeconds()) >= WarningSeconds &&
        StillOnline()) {
      inactivityWarned = true;
      WarnOfInactivity();
    }
    if (common::ElapsedSeconds(start, ClockSeconds()) >= TimeoutSeconds && StillOnline()) {
      host_.VisitEnding(pc::VisitEnd::Inactivity);
      DoorNewLine();
      if (!visit_.ModemActive) dos_.Halt(LocalTimeoutCode);
      HangUp();  // the carrier check of the next pass ends the visit
    }
    StillOnline();
  }
}

uint8_t DoorConsole::ActOnExtendedKey(uint8_t scanCode) {
  if (scanCode == ReturnToHostKey) {
    host_.VisitEnding(pc::VisitEnd::SysopReturn);
    if (visit_.ModemActive) {
      DoorNewLine();
      DoorNewLine();
      Text line("Your Sysop is returning you to ");
      line.Append(visit_.BbsName);
      line.Append('!');
      DoorWriteLn(line);
    }
    dos_.Halt(ReturnToHostCode);
  }
  if (scanCode == HangUpKey && visit_.ModemActive) {
    host_.VisitEnding(pc::VisitEnd::SysopHangUp);
    DoorNewLine();
    // The hang-up's guard times last seconds: the operator (at the console
    // or a monitor) sees it begin and end.
    LocalNotice(HangUpStarted);
    HangUp();
    LocalNotice(CarrierDetected() ? HangUpFailed : HangUpDone);
  }
  return 0;
}

// Shows the caller the line they were looking at again below the warning.
void DoorConsole::WarnOfInactivity() {
  const Text savedLine = CurrentLine_;
  DoorNewLine();
  DoorWriteLn("You have another minute to do");
  DoorWriteLn("something or you will be logged off!");
  DoorWrite(savedLine);
}

void DoorConsole::FlushInput() {
  while (crt_.KeyPressed()) (void)crt_.ReadKey();  // an extended key goes as its two reads
  if (visit_.ModemActive) com_.ComFlushInput();
}

}  // namespace door
