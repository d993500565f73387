// Carrier watch, the hang-up sequence and the clock in seconds.

#include "common/elapsed.h"
#include "console/door_console.h"
#include "files/clock_seconds.h"
#include "pc/chips/io_bus.h"
#include "pc/dos/dos.h"
#include "pc/screen/crt.h"
#include "serial/com_driver.h"

namespace door {

namespace {
constexpr int LostCarrierCode = 0;

constexpr char EscapeChar = 1;  // Ctrl-A
constexpr char ModemOk = '0';
constexpr uint32_t DrainPauseMs = 50, FirstTryPauseMs = 100, EscapePauseMs = 10, SlowCharMs = 10;
constexpr double GuardSeconds = 2.0, AnswerSeconds = 2.0, AnswerLookSeconds = 0.8,
                 AfterCommandSeconds = 0.3;
constexpr int HangUpTries = 2;
// A caller that never stops sending must not keep the hang-up from starting.
constexpr int MaxDrainPasses = 40;
}  // namespace

int32_t DoorConsole::ClockSeconds() { return door::ClockSeconds(dos_); }

bool DoorConsole::CarrierDetected() {
  const uint8_t port = visit_.Caller.ComPort;
  // Read directly, not through the driver; a port without a base has nothing to watch.
  if (!ComDriver::ComPortStandard(port)) return false;
  const uint16_t base = ComDriver::DefaultPortTable()[port].Base;
  return (bus_.In(static_cast<uint16_t>(base + pc::UartReg::MSR)) & uart_bits::MsrDcd) != 0;
}

bool DoorConsole::StillOnline() {
  if (visit_.ModemActive && !CarrierDetected()) dos_.Halt(LostCarrierCode);
  return true;
}

// A caller who hangs up meanwhile ends the wait: the hang-up then finds the
// carrier gone and its caller's next look at the line ends the visit.
void DoorConsole::WaitSeconds(double seconds) {
  const int32_t start = ClockSeconds();
  while (static_cast<double>(common::ElapsedSeconds(start, ClockSeconds())) < seconds) {
    if (visit_.ModemActive && !CarrierDetected()) return;
  }
}

void DoorConsole::WatchSendEntry(void* self, bool firstLook) {
  static_cast<DoorConsole*>(self)->WatchSend(firstLook);
}

// The polled send waits for CTS or the transmitter: a caller who hangs up
// meanwhile, or whose line takes nothing for SendStallSeconds, ends the
// visit as a lost carrier. The visit's own clock runs on all the while.
void DoorConsole::WatchSend(bool firstLook) {
  const int32_t now = ClockSeconds();
  if (firstLook) sendWaitStart_ = now;
  StillOnline();
  if (visit_.ModemActive && common::ElapsedSeconds(sendWaitStart_, now) >= SendStallSeconds)
    dos_.Halt(LostCarrierCode);
}

uint8_t DoorConsole::ModemPollByte() { return com_.ComCharReady() ? com_.ComGetChar() : 0; }

void DoorConsole::SlowSend(std::string_view text) {
  for (char c : text) {
    com_.ComSendString(std::string_view(&c, 1));
    crt_.Delay(SlowCharMs);
  }
}

void DoorConsole::SlowSendLn(std::string_view text) {
  Text line(text);
  line.Append('\r');
  SlowSend(line);
}

void DoorConsole::HangUp() {
  if (!visit_.ModemActive) return;  // no port is open to hang up
  DrainLine();
  crt_.Delay(FirstTryPauseMs);
  for (int tries = 0; tries < HangUpTries && CarrierDetected(); ++tries) {
    WaitSeconds(GuardSeconds);
    com_.ComFlushInput();
    const char escape[] = {EscapeChar};
    SlowSend({escape, 1});
    crt_.Delay(EscapePauseMs);
    SlowSend({escape, 1});
    crt_.Delay(EscapePauseMs);
    SlowSend({escape, 1});
    AwaitModemAnswer();
    SlowSendLn("ATH");  // sent whether or not the modem answered
    WaitSeconds(AfterCommandSeconds);
  }
  if (!CarrierDetected()) return;
  com_.ComDropDtr();
  if (CarrierDetected() && ++failedHangUps_ >= HangUpsBeforeGivingUp) dos_.Halt(LostCarrierCode);
}

// Throws away what the caller is sending until a pause passes in quiet.
void DoorConsole::DrainLine() {
  for (int pass = 0; pass < MaxDrainPasses && com_.ComCharReady(); ++pass) {
    com_.ComFlushInput();
    com_.ComFlushOutput();
    crt_.Delay(DrainPauseMs);
  }
}

// One received byte per look: an echoing modem cannot stretch the wait.
void DoorConsole::AwaitModemAnswer() {
  const int32_t start = ClockSeconds();
  for (;;) {
    if (!CarrierDetected()) return;  // the line is already down
    if (ModemPollByte() == static_cast<uint8_t>(ModemOk)) return;
    if (static_cast<double>(common::ElapsedSeconds(start, ClockSeconds())) >= AnswerSeconds) return;
    WaitSeconds(AnswerLookSeconds);
  }
}

}  // namespace door
