// DOOR.SYS, 52 lines (an older form has 31): 1 port (COM0: local), 2 line
// rate, 4 node, 5 the locked rate of the port, 10 the caller's full name,
// 15 security level, 19 minutes left, 20 graphics (GR, RIP: ANSI; NG, 7E:
// none), 36 alias (52-line form only). Line 14 holds the password and is
// never read.

#include "caller/drop_fields.h"
#include "caller/drop_formats.h"
#include "common/number.h"

namespace door {

namespace {

constexpr std::size_t OldLines = 31, Lines = 52;

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (common::UpperCase(a[i]) != b[i]) return false;
  return true;
}

}  // namespace

HostDrop ReadDoorSys(const DropLines& lines, uint16_t) {
  HostDrop out;
  DropFields f(lines, out);
  CallerInfo& caller = out.caller;
  int32_t port = 0, rate = 0;
  if (f.RefusedEmpty()) return out;
  // Each is told: the port, the rate and the name do not hang on one another.
  f.RequirePort(1, "is not COM0: (local) or COM1: and up", port);
  f.RequireRate(2, rate);
  caller.UserName = f.Name(10);
  // The alias of the long form, where the host filled it in.
  if (lines.Count() > OldLines) caller.UserName = AliasOr(f.Name(36), caller.UserName);
  if (caller.UserName.Empty()) f.Refuse(10, "no caller's name");
  if (out.Refused()) return out;
  f.NoteShort(lines.Count() > OldLines ? Lines : OldLines);
  out.local = port == 0 || rate == 0;
  caller.ComPort = common::Low8(port);
  caller.BaudRate = out.local ? 0 : rate;
  // A locked port rate opens the port at that rate; "Y", "N" or nothing at the caller's.
  int32_t locked = 0;
  caller.OpenAtBaudRate = !(f.LeadingNumber(5, locked) && locked > 0);
  caller.PortRate = caller.OpenAtBaudRate ? caller.BaudRate : locked;
  int32_t node = 0;
  if (f.Number(4, node) && node >= 0 && node <= 65535) out.node = static_cast<uint16_t>(node);
  caller.SecurityLevel = common::Low16(f.NumberOr(15, "security level", 0));
  caller.TimeLimit = common::Low16(f.NumberOr(19, "minutes left", 0));
  Text graphics = f.Field(20);
  out.ansi = SameWord(graphics.View(), "GR") || SameWord(graphics.View(), "RIP");
  if (!out.ansi && f.Has(20) && !SameWord(graphics.View(), "NG") &&
      !SameWord(graphics.View(), "7E")) {
    f.NoteValue(20, "graphics", "is not GR, RIP, NG or 7E; no ANSI is used");
  }
  return out;
}

}  // namespace door
