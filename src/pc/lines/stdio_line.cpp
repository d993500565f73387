#include "pc/lines/stdio_line.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "host/sockets.h"
#include "host/system_calls.h"
#include "pc/host/signals.h"
#include "pc/lines/line_settings.h"

namespace pc {

namespace sys = host::sys;

namespace {

// The caller's terminal as it was, restored through a descriptor of our
// own: a hang-up points standard input at /dev/null.
class StdioLine final : public StreamLine {
 public:
  StdioLine(Clock& clock, Activity& activity, const Options& options)
      : StreamLine(clock, activity, options) {}
  ~StdioLine() override {
    Stop();  // the last output leaves in raw mode, as it was written
    Restore(this);
    RemoveRestoreHook(&StdioLine::Restore, this);
    if (terminalFd_ >= 0) sys::Close(terminalFd_);
  }

  bool MakeRaw(std::string& error) {
    if (!sys::IsTerminal(STDIN_FILENO)) return true;
    terminalFd_ = sys::Control(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (terminalFd_ < 0 || sys::GetTerminal(terminalFd_, saved_) != 0) {
      error = "standard input is a terminal that cannot be set up: " + ErrnoText(errno);
      return false;
    }
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The hook first: a signal between the two calls still finds the terminal put back.
    savedOk_ = true;
    if (!AddRestoreHook(&StdioLine::Restore, this)) {
      error = "no room to register the terminal's restore";
      return false;
    }
    if (sys::SetTerminal(terminalFd_, TCSAFLUSH, raw) != 0) {
      error = "standard input is a terminal that cannot be put in raw mode: " + ErrnoText(errno);
      return false;
    }
    return true;
  }

 private:
  // Runs inside a signal handler too: tcsetattr is async-signal-safe.
  static void Restore(void* self) {
    auto* line = static_cast<StdioLine*>(self);
    if (line->savedOk_ && line->terminalFd_ >= 0)
      sys::SetTerminal(line->terminalFd_, TCSADRAIN, line->saved_);
  }

  int terminalFd_ = -1;
  termios saved_{};
  bool savedOk_ = false;
};

}  // namespace

std::unique_ptr<StreamLine> OpenStdioLine(int port, wire::Protocol protocol, Clock& clock,
                                          Activity& activity, std::string& error, bool negotiate) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (sys::Control(fd, F_GETFD) < 0) {
      error = LineErrorPrefix(port) + "stdio: standard " + (fd == 0 ? "input" : "output") +
              " is not open: " + ErrnoText(errno);
      return nullptr;
    }
  }
  // A host that hands over a socket as standard I/O still wants no delay.
  host::NoDelay(STDOUT_FILENO);
  StreamLine::Options options;
  options.protocol = protocol;
  options.opening = protocol != wire::Protocol::Raw && negotiate;
  options.socket = false;
  options.ending = StreamLine::Ending::Keep;
  auto line = std::make_unique<StdioLine>(clock, activity, options);
  std::string why;
  if (!line->MakeRaw(why)) {
    error = LineErrorPrefix(port) + "stdio: " + why;
    return nullptr;
  }
  line->Connect(STDIN_FILENO, STDOUT_FILENO);
  return line;
}

}  // namespace pc
