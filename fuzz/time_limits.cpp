// The time-limit table as the door reads it, against the table's rule applied
// to the file's lines: the first "security,minutes" line of the caller's
// level with a number for minutes gives the allowance.

#include <cstdint>
#include <string>

#include "common/number.h"
#include "fuzz_rig.h"

namespace {

int16_t Expected(const std::string& bytes, int16_t level, int16_t before) {
  for (const std::string& line : fuzz::TextLines(bytes)) {
    const common::Text trimmed = common::TrimSpaces(line);
    const std::string_view text = trimmed.View();
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) continue;
    const common::ParsedNumber security = common::ParseNumber(text.substr(0, comma));
    if (!security.Ok() || common::Low16(security.value) != level) continue;
    const common::ParsedNumber minutes = common::ParseNumber(text.substr(comma + 1));
    if (minutes.Ok()) return common::Low16(minutes.value);
  }
  return before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes are the caller's security level, the rest the table.
  const auto level = static_cast<int16_t>(data[0] | (data[1] << 8));
  const std::string table(reinterpret_cast<const char*>(data + 2), size - 2);
  fuzz::Scratch::Get().Put("THKESTRV.LMT", table);
  fuzz::DoorRig rig;
  door::Door& d = *rig.door;
  d.visit.Caller.SecurityLevel = level;
  d.visit.Caller.TimeLimit = 20;
  d.share.ShareAssign(d.limitFile, "THKESTRV.LMT");
  FUZZ_CHECK(rig.Run([&] { d.limits.ReadTimeLimits(); }));
  FUZZ_CHECK(d.visit.Caller.TimeLimit == Expected(table, level, 20));
  return 0;
}
