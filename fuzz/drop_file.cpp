// THDOORS.DAT as the door reads it: every field against the file's lines as
// the drop file's rules give them, and a remote caller's port opened only
// when it is one of COM1 to COM4, and closed again by the exit procedure.

#include <cstdint>
#include <string>
#include <vector>

#include "common/number.h"
#include "fuzz_rig.h"
#include "visit/visit.h"

namespace {

std::string Line(const std::vector<std::string>& lines, std::size_t n, std::size_t capacity) {
  return n <= lines.size() ? lines[n - 1].substr(0, capacity) : std::string();
}

int32_t Number(const std::vector<std::string>& lines, std::size_t n) {
  return common::NumberOrZero(common::TrimSpaces(Line(lines, n, 255)).View());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::Scratch::Get().Put("THDOORS.DAT", bytes);
  fuzz::DoorRig rig;
  door::Door& d = *rig.door;
  d.com.ComInitialize();
  d.drop.FindDropFile();
  d.visit.UsageLine.Assign("THKESTRV /L /P C:\\TH\\DISPLAY\\DORBUL1");
  d.share.ShareAssign(d.dropFile, d.visit.DropFileName);
  const bool going = rig.Run([&] { d.drop.ReadDropFile(); });

  const std::vector<std::string> lines = fuzz::TextLines(bytes);
  const door::CallerInfo& caller = d.visit.Caller;
  FUZZ_CHECK(caller.UserName.View() == Line(lines, 2, 255));
  FUZZ_CHECK(caller.BaudRate == Number(lines, 5));
  FUZZ_CHECK(caller.ComPort == common::Low8(Number(lines, 6)));
  FUZZ_CHECK(caller.SecurityLevel == common::Low16(Number(lines, 11)));
  FUZZ_CHECK(caller.TimeLimit == common::Low16(Number(lines, 14)));
  FUZZ_CHECK(d.visit.AnsiEnabled == (Line(lines, 10, 5).find("TRUE") != std::string::npos));
  FUZZ_CHECK(caller.PortRate == Number(lines, 20));
  FUZZ_CHECK(d.visit.LocalMode == (caller.BaudRate == 0));
  const bool standardPort = caller.ComPort >= 1 && caller.ComPort <= 4;
  // A remote caller goes on only on a standard port, and then with the port open.
  FUZZ_CHECK(going == (d.visit.LocalMode || standardPort));
  FUZZ_CHECK(d.com.HandlerInstalled == (going && !d.visit.LocalMode));
  rig.Run([&] { door::ExitCleanup(d); });
  FUZZ_CHECK(!d.com.HandlerInstalled);
  return 0;
}
