/*
 * Runs one attached monitor over a connected socket. It waits for a first screen, then switches
 * the terminal to raw mode and loops over the keyboard, the socket and a signal pipe. Frames from
 * the door change the session's state in OnFrame, and the loop paints from that state at the end
 * of each pass. Signal handlers for resizing and stopping only set flags and write to the pipe, so
 * the loop does the real work. The reason for leaving is kept in farewell_ and printed after the
 * terminal is restored.
 */
#include "monitor/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/monitor_protocol.h"
#include "common/screen_geometry.h"
#include "monitor/doors.h"
#include "monitor/key_sequences.h"
#include "monitor/painter.h"

namespace monitor_tool {

namespace monitor = common::monitor;

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto NoticeTime = std::chrono::seconds(4);

// What the signal handlers need: the terminal as it was, and a pipe that
// wakes the loop.
termios savedTerminal{};
// Stays false until tcgetattr has succeeded, so PutTerminalBack does not apply the zeroed
// settings.
bool terminalSaved = false;
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0, stopSignal = 0;
constexpr const char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void PutTerminalBack() {
  // The - 1 leaves out the string's closing NUL. Only write and tcsetattr are called here, which
  // may both be used in a signal handler, as OnFatal needs.
  [[maybe_unused]] ssize_t n = write(1, LeaveScreen, sizeof LeaveScreen - 1);
  if (terminalSaved) tcsetattr(0, TCSANOW, &savedTerminal);
}

void OnSignal(int signal) {
  // The interrupted code may be about to look at errno, which the write below can change.
  const int saved = errno;
  if (signal == SIGWINCH) {
    resized = 1;
  } else {
    stopSignal = signal;
  }
  const char b = 1;
  // The pipe does not block. If it is full the byte is lost, but those already in it wake poll
  // just as well.
  [[maybe_unused]] ssize_t n = write(signalPipe[1], &b, 1);
  errno = saved;
}

// Restores the terminal, then raises the same signal with its default action, so the process still
// ends by that signal and its parent sees the true cause.
void OnFatal(int signal) {
  PutTerminalBack();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void InstallHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnSignal;
  for (int s : {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &action, nullptr);
  action.sa_handler = OnFatal;
  action.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// send may take only part of the bytes, so it goes on from where it stopped. False means the
// connection can no longer be written.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void WriteOut(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void TerminalSize(int& rows, int& columns) {
  winsize size{};
  // These defaults stand when the ioctl fails or reports no rows.
  rows = common::ScreenRows, columns = common::ScreenColumns;
  if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
}

// What the door says of itself is made safe before it reaches the notice.
std::string WhoIsOn(const monitor::VisitInfo& visit) {
  std::string who = visit.caller.empty() ? std::string("the door") : Shown(visit.caller, 30);
  if (visit.node != 0) who += " on node " + std::to_string(visit.node);
  return who + " in " + Shown(visit.directory);
}

class Session {
 public:
  explicit Session(int fd) : fd_(fd) {}
  int Run();

 private:
  // Both this and AwaitFirstScreen feed reader_, so a frame split between the two is still put
  // together.
  bool Receive();
  bool AwaitFirstScreen();
  void OnFrame(monitor::Type type, std::string_view payload);
  void Notice(std::string text) {
    painter_.SetNotice(std::move(text));
    noticeUntil_ = SteadyClock::now() + NoticeTime;
  }

  int fd_;
  monitor::FrameReader reader_{"HVSBKXE"};
  Screen screen_;
  Painter painter_;
  monitor::VisitInfo visit_;
  monitor::KeyboardState keyboard_ = monitor::KeyboardState::Free;
  SteadyClock::time_point noticeUntil_{};
  std::string farewell_;
  int code_ = 0;
  bool over_ = false;
};

bool Session::Receive() {
  char buffer[16384];
  // MSG_DONTWAIT keeps a wakeup without data from stalling the loop; EAGAIN then counts as nothing
  // new.
  ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {
    farewell_ = "the door went away";
    code_ = 1;
    return false;
  }
  if (!reader_.Feed(buffer, static_cast<std::size_t>(n))) {
    farewell_ = "the door sent something this program does not understand";
    code_ = 1;
    return false;
  }
  monitor::Type type;
  std::string_view payload;
  while (!over_ && reader_.Next(type, payload)) OnFrame(type, payload);
  // False also after End or Refused, whose farewell_ and code_ OnFrame has already set.
  return !over_;
}

void Session::OnFrame(monitor::Type type, std::string_view payload) {
  switch (type) {
    case monitor::Type::Screen: {
      monitor::ScreenUpdate update;
      if (!monitor::DecodeScreen(payload, update)) return;
      // first counts from 1: an update with first 3 and count 2 skips two rows and replaces rows 3
      // and 4. The other rows keep what earlier frames put there.
      std::memcpy(
          screen_.cells.data() + static_cast<std::size_t>(update.first - 1) * monitor::RowBytes,
          update.rows, static_cast<std::size_t>(update.count) * monitor::RowBytes);
      screen_.cursorX = update.cursorX;
      screen_.cursorY = update.cursorY;
      return;
    }
    case monitor::Type::Visit:
      monitor::DecodeVisit(payload, visit_);
      return;
    case monitor::Type::Beep:
      WriteOut("\a");
      return;
    case monitor::Type::Keyboard: {
      const auto state = payload.empty() ? monitor::KeyboardState::Free
                                         : static_cast<monitor::KeyboardState>(payload[0]);
      // Only the change to Another gives a notice; a repeated frame with the same state does not
      // start its time again.
      if (state == monitor::KeyboardState::Another && keyboard_ != state)
        Notice("Another monitor has the keyboard: what you type here is not sent.");
      keyboard_ = state;
      return;
    }
    case monitor::Type::End: {
      // The low byte comes first: 0x02 0x01 gives 2 + 256 = 258. The casts keep a byte above 127
      // from turning negative.
      const int code = payload.size() >= 2 ? static_cast<uint8_t>(payload[0]) |
                                                 (static_cast<uint8_t>(payload[1]) << 8)
                                           : 0;
      farewell_ = "the door ended with exit code " + std::to_string(code);
      // The door's exit code appears only in the farewell; for the monitor, a door that ended is a
      // normal finish.
      code_ = 0;
      over_ = true;
      return;
    }
    case monitor::Type::Refused:
      farewell_ = "the door refused: " + Shown(payload);
      code_ = 1;
      over_ = true;
      return;
    default:
      return;
  }
}

// Hello, who is on, and the screen come at once on attach; the terminal is
// taken only once they have.
bool Session::AwaitFirstScreen() {
  // One deadline covers the whole wait, so a door that keeps sending other frames cannot stretch
  // it past five seconds.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  bool screen = false;
  while (!screen && !over_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      farewell_ = "the door did not answer";
      return false;
    }
    char buffer[16384];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0 || !reader_.Feed(buffer, static_cast<std::size_t>(n))) {
      if (farewell_.empty()) farewell_ = "the door hung up";
      return false;
    }
    monitor::Type type;
    std::string_view payload;
    // Goes on after the screen has come: frames already in reader_ would not make a later poll
    // wake up.
    while (!over_ && reader_.Next(type, payload)) {
      OnFrame(type, payload);
      screen = screen || type == monitor::Type::Screen;
    }
  }
  return !over_;
}

int Session::Run() {
  if (!isatty(0) || !isatty(1)) {
    std::fprintf(stderr, "thkestrv-monitor: standard input and output must be a terminal\n");
    return 1;
  }
  if (!AwaitFirstScreen()) {
    std::fprintf(stderr, "thkestrv-monitor: %s\n", farewell_.c_str());
    return 1;
  }
  // The pipe must exist before the handlers that write to it, and must not block, or the drain
  // loop below would hang once it is empty.
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  InstallHandlers();
  if (!SendAll(fd_, KeySequenceFrames())) return 1;
  terminalSaved = tcgetattr(0, &savedTerminal) == 0;
  termios raw = savedTerminal;
  // Raw mode also stops the terminal from making signals of keys, so Ctrl-C is read as a byte and
  // goes to the door.
  cfmakeraw(&raw);
  if (terminalSaved) tcsetattr(0, TCSANOW, &raw);
  // Switches to the alternate screen, so what the user had on the terminal comes back on leaving.
  WriteOut("\x1b[?1049h");
  // What to know first comes first: a long directory is cut at the edge.
  Notice("Ctrl-] detaches; your keys go to the door.  Watching " + WhoIsOn(visit_) + ".");
  int rows = common::ScreenRows, columns = common::ScreenColumns;
  TerminalSize(rows, columns);
  // The first pass skips poll, so the screen already received is painted at once. The revents
  // fields are still zero then, and no input is read.
  bool first = true;
  while (!over_) {
    int timeout = -1;
    if (painter_.HasNotice()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(noticeUntil_ - SteadyClock::now());
      // A negative timeout would make poll wait without end, so an overdue notice gives 0. Without
      // a notice, -1 is what is wanted.
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd fds[3] = {{0, POLLIN, 0}, {fd_, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    // An interrupted poll is no error here: the handler has set its flag, which is checked below.
    if (!first && poll(fds, 3, timeout) < 0 && errno != EINTR) break;
    first = false;
    if (fds[2].revents & POLLIN) {
      char drain[16];
      while (read(signalPipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (stopSignal != 0) {
      farewell_ = "stopped by a signal; the visit goes on";
      break;
    }
    if (resized) {
      // Cleared before the size is read, so a resize that comes in between sets it again and is
      // handled on the next pass.
      resized = 0;
      TerminalSize(rows, columns);
      painter_.Invalidate();
    }
    if (fds[0].revents & POLLIN) {
      char keys[256];
      ssize_t n = read(0, keys, sizeof keys);
      if (n <= 0) {
        farewell_ = "the terminal went away; the visit goes on";
        break;
      }
      const std::string_view typed(keys, static_cast<std::size_t>(n));
      const std::size_t detach = typed.find(DetachKey);
      std::string frame;
      // Keys typed before the detach key are still sent, and those after it are dropped. Without a
      // detach key, find gives npos and substr takes the whole read.
      if (detach != 0) monitor::AppendFrame(frame, monitor::Type::Keys, typed.substr(0, detach));
      if (!frame.empty() && !SendAll(fd_, frame)) {
        farewell_ = "the door went away";
        code_ = 1;
        break;
      }
      if (detach != std::string_view::npos) {
        farewell_ = "detached; the visit goes on";
        break;
      }
      // A key press dismisses the notice early, except while another monitor has the keyboard:
      // there the warning has to outlast the typing it is about.
      if (keyboard_ != monitor::KeyboardState::Another) painter_.ClearNotice();
    }
    // poll reports POLLHUP and POLLERR without being asked; Receive turns them into a farewell.
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !Receive()) over_ = true;
    if (painter_.HasNotice() && SteadyClock::now() >= noticeUntil_) painter_.ClearNotice();
    WriteOut(painter_.Paint(screen_, rows, columns));
  }
  // Must come before the farewell, which would otherwise vanish with the alternate screen.
  PutTerminalBack();
  std::fprintf(stderr, "thkestrv-monitor: %s\n", farewell_.c_str());
  return code_;
}

}  // namespace

int RunSession(int fd) {
  Session session(fd);
  return session.Run();
}

}  // namespace monitor_tool
