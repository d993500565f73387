#pragma once
// The door console: the road by which text reaches the caller and the local
// screen (door_output.cpp), keys come back with the inactivity watchdog and
// the sysop keys (key_input.cpp), and the carrier is watched and the line
// hung up (carrier.cpp).

#include <cstdint>
#include <string_view>

#include "common/counted_string.h"
#include "state/visit_state.h"

namespace pc {
class Crt;
class Dos;
class HostCalls;
class IoBus;
}  // namespace pc

namespace door {

class ComDriver;

class DoorConsole {
 public:
  DoorConsole(VisitState& visit, pc::Crt& crt, pc::Dos& dos, pc::IoBus& bus, ComDriver& com,
              pc::HostCalls& host);

  // ---- door output and abort
  void DoorWrite(std::string_view text);
  void DoorWriteLn(std::string_view text);
  void DoorNewLine();
  void CheckAbort();
  void RemoteWriteChar(char c);
  void LocalWriteChar(char c);
  // A line for the operator alone (the local screen, and a monitor's): the
  // caller's screen is not the place for it.
  void LocalNotice(std::string_view text);
  // Set by an abort key; cleared by the question loop before each screen and
  // whenever DoorReadKey hands a key to a prompt, so an abort silences the
  // rest of one screen, never the rest of the visit.
  bool OutputAborted() const { return OutputAborted_; }
  void ResetOutputAborted() { OutputAborted_ = false; }
  const Text& CurrentLine() const { return CurrentLine_; }

  // ---- key input, inactivity watchdog and sysop keys
  uint8_t DoorReadKey();
  void FlushInput();
  // A received byte waits (always false while the modem is not active).
  bool RemoteKeyWaiting();

  // ---- carrier watch, hang-up and clock
  int32_t ClockSeconds();
  bool CarrierDetected();
  bool StillOnline();
  void HangUp();
  void SlowSend(std::string_view text);
  void SlowSendLn(std::string_view text);
  void WaitSeconds(double seconds);
  uint8_t ModemPollByte();

  // What the operator's screen shows of Shift-F9's hang-up.
  static constexpr std::string_view HangUpStarted = "Hanging up the caller's line...";
  static constexpr std::string_view HangUpDone = "The caller's line is hung up.";
  static constexpr std::string_view HangUpFailed =
      "The caller's line is still up: the modem did not hang up.";

  // A line whose carrier survives this many hang-ups in one visit is given
  // back to the host rather than kept busy for ever.
  static constexpr int HangUpsBeforeGivingUp = 3;
  // A caller whose line takes nothing for this long (CTS held down, the
  // transmitter never emptying) has gone as surely as one without carrier.
  static constexpr int32_t SendStallSeconds = 30;

 private:
  // DoorReadKey without the clearing of OutputAborted (CheckAbort's own read).
  uint8_t WaitForKey();
  uint8_t ActOnExtendedKey(uint8_t scanCode);
  void WarnOfInactivity();
  void RememberChar(char c);
  bool WindowHasStatusRow();
  void AwaitModemAnswer();
  void DrainLine();
  static void WatchSendEntry(void* self, bool firstLook);
  void WatchSend(bool firstLook);

  VisitState& visit_;
  pc::Crt& crt_;
  pc::Dos& dos_;
  pc::IoBus& bus_;
  ComDriver& com_;
  pc::HostCalls& host_;
  bool OutputAborted_ = false;
  Text CurrentLine_;
  int failedHangUps_ = 0;
  int32_t sendWaitStart_ = 0;  // ClockSeconds when the byte being sent began to wait
};

}  // namespace door
