// DOOR32.SYS, 11 lines: comm type (0 local, 1 serial, 2 telnet), comm or
// socket handle, line rate, BBS id, user number, real name, alias,
// security level, minutes left, emulation (0 ASCII, 1 ANSI and up), node.

#include "caller/drop_fields.h"
#include "caller/drop_formats.h"
#include "common/number.h"

namespace door {

namespace {

constexpr std::size_t Lines = 11;
constexpr int32_t Local = 0, Serial = 1, Telnet = 2;
// A socket's rate is only what the status line shows and the output pace.
constexpr int32_t UnstatedRate = 38400;

}  // namespace

HostDrop ReadDoor32Sys(const DropLines& lines) {
  HostDrop out;
  DropFields f(lines, out);
  CallerInfo& caller = out.caller;
  if (f.RefusedEmpty()) return out;
  int32_t comm = -1;
  if (!f.Number(1, comm) || comm < Local || comm > Telnet) {
    f.RefuseValue(1, "comm type", "is not 0 (local), 1 (serial) or 2 (telnet)");
    return out;
  }
  int32_t handle = -1;
  if (comm == Telnet && (!f.Number(2, handle) || handle < 0)) {
    f.RefuseValue(2, "socket handle", "is not a descriptor number");
    return out;
  }
  caller.UserName = AliasOr(f.Name(7), f.Name(6));
  if (caller.UserName.Empty()) {
    f.Refuse(7, "no caller's name here or on line 6");
    return out;
  }
  f.NoteShort(Lines);
  int32_t rate = 0;
  if (!f.LeadingNumber(3, rate) || rate <= 0) rate = UnstatedRate;
  out.local = comm == Local;
  caller.BaudRate = out.local ? 0 : rate;
  caller.PortRate = caller.BaudRate;
  caller.OpenAtBaudRate = true;
  // A serial handle of 1 to 4 names the port; any other is a handle of the
  // host's own, and the door's first port is meant.
  int32_t port = 1;
  if (comm == Serial && f.Number(2, port) && (port < 1 || port > 4)) port = 1;
  caller.ComPort = common::Low8(comm == Serial ? port : 1);
  if (comm == Telnet) out.socketHandle = handle;
  caller.SecurityLevel = common::Low16(f.NumberOr(8, "security level", 0));
  caller.TimeLimit = common::Low16(f.NumberOr(9, "minutes left", 0));
  out.ansi = f.NumberOr(10, "emulation", 0) >= 1;
  int32_t node = 0;
  if (f.Number(11, node) && node >= 0 && node <= 65535) {
    out.node = static_cast<uint16_t>(node);
  } else if (f.Has(11) && !f.Field(11).Empty()) {
    f.NoteValue(11, "node", "is not a node number (1 to 65535); none is used");
  }
  return out;
}

}  // namespace door
