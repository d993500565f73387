#include "caller/time_limits.h"

#include "common/elapsed.h"
#include "common/number.h"
#include "files/clock_seconds.h"
#include "files/text_file.h"
#include "pc/dos/dos_errors.h"
#include "pc/host/host_calls.h"

namespace door {

TimeLimits::TimeLimits(VisitState& visit, pc::Dos& dos, pc::HostCalls& host, TextFile& limitFile)
    : visit_(visit), dos_(dos), host_(host), file_(limitFile) {}

// The first line "security,minutes" whose security part is the caller's level
// and whose minutes part is a number gives the visit's allowance.
void TimeLimits::ReadTimeLimits() {
  if (const uint16_t error = file_.Reset()) {
    // No table is the usual case; one that is there and cannot be read is worth a word.
    if (error != pc::DosError::FileNotFound && error != pc::DosError::PathNotFound)
      host_.Trouble(pc::FileTrouble::TimeLimitsUnreadable, LimitsName, error);
    file_.Close();
    return;
  }
  while (!file_.Eof()) {
    Text line;
    file_.ReadLn(line);
    line = common::TrimSpaces(line);
    const std::string_view text = line.View();
    const std::size_t comma = text.find(',');
    const std::string_view left =
        comma == std::string_view::npos ? std::string_view{} : text.substr(0, comma);
    const common::ParsedNumber security = common::ParseNumber(left);
    if (!security.Ok() || common::Low16(security.value) != visit_.Caller.SecurityLevel) continue;
    const common::ParsedNumber minutes = common::ParseNumber(text.substr(comma + 1));
    if (!minutes.Ok()) continue;
    visit_.Caller.TimeLimit = common::Low16(minutes.value);
    file_.Close();
    return;
  }
  file_.Close();
}

int16_t TimeLimits::MinutesPlayed() {
  const int32_t elapsed = common::ElapsedSeconds(visit_.StartTime, ClockSeconds(dos_));
  return common::Low16(elapsed / 60);
}

int16_t TimeLimits::MinutesRemaining() {
  const int32_t elapsed = common::ElapsedSeconds(visit_.StartTime, ClockSeconds(dos_));
  return common::Low16(static_cast<int32_t>(visit_.Caller.TimeLimit) - elapsed / 60);
}

}  // namespace door
