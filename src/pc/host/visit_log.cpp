/*
 * Turns log lines and diagnostics into whole lines in a file, on standard error or in syslog,
 * while the caller waits for no write. Log, LogEnd and Tell pass through Queue, which stamps the
 * time, copies the text into a fixed ring under Shared's mutex and pokes the event loop. On the
 * loop's thread Drain takes entries out one at a time, and Deliver sends them on through
 * AppendToLog and TellHuman. Lines for standard error wait in a second array while a console holds
 * it. Stop waits for a bounded time, refuses further lines, then closes the outputs on the loop.
 */
#include "pc/host/visit_log.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "host/link_rule.h"
#include "host/outlet.h"
#include "host/system_calls.h"
#include "pc/host/last_line.h"

namespace pc {

namespace {

// Where a queued line goes.
constexpr uint8_t ToLog = 1, ToStandardError = 2, Problem = 4, ProbeLog = 8, EndLine = 16;
constexpr std::size_t TimeBytes = 32;
// The 64 spare bytes hold what AppendToLog puts around the text: a 25-byte time with zone, 10
// bytes of " thkestrv[", the process number, "] " and at most 10 bytes of " problem: ". With a
// seven-digit number that is 25 + 10 + 7 + 2 + 10 = 54, so a full 1024-byte entry still fits with
// its newline.
constexpr std::size_t MaxLine = 64 + VisitLog::LineBytes;  // time, program, "problem: ", text
// O_APPEND puts each write at the file's current end, so nodes sharing the log do not overwrite
// one another. O_NONBLOCK keeps the open from waiting when the path is a pipe without a reader.
constexpr int LogFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr mode_t LogMode = 0644;

// A fixed-size copy of one line, so the caller's views may end as soon as Queue returns. A "to" of
// 0 marks an entry that was not filled.
struct Entry {
  uint8_t to = 0;
  std::array<char, TimeBytes> time{};
  std::size_t headLength = 0;  // the text starts with the log's head of this length
  std::array<char, VisitLog::LineBytes> text{};
  std::size_t length = 0;
};

struct Bytes {
  std::array<char, MaxLine> data{};
  std::size_t length = 0;
};

// The whole line in one write; a short write of a regular file is a full disk.
int WriteWhole(int fd, const char* data, std::size_t size) {
  // Returns 0 or an errno value. After a short write the rest is tried again, so a full disk shows
  // as the next call's error or as a write of 0 bytes, which sets no errno and is named ENOSPC
  // here.
  while (size > 0) {
    ssize_t n = host::sys::Write(fd, data, size);
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

last_line::Destination LastLineDestination(VisitLog::Kind kind) {
  switch (kind) {
    case VisitLog::Kind::None:
      break;
    case VisitLog::Kind::File:
      return last_line::Destination::File;
    case VisitLog::Kind::StandardError:
      return last_line::Destination::StandardError;
    case VisitLog::Kind::Syslog:
      return last_line::Destination::Syslog;
  }
  return last_line::Destination::None;
}

}  // namespace

void FormatIsoTime(const DateTime& t, long zoneSeconds, bool utc, char out[32]) {
  // A four-digit year makes n 19, so 13 bytes are left; a zone such as +05:30 needs 6 and its
  // terminator.
  int n =
      std::snprintf(out, 32, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                    unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  const auto left = static_cast<std::size_t>(32 - n);
  if (utc) {
    std::snprintf(out + n, left, "Z");
    return;
  }
  // The sign is printed apart from the size because whole-number division would lose it: -1800
  // seconds is 0 hours and 30 minutes, shown as -00:30.
  const char sign = zoneSeconds < 0 ? '-' : '+';
  // Zones lie within a day of UTC.
  const int minutes =
      static_cast<int>(((zoneSeconds < 0 ? -zoneSeconds : zoneSeconds) / 60) % 1440);
  std::snprintf(out + n, left, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
}

void WallTimeNow(Clock& clock, char out[32]) {
  if (clock.IsVirtual()) {
    FormatIsoTime(clock.Now(), 0, true, out);
    return;
  }
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_gmtoff is the offset in force at this moment, summer time included, in seconds east of UTC.
  FormatIsoTime(DateTimeOf(local), local.tm_gmtoff, false, out);
}

void UtcTimeNow(Clock& clock, char out[32]) {
  DateTime t;
  unsigned millis = 0;
  if (clock.IsVirtual()) {
    t = clock.Now();
    // 25 hundredths become 250 milliseconds, as 250000000 nanoseconds do in the other branch.
    millis = t.hundredths * 10u;
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc {};
    gmtime_r(&now.tv_sec, &utc);
    t = DateTimeOf(utc);
    millis = static_cast<unsigned>(now.tv_nsec / 1000000);
  }
  std::snprintf(out, 32, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
                millis % 1000);
}

// The queue, filled by any thread under the mutex, and what the loop keeps
// of the log and of standard error, which only it writes.
struct VisitLog::Shared final : host::EventLoop::Source {
  // These four are set by the constructor before the first entry is queued and do not change after
  // that, so they are read without the mutex.
  Kind kind = Kind::None;
  std::string path;
  int stderrFd = 2;
  int pid = 0;

  std::mutex mutex;
  std::condition_variable idle;
  std::array<Entry, QueueLines> queue{};
  std::size_t head = 0, count = 0, dropped = 0;
  // count drops before the entry is written, so without this flag Stop could take a line still on
  // its way for a finished one.
  bool busy = false;  // an entry is being delivered
  bool stopping = false;
  bool holding = false;
  std::array<Bytes, QueueLines> held{};
  std::size_t heldCount = 0;
  std::size_t owedBytes = 0;  // what standard error still owes, as the loop last saw it

  // The loop's own.
  bool logFailed = false;
  bool syslogOpen = false;
  std::unique_ptr<host::Outlet> err;  // standard error, never waited for

  void Poked() override { Drain(); }
  void Drain();
  void Settled();
  void Deliver(const Entry& e);
  bool AppendToLog(const Entry& e);
  void TellHuman(std::string_view text);
  int OpenLog();
  void LogFailure(const std::string& why);
  void StandardErrorLine(const char* data, std::size_t size);
  void Close();
};

// The words match exactly, so "STDERR" is taken as a file path. path is filled for File and left
// empty for the other kinds.
VisitLog::Kind VisitLog::ParseSetting(std::string_view value, std::string& path) {
  path.clear();
  if (value.empty()) return Kind::None;
  if (value == "stderr") return Kind::StandardError;
  if (value == "syslog") return Kind::Syslog;
  path = std::string(value);
  return Kind::File;
}

// ownLoop_ has to stay declared before loop_: members are set up in declaration order, and loop_
// refers to it when the caller gave none. Throws std::runtime_error when the log's own loop cannot
// start.
VisitLog::VisitLog(Kind kind, std::string path, Clock& clock, int stderrFd, host::EventLoop* loop)
    : kind_(kind),
      clock_(clock),
      ownLoop_(loop == nullptr ? std::make_unique<host::EventLoop>() : nullptr),
      loop_(loop == nullptr ? *ownLoop_ : *loop),
      shared_(std::make_unique<Shared>()) {
  shared_->kind = kind;
  shared_->path = std::move(path);
  shared_->stderrFd = stderrFd;
  shared_->pid = static_cast<int>(host::sys::ProcessId());
  shared_->err = std::make_unique<host::Outlet>(stderrFd, loop_, StandardErrorBytes);
  // Standard error may catch up long after Drain has run, and this callback is how a waiting Stop
  // learns of it. It carries a bare pointer to Shared, so the outlet must go first; Close sees to
  // that.
  shared_->err->SetDrained([](void* self) { static_cast<Shared*>(self)->Settled(); },
                           shared_.get());
  std::string why;
  if (ownLoop_ && !ownLoop_->Start(why)) throw std::runtime_error(why);
  // A log that cannot be written is told before the visit, not after it.
  if (kind_ == Kind::File) Queue(ProbeLog, {}, {});
}

VisitLog::~VisitLog() { Stop(1000); }

void VisitLog::Log(std::string_view body) {
  if (kind_ != Kind::None) Queue(ToLog, {}, body);
}

// Once armed, the end line has two possible writers, this queue and the signal path in last_line,
// and ClaimForQueue settles which one has it. When the claim is refused, nothing is queued here.
void VisitLog::LogEnd(std::string_view body) {
  if (kind_ == Kind::None) return;
  if (!armed_) {
    Queue(ToLog, {}, body);
  } else if (last_line::ClaimForQueue()) {
    Queue(ToLog | EndLine, {}, body);
  }
}

void VisitLog::ArmLastLine() {
  armed_ = true;
  last_line::Arm(LastLineDestination(kind_), shared_->path, shared_->stderrFd);
}

// Does nothing before ArmLastLine, so a head given too early is lost.
void VisitLog::SetEndHead(std::string_view head, int64_t startedAt) {
  if (armed_) last_line::SetHead(head, startedAt);
}

void VisitLog::Tell(std::string_view head, std::string_view text) {
  // A log on standard error puts the line there already.
  uint8_t to = Problem | ToStandardError;
  // The bits come to 6 with no log, 7 for a file or syslog, and 5 for a log on standard error.
  if (kind_ != Kind::None) to |= ToLog;
  if (kind_ == Kind::StandardError) to &= static_cast<uint8_t>(~ToStandardError);
  Queue(to, head, text);
}

// The time is taken on the caller's thread, so it is that of the event and not of the write. After
// Stop a line is discarded silently; with all 32 slots taken it is counted in dropped, which Drain
// reports.
void VisitLog::Queue(uint8_t to, std::string_view head, std::string_view text) {
  char time[TimeBytes];
  WallTimeNow(clock_, time);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->stopping) return;
  if (shared_->count == QueueLines) {
    ++shared_->dropped;
    return;
  }
  // With head 30 and count 5 the next free slot is 35 % 32 = 3.
  Entry& e = shared_->queue[(shared_->head + shared_->count) % QueueLines];
  e.to = to;
  std::memcpy(e.time.data(), time, TimeBytes);
  // The head may take half the entry at most: one of 600 bytes is cut to 512, which leaves 512 for
  // the text. Longer text is cut without a mark.
  e.headLength = std::min(head.size(), LineBytes / 2);
  head.copy(e.text.data(), e.headLength);
  e.length = e.headLength + text.copy(e.text.data() + e.headLength, LineBytes - e.headLength);
  ++shared_->count;
  loop_.Poke(shared_.get());
}

// Affects lines that reach StandardErrorLine from now on; bytes already given to the outlet are
// not called back.
void VisitLog::HoldStandardError() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->holding = true;
}

void VisitLog::ReleaseStandardError() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->holding = false;
  }
  // Held lines are moved by Drain alone, so without this poke they would sit until another line
  // was queued.
  loop_.Poke(shared_.get());
}

// Holding is lifted first, since held lines would otherwise keep heldCount above 0 and use up the
// whole wait. A second call returns at once, so the destructor may follow an explicit Stop.
void VisitLog::Stop(uint32_t waitMs) {
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->holding = false;
  }
  loop_.Poke(shared_.get());
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->idle.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
      return shared_->count == 0 && shared_->heldCount == 0 && !shared_->busy &&
             shared_->owedBytes == 0;
    });
    shared_->stopping = true;
  }
  // The syslog state and the outlet belong to the loop's thread, so they are closed there. The
  // log's own loop must still run for that, which is why it is stopped last.
  loop_.Call([this] {
    loop_.Forget(shared_.get());
    shared_->Close();
  });
  if (ownLoop_) ownLoop_->Stop();
}

// ---- the loop's thread

void VisitLog::Shared::Close() {
  if (syslogOpen) closelog();
  syslogOpen = false;
  err.reset();
}

// Every queued line, and what was held for the terminal once it is back.
void VisitLog::Shared::Drain() {
  // An entry is copied out under the mutex and written with the mutex free, so callers of Queue do
  // not wait behind a slow disk. StandardErrorLine also locks this mutex, which one thread cannot
  // lock twice.
  for (;;) {
    Entry e;
    std::size_t lost;
    std::array<Bytes, QueueLines> released;
    std::size_t releasedCount = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Held lines left the queue earlier than the entry taken below, so they are written before
      // it.
      if (!holding && heldCount > 0) {
        released = held;
        releasedCount = heldCount;
        heldCount = 0;
      }
      if (releasedCount == 0 && count == 0) break;
      // Reading and clearing the count under one lock means a drop is reported once, even if more
      // lines are lost meanwhile.
      lost = dropped;
      dropped = 0;
      if (count > 0) {
        e = queue[head];
        head = (head + 1) % QueueLines;
        --count;
        busy = true;
      }
    }
    for (std::size_t i = 0; i < releasedCount; ++i)
      err->Write(released[i].data.data(), released[i].length);
    if (lost > 0) {
      char note[64];
      int n = std::snprintf(note, sizeof note, "%zu log lines dropped (the log fell behind)", lost);
      TellHuman({note, static_cast<std::size_t>(n)});
    }
    // A round that found held lines but an empty queue leaves e with no destination.
    if (e.to != 0) Deliver(e);
    std::lock_guard<std::mutex> lock(mutex);
    busy = false;
  }
  Settled();
}

// Stop waits for this: nothing queued, held or owed to standard error.
void VisitLog::Shared::Settled() {
  std::lock_guard<std::mutex> lock(mutex);
  // After Close there is no outlet, and nothing counts as owed.
  owedBytes = err ? err->Owed() : 0;
  if (count == 0 && heldCount == 0 && !busy && owedBytes == 0) idle.notify_all();
}

void VisitLog::Shared::Deliver(const Entry& e) {
  const std::string_view text(e.text.data() + e.headLength, e.length - e.headLength);
  if (e.to & ProbeLog) {
    int fd = OpenLog();
    if (fd >= 0) host::sys::Close(fd);
  }
  const bool logged = (e.to & ToLog) && AppendToLog(e);
  if (e.to & EndLine) last_line::Delivered();
  // A problem the log could not take still reaches standard error.
  if ((e.to & ToStandardError) || ((e.to & Problem) && (e.to & ToLog) && !logged)) {
    // Both reasons lead to this one call, so a problem bound for a file and standard error is told
    // once even when the file failed. The head is left out here.
    TellHuman(text);
  }
}

// Tells Deliver whether the log took the line. For syslog and standard error true means handed
// over: syslog() reports no result, and a held or dropped line is not told apart.
bool VisitLog::Shared::AppendToLog(const Entry& e) {
  // HEAD problem: TEXT, or the line as it came.
  const std::string_view head(e.text.data(), e.headLength);
  const std::string_view text(e.text.data() + e.headLength, e.length - e.headLength);
  const char* problem = (e.to & Problem) ? (head.empty() ? "problem: " : " problem: ") : "";
  if (kind == Kind::Syslog) {
    if (!syslogOpen) {
      openlog("thkestrv", LOG_PID | LOG_NDELAY, LOG_USER);
      syslogOpen = true;
    }
    // head and text carry no terminating zero, so their lengths are passed along. As arguments, a
    // percent sign in them is not read as a format.
    syslog((e.to & Problem) ? LOG_WARNING : LOG_INFO, "%.*s%s%.*s", static_cast<int>(head.size()),
           head.data(), problem, static_cast<int>(text.size()), text.data());
    return true;
  }
  Bytes line;
  int n = std::snprintf(line.data.data(), line.data.size(), "%s thkestrv[%d] %.*s%s%.*s",
                        e.time.data(), pid, static_cast<int>(head.size()), head.data(), problem,
                        static_cast<int>(text.size()), text.data());
  // snprintf returns the length it wanted, not what fitted. Cutting that to 1086 of the 1088 bytes
  // keeps the newline inside the array.
  std::size_t length = std::min(static_cast<std::size_t>(n), line.data.size() - 2);
  line.data[length++] = '\n';
  if (kind == Kind::StandardError) {
    if (stderrFd < 0) return false;
    StandardErrorLine(line.data.data(), length);
    return true;
  }
  // Opened for each line, so a log the sysop rotates is picked up at once.
  int fd = OpenLog();
  if (fd < 0) return false;
  int error = WriteWhole(fd, line.data.data(), length);
  host::sys::Close(fd);
  if (error != 0) {
    LogFailure(std::strerror(error));
    return false;
  }
  logFailed = false;
  return true;
}

// Through a link only where the link is the sysop's: a log in a directory
// others may write could otherwise be turned onto any file the door may write.
int VisitLog::Shared::OpenLog() {
  const char* refused = nullptr;
  char link[PATH_MAX];
  const int fd = host::OpenForWriting(path.c_str(), LogFlags, LogMode, refused, link);
  if (fd >= 0) return fd;
  // refused left null means that the open itself failed and errno has the cause. Otherwise link is
  // the place that was refused, and it is named when it differs from the configured path.
  if (refused == nullptr) {
    LogFailure(std::strerror(errno));
  } else if (path == link) {
    LogFailure(refused);
  } else {
    LogFailure(std::string("leads to ") + link + ", " + refused);
  }
  return -1;
}

// A disk that stays full gives one note, not one for each line. AppendToLog clears the flag when a
// line gets through, so a later failure is told again.
void VisitLog::Shared::LogFailure(const std::string& why) {
  if (logFailed) return;
  logFailed = true;
  char note[LineBytes];
  int n = std::snprintf(note, sizeof note, "visit log %s: %s; the visit goes on without it",
                        path.c_str(), why.c_str());
  TellHuman({note, std::min(static_cast<std::size_t>(n), sizeof note - 1)});
}

void VisitLog::Shared::TellHuman(std::string_view text) {
  Bytes line;
  std::memcpy(line.data.data(), "thkestrv: ", 10);
  // The prefix takes 10 bytes and the newline 1, which leaves 1077 of 1088 for the text.
  const std::size_t n = std::min(text.size(), line.data.size() - 11);
  text.copy(line.data.data() + 10, n);
  line.length = 10 + n;
  line.data[line.length++] = '\n';
  StandardErrorLine(line.data.data(), line.length);
}

void VisitLog::Shared::StandardErrorLine(const char* data, std::size_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stderrFd < 0) return;
    if (holding) {
      // Past 32 held lines the rest are dropped, and dropped does not count them: it covers the
      // queue alone.
      if (heldCount < held.size()) {
        Bytes& b = held[heldCount++];
        std::memcpy(b.data.data(), data, std::min(size, b.data.size()));
        b.length = std::min(size, b.data.size());
      }
      return;
    }
  }
  // Past what standard error may owe, a line is dropped rather than kept.
  err->Write(data, size);
}

}  // namespace pc
