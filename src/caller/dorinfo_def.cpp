// DORINFO1.DEF (DORINFOn.DEF for node n), 13 lines: 1 BBS name, 2-3 the
// sysop's names, 4 port (COM0 local), 5 "2400 BAUD,N,8,1" (0 BAUD local),
// 6 networked, 7-8 the caller's first and last name, 9 city, 10 graphics
// (0 ASCII, 1 ANSI, 2 Avatar), 11 security level, 12 minutes left, 13 the
// FOSSIL flag.

#include "caller/drop_fields.h"
#include "caller/drop_formats.h"
#include "common/number.h"

namespace door {

namespace {

constexpr std::size_t Lines = 13;

}  // namespace

HostDrop ReadDorInfoDef(const DropLines& lines, uint16_t node) {
  HostDrop out;
  DropFields f(lines, out);
  CallerInfo& caller = out.caller;
  out.node = node;
  int32_t port = 0, rate = 0;
  if (f.RefusedEmpty()) return out;
  // Each is told: the port, the rate and the name do not hang on one another.
  f.RequirePort(4, "is not COM0 (local) or COM1 and up", port);
  f.RequireRate(5, rate);
  caller.UserName = f.Name(7);
  Text last = f.Name(8);
  if (!caller.UserName.Empty() && !last.Empty()) caller.UserName.Append(" ");
  caller.UserName.Append(last.View());
  if (caller.UserName.Empty()) f.Refuse(7, "no caller's name here or on line 8");
  if (out.Refused()) return out;
  f.NoteShort(Lines - 1);  // the FOSSIL line is often left out
  out.local = port == 0 || rate == 0;
  caller.ComPort = common::Low8(port);
  caller.BaudRate = out.local ? 0 : rate;
  caller.PortRate = caller.BaudRate;
  caller.OpenAtBaudRate = true;
  out.ansi = f.NumberOr(10, "graphics", 0) >= 1;
  caller.SecurityLevel = common::Low16(f.NumberOr(11, "security level", 0));
  caller.TimeLimit = common::Low16(f.NumberOr(12, "minutes left", 0));
  return out;
}

}  // namespace door
