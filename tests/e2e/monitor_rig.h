/*
 * Runs a program on a pseudo-terminal and lets a test type to it, read what it draws and collect
 * its exit code. Start comes first, since it makes both the child and the screen the later calls
 * use. Output is read only while Pump runs, which the waiting methods call over and over; each
 * chunk goes to the raw text and, where the emulator library is built in, to the rendered screen.
 * A separate function connects to a Unix socket by path.
 */
#pragma once
// thkestrv-monitor as the sysop runs it: a child on a pseudo-terminal of a
// chosen size, what it draws rendered by the terminal emulator library, and
// the door's monitor socket reached directly for what no well-behaved
// monitor does.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/caller_screen.h"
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
  // A copy would kill the same child and close the same descriptor a second time.
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;
  ~MonitorProcess() {
    Kill();
    if (pty_ >= 0) close(pty_);
  }

  bool Start(const Options& options) {
    std::vector<std::string> argStore{MonitorBinary()};
    argStore.insert(argStore.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envStore = InheritedEnvironment({"TERM="}, {{"TERM", "xterm"}});
    for (const auto& [name, value] : options.env) envStore.push_back(name + "=" + value);
    // Built before the fork, so the child has only execve left to call; the pointers lead into
    // argStore and envStore, which must outlive them.
    std::vector<char*> argv = ExecPointers(argStore), envp = ExecPointers(envStore);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
#if THKESTRV_HAVE_VTERM
    screen_ = std::make_unique<CallerScreen>(CallerScreen::Charset::Utf8, options.rows);
#endif
    pid_ = forkpty(&pty_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      // Reached only when execve fails; _exit skips the exit handlers and buffered output copied
      // from the test process.
      _exit(127);
    }
    // Children started later must not inherit the master side, or the terminal would stay open
    // after this object closes it.
    fcntl(pty_, F_SETFD, FD_CLOEXEC);
    return true;
  }

  // Reads what the monitor drew, waiting at most timeout for the first byte.
  void Pump(Millis timeout) {
    if (pty_ < 0) return;
    int wait = static_cast<int>(timeout.count());
    char buffer[16384];
    for (;;) {
      pollfd p{pty_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) return;
      // Only the first poll may wait; later rounds take what is already there and return once
      // nothing is left.
      wait = 0;
      ssize_t n = read(pty_, buffer, sizeof buffer);
      if (n <= 0) return;
      output_.append(buffer, static_cast<std::size_t>(n));
#if THKESTRV_HAVE_VTERM
      screen_->Feed(std::string(buffer, static_cast<std::size_t>(n)));
#endif
    }
  }

  // Waits until the drawn screen shows text somewhere (or, with row >= 0, on that row).
  bool WaitForScreen(const std::string& text, Millis timeout, int row = -1) {
#if THKESTRV_HAVE_VTERM
    auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      const int found = screen_->FindRow(text);
      // FindRow gives a single row, so text that also stands elsewhere is looked for on the wanted
      // row itself.
      if (found >= 0 &&
          (row < 0 || found == row || screen_->Row(row).find(text) != std::string::npos))
        return true;
      if (SteadyClock::now() >= deadline) return false;
      Pump(Millis(20));
    }
#else
    (void)text, (void)timeout, (void)row;
    return false;
#endif
  }

  // Waits until the raw output holds text (the farewell line, printed plain).
  bool WaitForOutput(const std::string& text, Millis timeout) {
    auto deadline = SteadyClock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      if (SteadyClock::now() >= deadline) return false;
      Pump(Millis(20));
    }
    return true;
  }

  void Type(const std::string& keys) { (void)!write(pty_, keys.data(), keys.size()); }

  std::optional<int> Wait(Millis timeout) {
    if (exited_) return code_;
    auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      // Drained on each round, because a child blocked on a full terminal could never exit.
      Pump(Millis(0));
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Death by a signal reads as in a shell: SIGKILL, 9, gives 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Picks up what was written between the last drain and the exit.
        Pump(Millis(0));
        return code_;
      }
      if (SteadyClock::now() >= deadline) return std::nullopt;
      usleep(2000);
    }
  }

  void Kill() {
    // With pid_ still -1, kill would signal every process the user may reach; once reaped, the
    // number may belong to another process.
    if (pid_ <= 0 || exited_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // code_ stays -1 here, so a Wait after Kill returns -1 at once.
    exited_ = true;
  }

  const std::string& Output() const { return output_; }
#if THKESTRV_HAVE_VTERM
  const CallerScreen& Screen() const { return *screen_; }
#endif

 private:
  pid_t pid_ = -1;
  int pty_ = -1;
  bool exited_ = false;
  int code_ = -1;
  std::string output_;
#if THKESTRV_HAVE_VTERM
  std::unique_ptr<CallerScreen> screen_;
#endif
};

}  // namespace e2e
