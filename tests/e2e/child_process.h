#pragma once
// A program a test starts: on a pseudo-terminal of a given size that the
// test holds (what the program draws is read from it, what the test types
// goes to it), or with standard streams the caller sets up in the child.
// Its exit code is waited for within a bound, reading the terminal
// meanwhile so a full pty never holds the program; the destructor kills
// what is still running. Header-only, so the benchmarks use it too.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace e2e {

using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The test's own environment for a child: without the variables whose
// entries start with one of dropped (they would steer the child) or that
// set names, then set.
inline std::vector<std::string> InheritedEnvironment(
    std::initializer_list<std::string_view> dropped, const EnvPairs& set = {}) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const auto named = [&](const auto& s) {
      return entry.starts_with(s.first) && entry.substr(s.first.size()).starts_with('=');
    };
    if (std::none_of(dropped.begin(), dropped.end(),
                     [&](std::string_view d) { return entry.starts_with(d); }) &&
        std::none_of(set.begin(), set.end(), named))
      out.emplace_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

// What execve takes: pointers into store, ended by a null one.
inline std::vector<char*> ExecPointers(std::vector<std::string>& store) {
  std::vector<char*> out;
  for (std::string& s : store) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class ChildProcess {
 public:
  struct Terminal {
    int rows = 25, columns = 80;
  };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    Kill();
    if (pty_ >= 0) close(pty_);
  }

  // Starts argv[0] (looked for on PATH when it has no slash) with env; on a
  // pty when terminal is given. inChild runs in the child before the exec
  // (directory, redirections, user, limits); it may end the child with
  // _exit, with a code of 120 and up.
  bool Start(std::vector<std::string> argv, std::vector<std::string> env,
             std::optional<Terminal> terminal, const std::function<void()>& inChild = {}) {
    std::vector<char*> args = ExecPointers(argv), envp = ExecPointers(env);
    if (terminal) {
      winsize size{};
      size.ws_row = static_cast<unsigned short>(terminal->rows);
      size.ws_col = static_cast<unsigned short>(terminal->columns);
      pid_ = forkpty(&pty_, nullptr, nullptr, &size);
    } else {
      pid_ = fork();
    }
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (inChild) inChild();
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (pty_ >= 0) fcntl(pty_, F_SETFD, FD_CLOEXEC);
    return true;
  }

  // The exit code (128 + signal for a killed child), or nothing when it is
  // still running after the timeout.
  std::optional<int> Wait(Millis timeout) {
    if (exited_) return code_;
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      ReadTerminal(Millis(0));
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ReadTerminal(Millis(0));
        return code_;
      }
      if (done < 0 || SteadyClock::now() >= deadline) return std::nullopt;
      if (!ReadTerminal(Millis(2))) usleep(2000);
    }
  }

  // Ends it with signal, giving it grace to go before SIGKILL.
  void Stop(int signal, Millis grace) {
    if (pid_ <= 0 || exited_) return;
    kill(pid_, signal);
    if (!Wait(grace)) Kill();
  }
  void Kill() {
    if (pid_ <= 0 || exited_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    code_ = 128 + SIGKILL;
  }

  pid_t Pid() const { return pid_; }
  int TerminalFd() const { return pty_; }

  // Reads what the terminal has, waiting at most timeout for the first
  // byte; false once the terminal has ended (or there is none).
  bool ReadTerminal(Millis timeout) {
    if (pty_ < 0 || ptyEnded_) return false;
    int wait = static_cast<int>(timeout.count());
    char buffer[16384];
    for (;;) {
      pollfd p{pty_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) return true;
      wait = 0;
      if (!(p.revents & POLLIN)) {
        ptyEnded_ = (p.revents & (POLLHUP | POLLERR)) != 0;
        return !ptyEnded_;
      }
      const ssize_t n = read(pty_, buffer, sizeof buffer);
      if (n <= 0) {
        ptyEnded_ = true;
        return false;
      }
      const std::string piece(buffer, static_cast<std::size_t>(n));
      output_ += piece;
      if (onOutput) onOutput(piece);
    }
  }
  // Everything the terminal showed so far.
  const std::string& TerminalOutput() const { return output_; }
  void Type(const std::string& keys) {
    if (pty_ >= 0) (void)!write(pty_, keys.data(), keys.size());
  }

  // Told each piece read from the terminal (a screen to render it on).
  std::function<void(const std::string&)> onOutput;

 private:
  pid_t pid_ = -1;
  int pty_ = -1;
  bool exited_ = false, ptyEnded_ = false;
  int code_ = -1;
  std::string output_;
};

}  // namespace e2e
