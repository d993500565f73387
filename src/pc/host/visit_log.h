#pragma once
// What the machine tells the sysop in writing: the visit log (THKESTRV_LOG:
// a file many nodes append to, standard error, or syslog) and the
// diagnostics on standard error. Each line is handed over whole in one
// write, so lines of several doors never mix. The host's event loop does the
// writing, and never waits in a write: standard error is written through a
// description of the log's own that does not block (a socket with sends
// that do not wait), what it cannot take yet waits for it to drain, so a
// slow or broken log or a standard error nobody reads never holds up or
// fails a visit. The log's first failure is told once on standard error,
// and the visit goes on without it. (Syslog is the C library's, which may
// wait on a stuck system logger.)
//
// Standard error is shared with the local console: while a terminal console
// draws on it, its lines are held and printed once the terminal is back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/event_loop.h"
#include "pc/chips/clock.h"

namespace pc {

// ISO 8601 with the zone: 2026-12-22T02:12:00+01:00, or Z for UTC. out gets
// a terminating zero.
void FormatIsoTime(const DateTime& t, long zoneSeconds, bool utc, char out[32]);
// The wall time now: the host's local time with its zone, or a virtual
// clock's time as UTC.
void WallTimeNow(Clock& clock, char out[32]);
// The time now in UTC with milliseconds, 2026-12-22T01:12:00.250Z, whatever
// the host's zone (a virtual clock's time is taken as UTC).
void UtcTimeNow(Clock& clock, char out[32]);

class VisitLog {
 public:
  enum class Kind : uint8_t { None, File, StandardError, Syslog };

  // THKESTRV_LOG: a path, "stderr" or "syslog"; unset or empty is None.
  static Kind ParseSetting(std::string_view value, std::string& path);

  // stderrFd -1: standard error is the caller's line and gets nothing. The
  // writing is done on loop, which must outlive Stop; without one the log
  // keeps a loop of its own.
  VisitLog(Kind kind, std::string path, Clock& clock, int stderrFd,
           host::EventLoop* loop = nullptr);
  ~VisitLog();
  VisitLog(const VisitLog&) = delete;
  VisitLog& operator=(const VisitLog&) = delete;

  Kind kind() const { return kind_; }

  // A line of the log, without its time and program (the log adds those).
  void Log(std::string_view body);
  // The end line: once it is handed over, a signal that ends the program
  // writes no second one (see last_line.h).
  void LogEnd(std::string_view body);

  // The process's own log (one per program; tests build many): a signal
  // that ends the program writes its end line here. SetEndHead gives it the
  // line's start, as LogEnd's would have it.
  void ArmLastLine();
  void SetEndHead(std::string_view head, int64_t startedAt);
  // A diagnostic: "thkestrv: text" on standard error and "HEAD problem:
  // text" in the log. Neither call waits on the log: a line that finds the
  // queue full is dropped, and the count is told.
  void Tell(std::string_view head, std::string_view text);

  void HoldStandardError();
  void ReleaseStandardError();

  // Waits at most waitMs for the lines in flight to be written; what is
  // still waiting then is dropped.
  void Stop(uint32_t waitMs);

  static constexpr std::size_t LineBytes = 1024;
  static constexpr std::size_t QueueLines = 32;
  // What standard error may owe before more is dropped.
  static constexpr std::size_t StandardErrorBytes = 64 * 1024;

 private:
  struct Shared;
  void Queue(uint8_t destinations, std::string_view head, std::string_view text);

  Kind kind_;
  Clock& clock_;
  std::unique_ptr<host::EventLoop> ownLoop_;
  host::EventLoop& loop_;
  std::unique_ptr<Shared> shared_;
  bool stopped_ = false;
  bool armed_ = false;
};

}  // namespace pc
