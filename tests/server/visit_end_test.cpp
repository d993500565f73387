// How a visit ended, read from the door's own end line in the visit log.

#include "server/visit_end.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "files/temp_dir.h"

namespace server {
namespace {

// Process 42 appears four times: a start, a problem line and two ends. The problem line is there
// to mislead, for it holds "ended=no" without being an end line. The last line has no newline, so
// a reader must also take an end line that stops with the text.
const std::string Log =
    "2026-12-22T21:04:11+01:00 thkestrv[42] node=1 dir=/srv/node1 start caller=Jane line=fd:3 "
    "rate=38400 drop=/srv/node1/door32.sys\n"
    "2026-12-22T21:04:12+01:00 thkestrv[43] node=2 dir=/srv/node2 end caller=\"Bob Q\" right=0 "
    "wrong=0 minutes=0 ended=carrier-lost exit=0\n"
    "2026-12-22T21:04:13+01:00 thkestrv[42] node=1 dir=/srv/node1 problem: the top ten ended=no\n"
    "2026-12-22T21:11:52+01:00 thkestrv[42] node=1 dir=/srv/node1 end caller=Jane right=17 "
    "wrong=4 minutes=7 ended=quit exit=0\n"
    "2026-12-22T21:12:00+01:00 thkestrv[44] node=3 dir=/srv/node3 end caller=Cy right=0 wrong=0 "
    "minutes=0 ended=signal signal=SIGTERM exit=0\n"
    "2026-12-22T21:13:00+01:00 thkestrv[42] node=1 dir=/srv/node1 end minutes=0 "
    "ended=sysop-hang-up "
    "exit=0";

TEST(VisitEnd, TheDoorsEndLineSaysHow) {
  // A signal end joins two fields, ended=signal and signal=SIGTERM, into one text; an id that is
  // not in the log gives an empty one.
  const std::pair<pid_t, const char*> cases[] = {
      {43, "carrier-lost"},
      {44, "signal SIGTERM"},
      {42, "sysop-hang-up"},  // the last of an id that came round again
      {45, ""},
  };
  for (const auto& [pid, how] : cases) EXPECT_EQ(VisitEndInLog(Log, pid), how) << pid;
  // Cutting at the last newline drops the final line, so the earlier end of 42 counts again.
  EXPECT_EQ(VisitEndInLog(Log.substr(0, Log.rfind('\n')), 42), "quit");
}

TEST(VisitEnd, FromTheLogFileOrNone) {
  testing_files::TempDir dir;
  std::ofstream(dir / "visits.log") << std::string(100000, '#') << "\n" << Log << "\n";
  EXPECT_EQ(VisitEndInLogFile(dir / "visits.log", 44), "signal SIGTERM");
  EXPECT_EQ(VisitEndInLogFile(dir / "none.log", 44), "");
}

}  // namespace
}  // namespace server
