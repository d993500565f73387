#include "pc/host/last_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "files/temp_dir.h"
#include "pc/chips/clock.h"
#include "pc/host/signals.h"
#include "pc/host/visit_log.h"

namespace pc {
namespace {

std::string logPath;

// Arms the end line for a log file, as the door's machine does, with a
// visit that started two minutes ago.
void ArmForTheLog() {
  last_line::Arm(last_line::Destination::File, logPath, -1);
  last_line::SetHead("node=3 dir=/bbs/node3 end caller=\"Jane Caller\"", time(nullptr) - 130);
  InstallSignalHandlers();
}

// Runs body in a child; its wait status.
int InChild(void (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every end the handler sees writes one line naming the signal, unless the
// orderly line is out already; one the writer holds and never hands over is
// written by the handler after a moment.
TEST(LastLine, ASignalThatEndsTheProgramWritesTheEndLineOnce) {
  struct Case {
    const char* what;
    void (*body)();
    int signal;
    const char* line;  // after the time and program; empty: none
  } cases[] = {
      {"second termination request",
       [] {
         ArmForTheLog();
         raise(SIGTERM);
         raise(SIGTERM);
       },
       SIGTERM, "ended=signal signal=SIGTERM"},
      {"a crash",
       [] {
         ArmForTheLog();
         raise(SIGSEGV);
       },
       SIGSEGV, "ended=signal signal=SIGSEGV"},
      {"abort",
       [] {
         ArmForTheLog();
         abort();
       },
       SIGABRT, "ended=signal signal=SIGABRT"},
      {"orderly line handed over",
       [] {
         ArmForTheLog();
         last_line::ClaimForQueue();
         last_line::Delivered();
         raise(SIGBUS);
       },
       SIGBUS, ""},
      {"orderly line held by a stuck writer",
       [] {
         ArmForTheLog();
         last_line::ClaimForQueue();
         raise(SIGFPE);
       },
       SIGFPE, "ended=signal signal=SIGFPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_files::TempDir dir;
    logPath = dir / "visits.log";
    const int status = InChild(c.body);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string log = Read(logPath);
    if (c.line[0] == '\0') {
      EXPECT_EQ(log, "");
      continue;
    }
    const std::regex expected(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d thkestrv\\[\\d+\\] node=3 "
        "dir=/bbs/node3 end caller=\"Jane Caller\" minutes=2 " +
        std::string(c.line) + "\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
  }
}

// The handler's own arithmetic gives the time the log's lines have.
TEST(LastLine, TimeAsTheLogWritesIt) {
  const struct {
    int64_t seconds;
    long zone;
  } cases[] = {{0, 0},          {951782400, 3600},   {1798158720, -18000},
               {4102444799, 0}, {1709164800, 19800}, {1798156800, -1}};
  for (const auto& c : cases) {
    const time_t local = static_cast<time_t>(c.seconds + c.zone);
    struct tm broken {};
    gmtime_r(&local, &broken);
    char expected[32], got[32];
    FormatIsoTime(DateTimeOf(broken), c.zone, false, expected);
    last_line::FormatEpochTime(c.seconds, c.zone, got);
    EXPECT_STREQ(got, expected) << c.seconds << " " << c.zone;
  }
}

}  // namespace
}  // namespace pc
