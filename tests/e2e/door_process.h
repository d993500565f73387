#pragma once
// The built door as a child process in a scratch directory, and the far end
// of its line: a socket the test holds, with the telnet commands taken out
// of what the door sends. Header-only, so the remote benchmarks use it too.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/child_process.h"

namespace e2e {

// The descriptor number at which a passed socket reaches the door.
constexpr int PassedFd = 10;

// The build directory; programs built without its name (the benchmarks)
// live in it, so their own directory is it.
inline std::string BuildDir() {
#ifdef THKESTRV_BINARY_DIR
  return THKESTRV_BINARY_DIR;
#else
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
#endif
}
inline std::string DoorBinary() { return BuildDir() + "/thkestrv"; }
inline std::string BundledQuestions() { return BuildDir() + "/THKESTRV.DAT"; }

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "thk-e2e-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool CopyQuestions() const {
    std::error_code error;
    return std::filesystem::copy_file(BundledQuestions(), File("THKESTRV.DAT"), error);
  }

 private:
  std::string path_;
};

// The host's drop file: 20 lines, each ended by CR LF. Lines are numbered
// from 1 as the host writes them.
struct DropFile {
  std::string lines[20] = {"0", "Jane Caller", "Town",  "555-0100", "2400",  "1",   "0",
                           "0", "x",           "FALSE", "50",       "0",     "0",   "30",
                           "0", "0",           "x",     "x",        "FALSE", "2400"};
  DropFile& Set(int number, std::string value) {
    lines[number - 1] = std::move(value);
    return *this;
  }
  std::string Bytes(const char* lineEnd = "\r\n") const {
    std::string out;
    for (const std::string& line : lines) out += line + lineEnd;
    return out;
  }
};

inline void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

class DoorProcess {
 public:
  struct Options {
    std::string dir;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int passFd = -1;              // becomes descriptor PassedFd in the child
    bool terminal = false;        // local console on a pseudo-terminal the test holds
    int rows = 25, columns = 80;  // its size
    // As root, the door runs as an ordinary user, nobody unless a test
    // needs a user of its own (its directory must let that user in).
    bool ordinaryUser = false;
    uid_t ordinaryUid = 65534;
    // Resource limits set for the door alone (RLIMIT_NOFILE, RLIMIT_AS ...).
    std::vector<std::pair<int, rlim_t>> limits;
    std::string program;  // empty: the built door
  };

  DoorProcess() = default;
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  bool Start(const Options& options) {
    std::vector<std::string> argv{options.program.empty() ? DoorBinary() : options.program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::optional<ChildProcess::Terminal> terminal;
    if (options.terminal) terminal = ChildProcess::Terminal{options.rows, options.columns};
    const std::string out = options.dir + "/door.out", err = options.dir + "/door.err";
    return child_.Start(std::move(argv), ChildEnvironment(options.env, options.terminal), terminal,
                        [&] { Prepare(options, out, err); });
  }

  // The exit code (128 + signal for a killed child), or nothing when the
  // door is still running after the timeout.
  std::optional<int> Wait(Millis timeout) { return child_.Wait(timeout); }
  void Kill() { child_.Kill(); }

  pid_t Pid() const { return child_.Pid(); }
  int Terminal() const { return child_.TerminalFd(); }
  // What the local screen sent to the pseudo-terminal so far.
  const std::string& TerminalOutput() const { return child_.TerminalOutput(); }
  void DrainTerminal() { child_.ReadTerminal(Millis(0)); }
  void Type(const std::string& keys) { child_.Type(keys); }

 private:
  static std::vector<std::string> ChildEnvironment(const EnvPairs& set, bool terminal) {
    std::vector<std::string> out = InheritedEnvironment({"THKESTRV_", "TERM="}, set);
    bool consoleGiven = false, termGiven = false;
    for (const auto& [name, value] : set) {
      consoleGiven = consoleGiven || name == "THKESTRV_CONSOLE";
      termGiven = termGiven || name == "TERM";
    }
    if (!termGiven) out.push_back(terminal ? "TERM=xterm" : "TERM=dumb");
    if (!consoleGiven)
      out.push_back(terminal ? "THKESTRV_CONSOLE=terminal" : "THKESTRV_CONSOLE=headless");
    return out;
  }

  // In the child, before the door starts.
  static void Prepare(const Options& options, const std::string& out, const std::string& err) {
    if (chdir(options.dir.c_str()) != 0) _exit(120);
    if (!options.terminal) {
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0) _exit(121);
      dup2(in, 0);
      dup2(o, 1);
    }
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (e >= 0) dup2(e, 2);
    if (options.passFd >= 0) {
      if (options.passFd == PassedFd) {
        fcntl(PassedFd, F_SETFD, 0);
      } else if (dup2(options.passFd, PassedFd) < 0) {
        _exit(122);
      }
    }
    if (options.ordinaryUser && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(options.ordinaryUid) != 0 ||
         setuid(options.ordinaryUid) != 0))
      _exit(123);
    for (const auto& [resource, limit] : options.limits) {
      const rlimit r{limit, limit};
      if (setrlimit(resource, &r) != 0) _exit(124);
    }
  }

  ChildProcess child_;
};

// What the caller's terminal receives once the telnet commands are taken
// out: IAC IAC is one 0xFF, option talk and subnegotiation vanish. The
// option requests are kept, for a caller that answers them.
class TelnetStrip {
 public:
  struct Request {
    uint8_t verb, option;
  };
  void Feed(const char* bytes, std::size_t count, std::string& data) {
    for (std::size_t i = 0; i < count; ++i) Step(static_cast<uint8_t>(bytes[i]), data);
  }
  std::size_t CommandBytes() const { return commandBytes_; }
  // The WILL, WONT, DO and DONT requests seen since the last call.
  std::vector<Request> TakeRequests() { return std::exchange(requests_, {}); }

 private:
  static constexpr uint8_t Iac = 255, Sb = 250, Se = 240, Will = 251, Dont = 254;
  enum class State { Data, Command, Option, Sub, SubIac };
  void Step(uint8_t b, std::string& data) {
    switch (state_) {
      case State::Data:
        if (b == Iac) {
          state_ = State::Command;
        } else {
          data.push_back(static_cast<char>(b));
        }
        return;
      case State::Command:
        if (b == Iac) {
          data.push_back(static_cast<char>(Iac));
          state_ = State::Data;
          return;
        }
        commandBytes_ += 2;
        verb_ = b;
        state_ = b == Sb ? State::Sub : (b >= Will && b <= Dont ? State::Option : State::Data);
        return;
      case State::Option:
        ++commandBytes_;
        requests_.push_back({verb_, b});
        state_ = State::Data;
        return;
      case State::Sub:
        ++commandBytes_;
        if (b == Iac) state_ = State::SubIac;
        return;
      case State::SubIac:
        ++commandBytes_;
        state_ = b == Se ? State::Data : State::Sub;
        return;
    }
  }
  State state_ = State::Data;
  std::size_t commandBytes_ = 0;
  uint8_t verb_ = 0;
  std::vector<Request> requests_;
};

// The caller's end of a socket line: everything received, raw and as data.
class CallerLine {
 public:
  explicit CallerLine(int fd = -1, bool telnet = true) : fd_(fd), telnet_(telnet) {}
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;
  ~CallerLine() { Close(); }

  void Adopt(int fd) {
    Close();
    fd_ = fd;
  }
  // Answers the other end's option requests as a telnet client does: agrees
  // to its echoing, to no go-ahead and to binary, refuses the rest, once each.
  void AnswerAsClient() { answer_ = true; }
  // The terminal behind the client answers each cursor-position request
  // (ESC [ 6 n) that arrives with report, as a real terminal does.
  void AnswerCursorRequests(std::string report) { cursorReport_ = std::move(report); }
  // Speaks as a browser's page does on an upgraded WebSocket: each Send is
  // one masked binary frame; what comes is taken out of its frames, a ping
  // is answered, and a close frame is answered and ends the line.
  void SpeakWebSocket() {
    webSocket_ = true;
    telnet_ = false;
  }
  // The code of the close frame that came (1005 for one without), 0 for none.
  int CloseCode() const { return closeCode_; }
  // Sends a close frame, with a code unless code is 0.
  bool SendClose(uint16_t code) {
    std::string payload;
    if (code != 0) payload = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return WriteAll(Frame(0x8, payload));
  }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Plain read and write, so the same caller works on a socket and on a
  // serial device; a closed peer shows as an error, not a signal.
  bool Send(const std::string& bytes) { return WriteAll(webSocket_ ? Frame(0x2, bytes) : bytes); }
  bool WriteAll(const std::string& bytes) {
    signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads what has arrived, waiting at most timeout for the first byte.
  // False once the door has closed its end.
  bool Pump(Millis timeout) {
    if (fd_ < 0 || ended_) return false;
    int wait = static_cast<int>(timeout.count());
    char buffer[65536];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      int ready = poll(&p, 1, wait);
      wait = 0;
      if (ready <= 0) return true;
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      raw_.append(buffer, static_cast<std::size_t>(n));
      if (webSocket_) {
        framed_.append(buffer, static_cast<std::size_t>(n));
        Unframe();
      } else if (telnet_) {
        strip_.Feed(buffer, static_cast<std::size_t>(n), data_);
        if (answer_) AnswerRequests();
      } else {
        data_.append(buffer, static_cast<std::size_t>(n));
      }
      AnswerCursor();
    }
  }
  // Waits until text has arrived at or after position from of the data.
  bool WaitFor(const std::string& text, Millis timeout, std::size_t from = 0,
               const std::function<void()>& meanwhile = {}) {
    auto deadline = SteadyClock::now() + timeout;
    while (data_.find(text, from) == std::string::npos) {
      if (meanwhile) meanwhile();
      auto now = SteadyClock::now();
      if (now >= deadline) return false;
      auto left = std::chrono::duration_cast<Millis>(deadline - now);
      if (!Pump(std::min(left, Millis(50))) && data_.find(text, from) == std::string::npos)
        return false;
    }
    return true;
  }
  // Waits until the door closes the connection.
  bool WaitForEnd(Millis timeout, const std::function<void()>& meanwhile = {}) {
    auto deadline = SteadyClock::now() + timeout;
    while (Pump(Millis(50))) {
      if (meanwhile) meanwhile();
      if (SteadyClock::now() >= deadline) return false;
    }
    return true;
  }
  const std::string& Raw() const { return raw_; }
  const std::string& Data() const { return data_; }
  bool Ended() const { return ended_; }

 private:
  // A client's frame: FIN, the opcode, the mask bit and a mask.
  std::string Frame(uint8_t opcode, const std::string& payload) {
    std::string frame{static_cast<char>(0x80 | opcode)};
    const std::size_t n = payload.size();
    if (n < 126) {
      frame += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
      frame += static_cast<char>(0x80 | 126);
      frame += {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(n >> shift);
    }
    maskState_ = maskState_ * 1664525u + 1013904223u;
    char mask[4];
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<char>(maskState_ >> (8 * i));
    frame.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
  }
  // Takes whole frames out of what has come: data to data_, a ping
  // answered, a close answered once and remembered.
  void Unframe() {
    for (;;) {
      const auto* b = reinterpret_cast<const uint8_t*>(framed_.data());
      if (framed_.size() < 2) return;
      std::size_t at = 2, n = b[1] & 0x7F;
      if (n == 126) {
        if (framed_.size() < 4) return;
        n = (std::size_t{b[2]} << 8) | b[3];
        at = 4;
      } else if (n == 127) {
        if (framed_.size() < 10) return;
        n = 0;
        for (int i = 2; i < 10; ++i) n = (n << 8) | b[i];
        at = 10;
      }
      if (b[1] & 0x80) at += 4;  // a server never masks; skipped if one did
      if (framed_.size() < at + n) return;
      const std::string payload = framed_.substr(at, n);
      switch (b[0] & 0x0F) {
        case 0x0:
        case 0x1:
        case 0x2:
          data_ += payload;
          break;
        case 0x8:
          if (closeCode_ == 0) {
            closeCode_ =
                n >= 2 ? (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1])
                       : 1005;
            WriteAll(Frame(0x8, payload.substr(0, 2)));
          }
          break;
        case 0x9:
          WriteAll(Frame(0xA, payload));
          break;
      }
      framed_.erase(0, at + n);
    }
  }

  void AnswerRequests() {
    constexpr uint8_t Iac = 255, Will = 251, Wont = 252, Do = 253, Dont = 254;
    constexpr uint8_t Binary = 0, Echo = 1, Sga = 3;
    std::string replies;
    for (const TelnetStrip::Request& r : strip_.TakeRequests()) {
      if (r.verb != Will && r.verb != Do) continue;
      if (!answered_.insert(r.option).second) continue;
      const bool agree =
          r.option == Binary || r.option == Sga || (r.option == Echo && r.verb == Will);
      const uint8_t reply = r.verb == Will ? (agree ? Do : Dont) : (agree ? Will : Wont);
      replies += {static_cast<char>(Iac), static_cast<char>(reply), static_cast<char>(r.option)};
    }
    if (!replies.empty()) Send(replies);
  }

  void AnswerCursor() {
    if (cursorReport_.empty()) return;
    constexpr std::string_view Request = "\x1b[6n";
    for (std::size_t at; (at = data_.find(Request, cursorSeen_)) != std::string::npos;) {
      cursorSeen_ = at + Request.size();
      Send(cursorReport_);
    }
    // A request cut in two by the reads is found whole next time.
    if (data_.size() > cursorSeen_ + Request.size())
      cursorSeen_ = data_.size() - (Request.size() - 1);
  }

  int fd_ = -1;
  bool telnet_ = true;
  std::string cursorReport_;
  std::size_t cursorSeen_ = 0;
  bool ended_ = false;
  bool answer_ = false;
  std::string raw_, data_;
  bool webSocket_ = false;
  std::string framed_;  // a WebSocket's bytes not yet a whole frame
  int closeCode_ = 0;
  uint32_t maskState_ = 2026;
  TelnetStrip strip_;
  std::set<uint8_t> answered_;
};

// The master side of a fresh pseudo-terminal, held as a host program would
// hold it; path names the device for a tty: line. Where /dev/ptmx belongs
// to another instance of the pty file system than /dev/pts (some
// containers), the one in /dev/pts is used. -1 when there is none.
inline int OpenPtyMaster(std::string& path) {
  for (const char* multiplexer : {"/dev/ptmx", "/dev/pts/ptmx"}) {
    int fd = open(multiplexer, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    char name[128];
    if (grantpt(fd) == 0 && unlockpt(fd) == 0 && ptsname_r(fd, name, sizeof name) == 0 &&
        access(name, F_OK) == 0) {
      path = name;
      return fd;
    }
    close(fd);
  }
  return -1;
}

// A loopback port nobody listens on just now.
inline uint16_t FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// A connection to the loopback port, tried again until patience runs out;
// -1 then.
inline int DialLoopback(int port, Millis patience = Millis(0)) {
  const auto deadline = SteadyClock::now() + patience;
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
    close(s);
    if (SteadyClock::now() >= deadline) return -1;
    usleep(10000);
  }
}

// A connected socket pair: one end for the door, one for the caller.
inline bool SocketPair(int& doorEnd, int& callerEnd) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  doorEnd = fds[0];
  callerEnd = fds[1];
  return true;
}

}  // namespace e2e
