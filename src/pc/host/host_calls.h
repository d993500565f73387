#pragma once
// What the machine offers the door beyond DOS and the PC's hardware, in the
// spirit of a BIOS extension: the few host facts a door of today needs and
// a DOS program could not reach. The door calls these; the machine decides
// how they map onto the host.

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class HostCalls {
 public:
  virtual ~HostCalls() = default;

  // One line for the sysop on standard error (never on the caller's line):
  // why a visit is refused or runs other than the sysop may expect.
  virtual void ReportToSysop(std::string_view line) = 0;

  // The host passed the caller's connection as descriptor handle (the
  // DOOR32.SYS socket handle): it becomes the line behind COM port, with
  // telnet, left open for the host at the end. A port whose line the sysop
  // set keeps that line. Called before the port is opened. false with one
  // line in why.
  virtual bool HandOverSocket(int port, int32_t handle, std::string& why) = 0;

  // The port is about to be opened: its line must be there. A default
  // device that was left for first use is opened now, so that a missing
  // one stops the visit instead of playing it to nobody. false with one
  // line in why.
  virtual bool PreparePortLine(int port, std::string& why) = 0;
};

}  // namespace pc
