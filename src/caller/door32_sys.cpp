// DOOR32.SYS, read by its lines' names (common/door32_layout.h). A caller
// on a socket (comm type telnet) comes with the socket's descriptor.

#include "caller/drop_fields.h"
#include "caller/drop_formats.h"
#include "common/door32_layout.h"
#include "common/number.h"

namespace door {

namespace {

namespace door32 = common::door32;

// A socket's rate is only what the status line shows and the output pace.
constexpr int32_t UnstatedRate = 38400;

// A serial handle of 1 to 4 (or COM1 to COM4) names the port. Any other
// number is a handle of the host's own (a port it opened), which the door
// cannot use: its first port is taken, and the sysop is told which and why.
// What is no number at all names no port: the file is refused.
bool SerialPort(DropFields& f, int32_t& port) {
  constexpr auto line = door32::CommHandle;
  int32_t named = 0;
  if ((f.ComPort(line, named) || f.Number(line, named)) && named >= 1 && named <= 4) {
    port = named;
    return true;
  }
  if (!f.Number(line, named) || named < 0) {
    f.RefuseValue(line, "serial handle", "is not a port (1 to 4) nor a host's handle");
    return false;
  }
  f.NoteValue(line, "serial handle",
              "names no port (1 to 4): taken as the host's own handle; COM1 is used");
  port = 1;
  return true;
}

}  // namespace

HostDrop ReadDoor32Sys(const DropLines& lines, uint16_t) {
  HostDrop out;
  DropFields f(lines, out);
  CallerInfo& caller = out.caller;
  if (f.RefusedEmpty()) return out;
  // Every line that makes the file unusable is told, not the first alone.
  int32_t comm = -1;
  if (!f.Number(door32::CommType, comm) || comm < door32::CommLocal || comm > door32::CommTelnet) {
    f.RefuseValue(door32::CommType, "comm type", "is not 0 (local), 1 (serial) or 2 (telnet)");
  }
  const bool telnet = comm == door32::CommTelnet, serial = comm == door32::CommSerial;
  int32_t handle = -1;
  if (telnet && (!f.Number(door32::CommHandle, handle) || handle < 0)) {
    f.RefuseValue(door32::CommHandle, "socket handle", "is not a descriptor number");
  }
  caller.UserName = AliasOr(f.Name(door32::Alias), f.Name(door32::RealName));
  if (caller.UserName.Empty()) f.Refuse(door32::Alias, "no caller's name here or on line 6");
  int32_t port = 1;
  if (serial && !SerialPort(f, port)) return out;
  if (out.Refused()) return out;
  f.NoteShort(door32::Lines);
  int32_t rate = 0;
  if (!f.LeadingNumber(door32::BaudRate, rate) || rate <= 0) rate = UnstatedRate;
  out.local = comm == door32::CommLocal;
  caller.BaudRate = out.local ? 0 : rate;
  caller.PortRate = caller.BaudRate;
  caller.OpenAtBaudRate = true;
  caller.ComPort = common::Low8(port);
  if (telnet) out.socketHandle = handle;
  caller.SecurityLevel = common::Low16(f.NumberOr(door32::SecurityLevel, "security level", 0));
  caller.TimeLimit = common::Low16(f.NumberOr(door32::MinutesLeft, "minutes left", 0));
  out.ansi = f.NumberOr(door32::Emulation, "emulation", 0) >= door32::EmulationAnsi;
  int32_t node = 0;
  if (f.Number(door32::Node, node) && node >= 0 && node <= 65535) {
    out.node = static_cast<uint16_t>(node);
  } else if (f.Has(door32::Node) && !f.Field(door32::Node).Empty()) {
    f.NoteValue(door32::Node, "node", "is not a node number (1 to 65535); none is used");
  }
  return out;
}

}  // namespace door
