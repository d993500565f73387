#include "pc/host/visit_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/system_call_faults.h"
#include "files/temp_dir.h"

namespace pc {
namespace {

// Standard error as a pipe the test reads.
class ErrorPipe {
 public:
  ErrorPipe() {
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ErrorPipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  int WriteEnd() const { return fds_[1]; }
  std::string Drain() {
    std::string out;
    char buffer[4096];
    pollfd p{fds_[0], POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  void CloseReadEnd() {
    close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2];
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VisitLog, TimesCarryTheirZone) {
  struct Case {
    long zone;
    bool utc;
    const char* text;
  };
  const DateTime t{2026, 3, 9, 1, 7, 5, 9, 0};
  for (const Case& c :
       {Case{3600, false, "2026-03-09T07:05:09+01:00"},
        Case{-(5 * 3600 + 30 * 60), false, "2026-03-09T07:05:09-05:30"},
        Case{0, false, "2026-03-09T07:05:09+00:00"}, Case{0, true, "2026-03-09T07:05:09Z"}}) {
    char out[32];
    FormatIsoTime(t, c.zone, c.utc, out);
    EXPECT_STREQ(out, c.text);
  }
}

// The league's times: UTC to the millisecond, whatever zone the host is in
// (a virtual clock's time is UTC already).
TEST(VisitLog, UtcTimesIgnoreTheHostsZone) {
  VirtualClock virtualClock(DateTime{2026, 12, 22, 2, 23, 59, 58, 0});
  virtualClock.Advance(1250000);
  char out[32];
  UtcTimeNow(virtualClock, out);
  EXPECT_STREQ(out, "2026-12-22T23:59:59.250Z");

  const std::string zone = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
  setenv("TZ", "FAR-14", 1);
  tzset();
  SystemClock system;
  const time_t before = time(nullptr);
  UtcTimeNow(system, out);
  const time_t after = time(nullptr);
  zone.empty() ? unsetenv("TZ") : setenv("TZ", zone.c_str(), 1);
  tzset();
  struct tm parsed {};
  ASSERT_NE(strptime(out, "%Y-%m-%dT%H:%M:%S", &parsed), nullptr) << out;
  EXPECT_GE(timegm(&parsed), before) << out;
  EXPECT_LE(timegm(&parsed), after) << out;
  EXPECT_EQ(std::string(out).size(), 24u) << out;
  EXPECT_EQ(out[23], 'Z') << out;
}

// Eight doors append long lines to one log at once; every line arrives
// whole and none is lost.
TEST(VisitLog, ManyDoorsShareOneLogLineByLine) {
  testing_files::TempDir dir;
  const std::string path = dir / "visits.log";
  VirtualClock clock;
  constexpr int Doors = 8, Each = 30;
  std::vector<std::thread> doors;
  for (int d = 0; d < Doors; ++d) {
    doors.emplace_back([&, d] {
      VisitLog log(VisitLog::Kind::File, path, clock, -1);
      for (int i = 0; i < Each; ++i)
        log.Log("door=" + std::to_string(d) + " line=" + std::to_string(i) + " " +
                std::string(600, static_cast<char>('a' + d)));
      log.Stop(10000);
    });
  }
  for (std::thread& t : doors) t.join();
  std::set<std::string> seen;
  for (const std::string& line : Lines(path)) {
    const std::size_t at = line.find("door=");
    ASSERT_NE(at, std::string::npos) << line;
    const char d = line[at + 5];
    EXPECT_EQ(line.substr(line.size() - 600), std::string(600, static_cast<char>('a' + d - '0')));
    seen.insert(line.substr(at, line.find(' ', at + 7) - at));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(Doors * Each));
}

// A write that takes a little at a time is written on: each line arrives
// whole, its end too. (Only the log's file is written so; the loop's own
// wake-ups are not.)
TEST(VisitLog, ALineWrittenInPiecesArrivesWhole) {
  testing_files::SystemCallFaults faults;
  faults.table().write = [](int fd, const void* bytes, size_t count) {
    struct stat st {};
    const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    return ::write(fd, bytes, file && count > 0 ? 1 : count);
  };
  testing_files::TempDir dir;
  VirtualClock clock;
  VisitLog log(VisitLog::Kind::File, dir / "visits.log", clock, -1);
  log.Log("node=1 start");
  log.Log("node=1 end");
  log.Stop(10000);
  const std::vector<std::string> lines = Lines(dir / "visits.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] node=1 start")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] node=1 end")) << lines[1];
}

// A log that cannot be written is told once on standard error, and logging
// goes on as if nothing happened.
TEST(VisitLog, AnUnwritableLogIsToldOnce) {
  testing_files::TempDir dir;
  ErrorPipe error;
  VirtualClock clock;
  const std::string path = dir / "no such dir/visits.log";
  VisitLog log(VisitLog::Kind::File, path, clock, error.WriteEnd());
  for (int i = 0; i < 3; ++i) log.Log("start");
  log.Stop(5000);
  EXPECT_EQ(error.Drain(), "thkestrv: visit log " + path +
                               ": No such file or directory; the visit goes on without it\n");
}

TEST(VisitLog, ADiagnosticGoesToStandardErrorAndTheLog) {
  testing_files::TempDir dir;
  ErrorPipe error;
  VirtualClock clock;
  VisitLog log(VisitLog::Kind::File, dir / "visits.log", clock, error.WriteEnd());
  log.Tell("node=2", "question file not found");
  log.Stop(5000);
  EXPECT_EQ(error.Drain(), "thkestrv: question file not found\n");
  const std::vector<std::string> lines = Lines(dir / "visits.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Z thkestrv["), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("] node=2 problem: question file not found"), std::string::npos);
}

// On a log that is standard error the diagnostic is one line, not two; and
// while the terminal console draws there it waits for the terminal.
TEST(VisitLog, StandardErrorLinesWaitForTheTerminal) {
  ErrorPipe error;
  VirtualClock clock;
  VisitLog log(VisitLog::Kind::StandardError, "", clock, error.WriteEnd());
  log.HoldStandardError();
  log.Log("node=1 start");
  log.Tell("node=1", "score not saved");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(error.Drain(), "");
  log.ReleaseStandardError();
  log.Stop(5000);
  const std::string out = error.Drain();
  EXPECT_NE(out.find("] node=1 start\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] node=1 problem: score not saved\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("thkestrv: score"), std::string::npos) << out;
}

// Nobody reads standard error: the writer is stuck in a write, yet the
// door's calls return at once and stopping gives up after the time it is
// told (a hang here is the failure).
TEST(VisitLog, AStuckStandardErrorHoldsNothingUp) {
  ErrorPipe error;
  fcntl(error.WriteEnd(), F_SETPIPE_SZ, 4096);
  // The writer may outlive the test in its write: its descriptor stays open.
  const int stuck = dup(error.WriteEnd());
  VirtualClock clock;
  auto log = std::make_unique<VisitLog>(VisitLog::Kind::StandardError, "", clock, stuck);
  for (int i = 0; i < 200; ++i) log->Log(std::string(900, 'x'));
  log->Stop(200);
  log.reset();
  EXPECT_FALSE(error.Drain().empty());
  error.CloseReadEnd();  // the stuck write fails and the writer ends
}

}  // namespace
}  // namespace pc
