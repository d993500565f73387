/*
 * Builds the log line of a visit that a signal cuts short, and sends it to a file, standard error
 * or the syslog socket. Arm fixes the destination and SetHead publishes the prepared text;
 * WriteFromHandler writes nothing until both have been called, then adds the current time, the
 * minutes and the signal. One atomic state decides whether the orderly line or the handler's goes
 * out. Path, heads and line sit in static or stack memory, so building the line needs no heap.
 */
#include "pc/host/last_line.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/link_rule.h"
#include "host/system_calls.h"
#include "pc/host/signals.h"

namespace pc::last_line {

namespace sys = host::sys;

namespace {

constexpr std::size_t HeadBytes = 1024;
// O_APPEND puts the line after whatever others have written by then; O_NONBLOCK makes opening a
// FIFO with no reader fail instead of holding the handler up.
constexpr int LogFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// How long a handler gives the log to hand over an end line it holds.
constexpr int DeliveryWaitSteps = 100;
// 100 steps of 5 ms: about half a second at the longest.
constexpr long DeliveryStepNs = 5'000'000;

// Moves forward only: Open to Queued when the orderly line is claimed, Queued to Done when it is
// delivered, and Open or Queued to Done when a handler takes over. Nothing leaves Done.
enum State : int { Open, Queued, Done };

struct Head {
  char text[HeadBytes] = {};
  std::size_t length = 0;
  int64_t startedAt = 0;
  long zoneSeconds = 0;
};

// Written before armed is set, and only read after.
Destination destination = Destination::None;
char logPath[PATH_MAX] = {};
int errorFd = -1;
int processId = 0;
std::atomic<bool> armed{false};

// Two heads: the main flow fills the one the handler is not told of, then
// tells it.
Head heads[2];
// -1 until the first SetHead: a handler then has no text and writes nothing.
std::atomic<int> currentHead{-1};
std::atomic<int> state{Open};

// A line built in a fixed buffer, with no allocation and no locale.
class Line {
 public:
  // Text beyond the room left is cut off, not an error.
  void Add(std::string_view text) {
    const std::size_t n =
        text.size() < sizeof data_ - length_ ? text.size() : sizeof data_ - length_;
    std::memcpy(data_ + length_, text.data(), n);
    length_ += n;
  }
  void Add(char c) { Add(std::string_view(&c, 1)); }
  // Digits are made last first, padded with zeros to width, then added in reverse: 7 at width 2
  // gives 07. The sign is not counted in width, which must stay within the 24 digits.
  void Number(int64_t value, int width = 0) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // The lowest int64_t cannot be negated directly, so one is added before and given back
    // unsigned: -5 becomes 4, then 5.
    uint64_t v = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < width) digits[n++] = '0';
    if (negative) Add('-');
    while (n > 0) Add(digits[--n]);
  }
  const char* Data() const { return data_; }
  std::size_t Length() const { return length_; }

 private:
  // A full head still leaves 256 bytes for the time, process id, minutes and signal around it.
  char data_[HeadBytes + 256];
  std::size_t length_ = 0;
};

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// Days since 1970-01-01 to the date (the proleptic Gregorian calendar).
Civil CivilOf(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division rounds toward zero, so a time before 1970 borrows a day: -1 becomes day -1, second
  // 86399, which is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts from 0000-03-01, so that a leap day comes last in its year. Second 0 is then day
  // 719468: era 4, day 135080 of it, year 369 of the era, day 306 of that year.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March, each five of them taking 153 days. Day 306 gives mp 10, day 1:
  // January, which belongs to the next calendar year, so 369 + 1600 + 1 = 1970.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  Civil c{};
  c.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

void AddIsoTime(Line& line, int64_t seconds, long zoneSeconds) {
  const Civil c = CivilOf(seconds + zoneSeconds);
  line.Number(c.year, 4);
  line.Add('-');
  line.Number(c.month, 2);
  line.Add('-');
  line.Number(c.day, 2);
  line.Add('T');
  line.Number(c.hour, 2);
  line.Add(':');
  line.Number(c.minute, 2);
  line.Add(':');
  line.Number(c.second, 2);
  // The sign is written apart from the digits: -12600 gives -03:30.
  const long zone = zoneSeconds < 0 ? -zoneSeconds : zoneSeconds;
  line.Add(zoneSeconds < 0 ? '-' : '+');
  line.Number(zone / 3600 % 24, 2);
  line.Add(':');
  line.Number(zone / 60 % 60, 2);
}

// The time as syslog's own lines start: "Dec 22 02:12:00".
void AddSyslogTime(Line& line, int64_t seconds, long zoneSeconds) {
  static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Civil c = CivilOf(seconds + zoneSeconds);
  line.Add(Months[c.month - 1]);
  line.Add(c.day < 10 ? "  " : " ");
  line.Number(c.day);
  line.Add(' ');
  line.Number(c.hour, 2);
  line.Add(':');
  line.Number(c.minute, 2);
  line.Add(':');
  line.Number(c.second, 2);
}

// localtime_r is not async-signal-safe, so SetHead asks for the offset beforehand and the handler
// uses the stored one. 0, UTC, when it fails.
long ZoneNow() {
  const time_t now = time(nullptr);
  struct tm local {};
  return localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

// Goes on after a partial write; an error ends it with the rest unwritten.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = sys::Write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void SendToSyslog(const Line& line) {
  const int fd = sys::Socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, "/dev/log", sizeof "/dev/log");
  sys::SendTo(fd, line.Data(), line.Length(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
              sizeof address);
  sys::Close(fd);
}

}  // namespace

void FormatEpochTime(int64_t seconds, long zoneSeconds, char out[32]) {
  Line line;
  AddIsoTime(line, seconds, zoneSeconds);
  std::memcpy(out, line.Data(), line.Length());
  out[line.Length()] = '\0';
}

void Arm(Destination to, std::string_view path, int stderrFd) {
  // Once armed, the fields stay as they are, since a handler may be reading them. None leaves
  // armed false, so a later call can still set a destination.
  if (armed.load()) return;
  destination = to;
  const std::size_t n = path.size() < sizeof logPath - 1 ? path.size() : sizeof logPath - 1;
  std::memcpy(logPath, path.data(), n);
  logPath[n] = '\0';
  errorFd = stderrFd;
  processId = static_cast<int>(sys::ProcessId());
  armed.store(to != Destination::None);
}

void SetHead(std::string_view text, int64_t startedAt) {
  // -1 and 1 lead to 0, and 0 to 1, so a signal during the copy still finds the former head whole.
  const int next = currentHead.load() == 0 ? 1 : 0;
  Head& head = heads[next];
  head.length = text.size() < HeadBytes ? text.size() : HeadBytes;
  std::memcpy(head.text, text.data(), head.length);
  head.startedAt = startedAt;
  head.zoneSeconds = ZoneNow();
  currentHead.store(next);
}

bool ClaimForQueue() {
  // A failed exchange puts the state it found in expected, so claiming again while Queued succeeds
  // too; Done alone gives false.
  int expected = Open;
  return state.compare_exchange_strong(expected, Queued) || expected == Queued;
}

void Delivered() {
  int expected = Queued;
  state.compare_exchange_strong(expected, Done);
}

void WriteFromHandler(int signal) {
  if (!armed.load()) return;
  const int saved = errno;
  int expected = Open;
  // Taken before anything is written, so a second signal that interrupts this handler finds Done
  // and returns.
  if (!state.compare_exchange_strong(expected, Done)) {
    if (expected != Queued) return;
    for (int i = 0; i < DeliveryWaitSteps && state.load() == Queued; ++i) {
      sys::Sleep(timespec{0, DeliveryStepNs});
    }
    // A log stuck in its write will not get the line out before the end.
    expected = Queued;
    // Fails when the loop delivered after the last look; the orderly line then stands.
    if (!state.compare_exchange_strong(expected, Done)) return;
  }
  const int which = currentHead.load();
  if (which < 0) return;
  const Head& head = heads[which];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  Line line;
  if (destination == Destination::Syslog) {
    line.Add("<14>");
    AddSyslogTime(line, now.tv_sec, head.zoneSeconds);
    line.Add(' ');
  } else {
    AddIsoTime(line, now.tv_sec, head.zoneSeconds);
    line.Add(' ');
  }
  line.Add("thkestrv[");
  line.Number(processId);
  line.Add(destination == Destination::Syslog ? "]: " : "] ");
  line.Add(std::string_view(head.text, head.length));
  line.Add(" minutes=");
  // Whole minutes: 119 seconds give 1. A clock set back to before the start gives 0, not a
  // negative number.
  line.Number(now.tv_sec > head.startedAt ? (now.tv_sec - head.startedAt) / 60 : 0);
  line.Add(" ended=signal signal=");
  if (const char* name = SignalName(signal)) {
    line.Add(name);
  } else {
    line.Number(signal);
  }
  // A datagram ends its own message; the other destinations need the newline.
  if (destination != Destination::Syslog) line.Add('\n');
  switch (destination) {
    case Destination::None:
      break;
    case Destination::File: {
      const char* refused = nullptr;
      char link[PATH_MAX];
      const int fd = host::OpenForWriting(logPath, LogFlags, 0644, refused, link);
      if (fd >= 0) {
        WriteAll(fd, line.Data(), line.Length());
        sys::Close(fd);
      }
      break;
    }
    case Destination::StandardError:
      if (errorFd >= 0) WriteAll(errorFd, line.Data(), line.Length());
      break;
    case Destination::Syslog:
      SendToSyslog(line);
      break;
  }
  errno = saved;
}

}  // namespace pc::last_line
