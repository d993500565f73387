#include "pc/lines/tty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include "common/safe_text.h"
#include "host/system_calls.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/lines/line_settings.h"

namespace pc {

namespace sys = host::sys;

namespace {

struct Speed {
  uint32_t bps;
  speed_t code;
};
constexpr Speed Speeds[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                            {150, B150},      {200, B200},     {300, B300},     {600, B600},
                            {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                            {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                            {115200, B115200}};

// The standard rate nearest the one the divisor gives.
speed_t SpeedCode(uint32_t bps) {
  const Speed* best = &Speeds[0];
  for (const Speed& s : Speeds) {
    uint32_t d = s.bps > bps ? s.bps - bps : bps - s.bps;
    uint32_t bestD = best->bps > bps ? best->bps - bps : bps - best->bps;
    if (d < bestD) best = &s;
  }
  return best->code;
}

tcflag_t SizeFlag(uint8_t dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

tcflag_t ParityFlags(char parity) {
  switch (parity) {
    case 'E':
      return PARENB;
    case 'O':
      return PARENB | PARODD;
    case 'M':
      return PARENB | CMSPAR | PARODD;  // stick parity, always 1
    case 'S':
      return PARENB | CMSPAR;  // stick parity, always 0
    default:
      return 0;
  }
}

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The room one byte from the door may need: three escape characters the
// virtual modem held, let go with it, each in the caller's character set.
constexpr std::size_t TransmitRoom = 4 * CharsetFilter::MaxOut;

}  // namespace

void SetTermiosFormat(termios& t, const LineFormat& format) {
  if (format.bitsPerSecond == 0) return;  // divisor 0: the UART sends nothing
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_cflag |= SizeFlag(format.dataBits) | ParityFlags(format.parity);
  if (format.stopBits >= 2) t.c_cflag |= CSTOPB;
  speed_t speed = SpeedCode(format.bitsPerSecond);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
}

TtyLine::TtyLine(int port, std::string path, Clock& clock, Activity& activity, bool direct)
    : port_(port),
      path_(std::move(path)),
      direct_(direct),
      clock_(clock),
      loop_(clock.HostLoop()),
      wake_(loop_, *this),
      feed_(activity, wake_, false),
      lookAgain_(clock, loop_, *this) {
  if (TerminationFd() >= 0) terminationFd_ = sys::Control(TerminationFd(), F_DUPFD_CLOEXEC, 0);
}

TtyLine::~TtyLine() {
  loop_.Call([this] {
    lookAgain_.Cancel();
    loop_.Forget(this);
  });
  if (terminationFd_ >= 0) sys::Close(terminationFd_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  // What the door wrote last still goes out, within a bound (a device that
  // stopped taking bytes must not hold the program); DTR stays as the door
  // left it.
  for (int i = 0; i < 40 && !out_.Empty() && !deviceGone_; ++i) {
    WriteSomeLocked();
    pollfd p{fd_, POLLOUT, 0};
    if (!out_.Empty()) sys::Poll(&p, 1, 50);
  }
  sys::Close(fd_);
}

bool TtyLine::Open(std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (EnsureOpenLocked()) return true;
  int e = errno;
  std::string why =
      e == EWOULDBLOCK || e == EBUSY ? "it is in use by another program" : ErrnoText(e);
  error = LineErrorPrefix(port_) + "cannot open " + common::SafeText(path_, 120) + ": " + why;
  return false;
}

bool TtyLine::OpenNow(std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lazy_ = false;
    openFailed_ = false;  // a failure at first use is tried once more, and told
  }
  return Open(error);
}

// Opens the device on first need; errno tells why when it fails.
bool TtyLine::EnsureOpenLocked() {
  if (fd_ >= 0) return true;
  if (openFailed_ || ended_) return false;
  int fd = sys::Open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int e = errno;
  if (fd >= 0 && !sys::IsTerminal(fd)) {
    e = ENOTTY;
  } else if (fd >= 0 && (sys::LockWhole(fd, LOCK_EX | LOCK_NB) != 0 ||
                         sys::DeviceControl(fd, TIOCEXCL, nullptr) != 0)) {
    e = errno;
  } else if (fd >= 0) {
    termios t{};
    sys::GetTerminal(fd, t);
    cfmakeraw(&t);
    // The modem's carrier is ours to watch, not the kernel's; and closing
    // must not drop DTR, which the door leaves up for the host.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    sys::SetTerminal(fd, TCSANOW, t);
    fd_ = fd;
    int bits = 0;
    modemLines_ = !direct_ && sys::DeviceControl(fd_, TIOCMGET, &bits) == 0;
    if (haveFormat_) ApplyFormatLocked();
    ApplyOutputsLocked();
    wake_.Wake();  // the loop starts watching it
    return true;
  }
  if (fd >= 0) sys::Close(fd);
  openFailed_ = true;
  errno = e;
  if (lazy_) {
    std::string line =
        LineErrorPrefix(port_) + "cannot open " + common::SafeText(path_, 120) + ": " +
        (e == EWOULDBLOCK || e == EBUSY ? "it is in use by another program" : ErrnoText(e)) + "\n";
    // Not when standard error is the caller's own line (a stdio host).
    struct stat err {
    }, out{};
    bool shared = sys::Stat(STDERR_FILENO, err) == 0 && sys::Stat(STDOUT_FILENO, out) == 0 &&
                  err.st_dev == out.st_dev && err.st_ino == out.st_ino &&
                  !sys::IsTerminal(STDERR_FILENO);
    if (!shared) {
      [[maybe_unused]] ssize_t n = sys::Write(STDERR_FILENO, line.data(), line.size());
    }
  }
  return false;
}

void TtyLine::ApplyFormatLocked() {
  termios t{};
  if (sys::GetTerminal(fd_, t) != 0) return;
  SetTermiosFormat(t, format_);
  sys::SetTerminal(fd_, TCSANOW, t);
}

void TtyLine::ApplyOutputsLocked() {
  if (!modemLines_) return;
  int set = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
  int clear = (dtr_ ? 0 : TIOCM_DTR) | (rts_ ? 0 : TIOCM_RTS);
  if (set) sys::DeviceControl(fd_, TIOCMBIS, &set);
  if (clear) sys::DeviceControl(fd_, TIOCMBIC, &clear);
}

ModemInputs TtyLine::ReadInputsLocked() {
  // No device, or none any more: no carrier, and nothing to wait for either.
  if (terminated_ || deviceGone_ || ended_ || fd_ < 0) return ModemInputs{.dsr = false};
  if (!modemLines_) return ModemInputs{.dcd = true};
  int bits = 0;
  if (sys::DeviceControl(fd_, TIOCMGET, &bits) != 0) return ModemInputs{.cts = false, .dsr = false};
  return ModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RI) != 0,
                     (bits & TIOCM_CD) != 0};
}

// ---- the UART's side

void TtyLine::Attach(LineSink* sink) {
  feed_.Attach(sink, [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return ReadInputsLocked();
  });
}

bool TtyLine::Transmit(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!EnsureOpenLocked() || deviceGone_) return true;  // no device: the byte goes nowhere
  if (out_.Free() < TransmitRoom) {
    txBlocked_ = true;
    return false;
  }
  bool wasEmpty = out_.Empty();
  if (modemLines_) {
    QueueLocked(byte);
  } else {
    uint64_t deadlineBefore = modem_.NextDeadline();
    VirtualModem::Output out = modem_.FromDte(byte, clock_.Micros());
    ApplyLocked(out);
    if (out.dteCount > 0 || out.hangUp || modem_.NextDeadline() != deadlineBefore) wake_.Wake();
    if (ended_) return true;
  }
  if (wasEmpty && !out_.Empty()) WriteSomeLocked();
  if (!out_.Empty()) wake_.Wake();
  return true;
}

void TtyLine::QueueLocked(uint8_t byte) {
  uint8_t chars[CharsetFilter::MaxOut];
  std::size_t count =
      charset_ == Charset::Utf8 ? CharsetFilter::ToCaller(byte, chars) : (chars[0] = byte, 1);
  out_.Push(chars, count);
}

// What the virtual modem made of a step: data for the caller, answers for
// the door, or the end of the line. Ended, the device is let go by the I/O
// thread, so whoever is at the far end sees the line close.
void TtyLine::ApplyLocked(const VirtualModem::Output& out) {
  for (std::size_t i = 0; i < out.lineCount; ++i) QueueLocked(out.toLine[i]);
  dtePending_.Push(out.toDte.data(), out.dteCount);
  if (out.hangUp && !ended_) {
    ended_ = true;
    out_.Clear();
    wake_.Wake();
  }
}

void TtyLine::SetModemOutputs(bool dtr, bool rts) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool rtsRose = rts && !rts_;
  bool dtrDropped = dtrWasOn_ && dtr_ && !dtr;
  dtr_ = dtr;
  rts_ = rts;
  if (dtr) dtrWasOn_ = true;
  if ((dtr || rts) && !EnsureOpenLocked()) return;
  if (fd_ < 0) return;
  if (!modemLines_ && dtrDropped) ApplyLocked(modem_.DtrDropped());
  ApplyOutputsLocked();
  if (rtsRose) wake_.Wake();
}

void TtyLine::ReceiveRoomChanged() { feed_.RoomChanged(); }

void TtyLine::SetCallerCharset(Charset charset) {
  std::lock_guard<std::mutex> lock(mutex_);
  charset_ = charset == Charset::Utf8 ? Charset::Utf8 : Charset::Cp437;  // no telnet to ask
}

void TtyLine::SetFormat(const LineFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  format_ = format;
  haveFormat_ = true;
  if (fd_ >= 0) ApplyFormatLocked();
}

void TtyLine::WriteSomeLocked() {
  while (!out_.Empty()) {
    std::size_t n;
    const uint8_t* run = out_.FrontRun(n);
    ssize_t sent = sys::Write(fd_, run, n);
    if (sent <= 0) {
      // A device that fails outright is not going to take these bytes.
      if (sent < 0 && !Transient(errno)) out_.Clear();
      return;
    }
    out_.Drop(static_cast<std::size_t>(sent));
  }
}

// ---- the loop's thread

void TtyLine::Ready(int fd, uint32_t events) {
  if (fd == terminationFd_) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;  // reported as carrier loss, so the door ends its visit
  } else if (events & (EPOLLERR | EPOLLHUP)) {
    // The device went away (unplugged, the far end of a pty closed).
    std::lock_guard<std::mutex> lock(mutex_);
    deviceGone_ = true;
    out_.Clear();
  } else if (events & EPOLLIN) {
    bool utf8;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      utf8 = charset_ == Charset::Utf8;
    }
    uint8_t buf[InCapacity];
    ssize_t got = sys::Read(fd, buf, received_.Free());
    if (got > 0) {
      std::size_t count = static_cast<std::size_t>(got);
      received_.Push(buf, callerInput_.Filter(buf, count, utf8, clock_.Micros()));
    }
  }
  if (fd != terminationFd_ && (events & EPOLLOUT)) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteSomeLocked();
  }
  Turn();
}

// One look at everything: the modem's time, the inputs, what the UART is
// owed, and then what to wait for next.
void TtyLine::Turn() {
  lookAgain_.Fired(clock_.Micros());
  bool read, write, ready = false, pollLines;
  uint64_t due = 0;
  ModemInputs inputs;
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ && fd_ >= 0) {
      Watch(-1, 0);
      sys::Close(fd_);  // the far end sees the line close
      fd_ = -1;
    }
    if (!modemLines_) {
      uint64_t now = clock_.Micros();
      due = modem_.NextDeadline();
      if (due != 0 && due <= now) ApplyLocked(modem_.Tick(now));
      due = modem_.NextDeadline();
      while (!dtePending_.Empty() && answers_.Free() > 0) {
        std::size_t n;
        const uint8_t* run = dtePending_.FrontRun(n);
        dtePending_.Drop(answers_.Push(run, n));
      }
    }
    fd = deviceGone_ ? -1 : fd_;
    pollLines = modemLines_ && !deviceGone_ && fd_ >= 0;
    inputs = ReadInputsLocked();
    // Not while the virtual modem holds a whole escape or takes commands.
    read = rts_ && !terminated_ && (modemLines_ || modem_.RemoteDataFlows());
    write = !out_.Empty();
    if (txBlocked_ && out_.Free() >= TransmitRoom) {
      txBlocked_ = false;
      ready = true;
    }
  }
  feed_.Pass(inputs, ready, answers_, received_);
  read = read && received_.Free() > 0;  // known only after delivery
  Watch(fd, (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u));
  if (!watchingTermination_ && terminationFd_ >= 0)
    watchingTermination_ = loop_.Watch(terminationFd_, EPOLLIN, this);
  // Modem lines change without telling: look at them a few times a tick.
  uint64_t at = pollLines ? clock_.Micros() + ModemPollMillis * 1000 : 0;
  if (due != 0 && (at == 0 || due < at)) at = due;
  lookAgain_.At(at);
}

// fd -1: none. A device watched for nothing still reports its end.
void TtyLine::Watch(int fd, uint32_t events) {
  if (fd != watchedFd_) {
    if (watchedFd_ >= 0) loop_.Unwatch(watchedFd_);
    watchedFd_ = -1;
    if (fd >= 0 && loop_.Watch(fd, events, this)) {
      watchedFd_ = fd;
      watchedEvents_ = events;
    }
    return;
  }
  if (fd >= 0 && events != watchedEvents_ && loop_.Change(fd, events)) watchedEvents_ = events;
}

}  // namespace pc
