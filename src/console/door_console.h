#pragma once
// The door console: the road by which text reaches the caller and the local
// screen (door_output.cpp), keys come back with the inactivity watchdog and
// the sysop keys (key_input.cpp), and the carrier is watched and the line
// hung up (carrier.cpp).

#include <cstdint>
#include <string_view>

#include "common/counted_string.h"
#include "common/visit_state.h"

namespace pc {
class Crt;
class Dos;
class IoBus;
}  // namespace pc

namespace door {

class ComDriver;

class DoorConsole {
 public:
  DoorConsole(VisitState& visit, pc::Crt& crt, pc::Dos& dos, pc::IoBus& bus, ComDriver& com);

  // ---- door output and abort
  void DoorWrite(std::string_view text);
  void DoorWriteLn(std::string_view text);
  void DoorNewLine();
  void CheckAbort();
  void RemoteWriteChar(char c);
  void LocalWriteChar(char c);
  bool OutputAborted() const { return OutputAborted_; }
  void ResetOutputAborted() { OutputAborted_ = false; }
  const Text& CurrentLine() const { return CurrentLine_; }

  // ---- key input, inactivity watchdog and sysop keys
  uint8_t DoorReadKey();
  void FlushInput();

  // ---- carrier watch, hang-up and clock
  int32_t ClockSeconds();
  bool CarrierDetected();
  bool StillOnline();
  void HangUp();
  void SlowSend(std::string_view text);
  void SlowSendLn(std::string_view text);
  void WaitSeconds(double seconds);
  uint8_t ModemPollByte();

 private:
  VisitState& visit_;
  pc::Crt& crt_;
  pc::Dos& dos_;
  pc::IoBus& bus_;
  ComDriver& com_;
  bool OutputAborted_ = false;
  Text CurrentLine_;
};

}  // namespace door
