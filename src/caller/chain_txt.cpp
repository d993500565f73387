// CHAIN.TXT, about 31 lines: 1 user number, 2 alias, 3 real name, 11
// security level, 14 ANSI (1 or 0), 16 seconds left, then the line rate
// ("KB" when local) and the port. Hosts differ on where the rate stands:
// line 20 in the older description, line 21 (after two log file names) in
// today's; a number on line 20 means the older one.

#include "caller/drop_fields.h"
#include "caller/drop_formats.h"
#include "common/number.h"

namespace door {

namespace {

constexpr std::size_t Lines = 31;

bool IsLocalRate(const Text& field) {
  return field.Length() == 2 && common::UpperCase(field[0]) == 'K' &&
         common::UpperCase(field[1]) == 'B';
}

}  // namespace

HostDrop ReadChainTxt(const DropLines& lines, uint16_t) {
  HostDrop out;
  DropFields f(lines, out);
  CallerInfo& caller = out.caller;
  if (f.RefusedEmpty()) return out;
  // Each is told: the name and the rate do not hang on one another.
  caller.UserName = AliasOr(f.Name(2), f.Name(3));
  if (caller.UserName.Empty()) f.Refuse(2, "no caller's name here or on line 3");
  int32_t rate = 0;
  std::size_t rateLine = f.Number(20, rate) ? 20 : 21;
  if (rateLine == 21 && !IsLocalRate(f.Field(21)) && !f.LeadingNumber(21, rate)) {
    f.RefuseValue(21, "line rate", "is not a number or KB (local)");
  }
  if (out.Refused()) return out;
  f.NoteShort(Lines);
  out.local = rate <= 0;
  caller.BaudRate = out.local ? 0 : rate;
  caller.PortRate = caller.BaudRate;
  caller.OpenAtBaudRate = true;
  // Port 0 is what a host without serial ports writes: the door's first port.
  int32_t port = 0;
  caller.ComPort = common::Low8(f.Number(rateLine + 1, port) && port > 0 ? port : 1);
  caller.SecurityLevel = common::Low16(f.NumberOr(11, "security level", 0));
  out.ansi = f.NumberOr(14, "ANSI", 0) == 1;
  caller.TimeLimit = common::Low16(f.NumberOr(16, "seconds left", 0) / 60);
  return out;
}

}  // namespace door
