#pragma once
// thkestrv-monitor as the sysop runs it: a child on a pseudo-terminal of a
// chosen size, what it draws rendered by the terminal emulator library, and
// the door's monitor socket reached directly for what no well-behaved
// monitor does.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/caller_screen.h"
#include "e2e/child_process.h"
#include "e2e/door_process.h"

namespace e2e {

inline std::string MonitorBinary() { return BuildDir() + "/thkestrv-monitor"; }

// A socket connected to the door's monitor socket at path, or -1.
inline int ConnectMonitorSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing NUL: with a 108-byte sun_path, 107 characters fit and 108
  // give -1, not a cut-off name.
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class MonitorProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int rows = 25, columns = 80;
  };

  MonitorProcess() = default;
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;

  bool Start(const Options& options) {
    std::vector<std::string> argv{MonitorBinary()};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = InheritedEnvironment({"TERM="}, {{"TERM", "xterm"}});
    for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
#if THKESTRV_HAVE_VTERM
    screen_ =
        std::make_unique<CallerScreen>(CallerScreen::Charset::Utf8, options.rows, options.columns);
    child_.onOutput = [this](const std::string& piece) { screen_->Feed(piece); };
#endif
    return child_.Start(std::move(argv), std::move(env),
                        ChildProcess::Terminal{options.rows, options.columns});
  }

  // Reads what the monitor drew, waiting at most timeout for the first byte.
  void Pump(Millis timeout) { child_.ReadTerminal(timeout); }

  // Waits until the drawn screen shows text somewhere (or, with row >= 0, on that row).
  bool WaitForScreen(const std::string& text, Millis timeout, int row = -1) {
#if THKESTRV_HAVE_VTERM
    return WaitForDrawn(
        [&] {
          const int found = screen_->FindRow(text);
          return found >= 0 &&
                 (row < 0 || found == row || screen_->Row(row).find(text) != std::string::npos);
        },
        timeout);
#else
    (void)text, (void)timeout, (void)row;
    return false;
#endif
  }
  // Waits until what is drawn makes drawn() true.
  bool WaitForDrawn(const std::function<bool()>& drawn, Millis timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (!drawn()) {
      if (SteadyClock::now() >= deadline) return false;
      Pump(Millis(20));
    }
    return true;
  }

  // Waits until the raw output holds text (the farewell line, printed plain).
  bool WaitForOutput(const std::string& text, Millis timeout) {
    return WaitForDrawn([&] { return Output().find(text) != std::string::npos; }, timeout);
  }

  void Type(const std::string& keys) { child_.Type(keys); }
  // The sysop's window takes a new size (the monitor gets SIGWINCH).
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(child_.TerminalFd(), TIOCSWINSZ, &size);
  }
  std::optional<int> Wait(Millis timeout) { return child_.Wait(timeout); }
  void Kill() { child_.Kill(); }

  const std::string& Output() const { return child_.TerminalOutput(); }
#if THKESTRV_HAVE_VTERM
  const CallerScreen& Screen() const { return *screen_; }
#endif

 private:
#if THKESTRV_HAVE_VTERM
  std::unique_ptr<CallerScreen> screen_;
#endif
  ChildProcess child_;
};

}  // namespace e2e
