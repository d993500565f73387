#pragma once
// What the whole-process benchmarks share: loopback TCP connections, the
// built door as the far end of one, and what a process cost (processor time
// and how often its threads were scheduled, from /proc).

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "e2e/door_process.h"

namespace bench {

using e2e::Millis;
using e2e::SteadyClock;

constexpr const char* AnsiQuestion = "Do you want ANSI/GRAPHICS? [y/n] ";
constexpr const char* AnswerPrompt = "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]? ";
constexpr Millis Patience{20000};

inline double Ms(SteadyClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connected loopback TCP pair made without a fixed port: the listener
// takes whatever port the system gives and is closed once the call is in.
inline bool TcpPair(int& serverEnd, int& callerEnd) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (l >= 0) close(l);
    return false;
  }
  callerEnd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = connect(callerEnd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  serverEnd = ok ? accept4(l, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(l);
  if (serverEnd < 0) {
    close(callerEnd);
    return false;
  }
  NoDelay(callerEnd);
  return true;
}

// A TCP port for a listening door, below the ephemeral range: outgoing
// connections never take those, so the port stays free between our pick
// and the door's bind unless another listener takes it (the door then
// fails to bind and the caller picks again).
inline int ListeningPort() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  static std::mt19937 random(static_cast<unsigned>(getpid()) ^
                             static_cast<unsigned>(SteadyClock::now().time_since_epoch().count()));
  int first = std::min(20000, low / 2);
  return std::uniform_int_distribution<int>(first, low - 1)(random);
}

inline int Dial(int port, Millis patience, const std::function<bool()>& stillWorth = {}) {
  auto deadline = SteadyClock::now() + patience;
  while (SteadyClock::now() < deadline && (!stillWorth || stillWorth())) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      NoDelay(s);
      return s;
    }
    close(s);
    usleep(1000);
  }
  return -1;
}

inline uint32_t DataSegmentsIn(int fd) {
  tcp_info info{};
  socklen_t n = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) != 0) return 0;
  return info.tcpi_data_segs_in;
}

// What a process has cost so far, over all its threads: nanoseconds on a
// processor and how many times a thread was put on one (each wake-up is one).
struct ProcessCost {
  double cpuNs = 0;
  double runs = 0;
  ProcessCost& operator-=(const ProcessCost& o) {
    cpuNs -= o.cpuNs;
    runs -= o.runs;
    return *this;
  }
  ProcessCost& operator+=(const ProcessCost& o) {
    cpuNs += o.cpuNs;
    runs += o.runs;
    return *this;
  }
};

inline ProcessCost CostOf(pid_t pid) {
  ProcessCost cost;
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  for (; !error && tasks != std::filesystem::directory_iterator(); tasks.increment(error)) {
    std::ifstream in(tasks->path() / "schedstat");
    double onCpu = 0, waited = 0, slices = 0;
    if (in >> onCpu >> waited >> slices) {
      cost.cpuNs += onCpu;
      cost.runs += slices;
    }
  }
  return cost;
}

// Pins the calling process, and every child it starts from now on, to the
// first count processors it may use. false when it has fewer.
inline bool PinToProcessors(int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  }
  return taken == count && sched_setaffinity(0, sizeof pinned, &pinned) == 0;
}

// How long a caller thinks before the next key: 50 to 200 ms, as people
// do, so no key lands on a process still warm from the last one. The same
// seed gives every program measured the same pauses.
class Thinking {
 public:
  explicit Thinking(uint32_t seed) : random_(seed) {}
  void Think() {
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(50'000, 200'000)(random_)));
  }

 private:
  std::mt19937 random_;
};

struct Spread {
  std::size_t n = 0;
  double median = 0, p99 = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> ms) {
  Spread s;
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  s.n = ms.size();
  s.median = at(0.5);
  s.p99 = at(0.99);
  s.max = ms.back();
  return s;
}

// The built door with one caller on loopback TCP. The machine settings go
// in explicitly: the end-to-end helper hands the door none of this
// program's own THKESTRV_* environment.
class RemoteDoor {
 public:
  struct Setup {
    std::string uart = "16550A";
    std::string portRate = "38400";  // drop file line 20: the rate the port opens at
    std::string answerSeconds = "60";
    bool listen = false;      // listen: on a port of its own, else the caller's socket as fd:
    std::string lineOptions;  // after the line: ",utf8", ",raw" ...
    std::string questions;    // THKESTRV.DAT's bytes; empty: the bundled set
    bool webSocket = false;   // fd: as a browser's line, upgraded already (fd:N,ws)
  };

  bool Start(const Setup& setup) {
    setup_ = setup;
    if (!dir_.CopyQuestions()) return Fail("no " + e2e::BundledQuestions());
    if (!setup.questions.empty()) dir_.Write("THKESTRV.DAT", setup.questions);
    dir_.Write("THDOORS.DAT", e2e::DropFile{}.Set(14, "60").Set(20, setup.portRate).Bytes());
    if (!setup.listen) {
      int doorEnd = -1, callerEnd = -1;
      if (!TcpPair(doorEnd, callerEnd)) return Fail("no loopback connection");
      bool started =
          Launch("fd:" + std::to_string(e2e::PassedFd) + (setup.webSocket ? ",ws" : ""), doorEnd);
      close(doorEnd);
      caller_.Adopt(callerEnd);
      if (setup.webSocket) caller_.SpeakWebSocket();
      connected_ = SteadyClock::now();
      return started;
    }
    for (int tries = 0; tries < 10; ++tries) {
      port_ = ListeningPort();
      if (!Launch("listen:127.0.0.1:" + std::to_string(port_), -1)) return false;
      // A door that could not bind ends at once; one that did waits for us.
      int fd = Dial(port_, Patience, [&] { return !process_->Wait(Millis(0)); });
      if (fd >= 0 && !process_->Wait(Millis(0))) {
        connected_ = SteadyClock::now();
        caller_.Adopt(fd);
        return true;
      }
      if (fd >= 0) close(fd);
      process_ = std::make_unique<e2e::DoorProcess>();
    }
    return Fail("no free port for listen:");
  }

  // Waits for the first byte of the door's own text (telnet commands aside).
  // A caller that speaks telnet answers the door's opening as a telnet
  // client does, agreeing to it all; a silent one only listens.
  bool FirstByte(bool speaksTelnet = false) {
    bool answered = !speaksTelnet;
    while (caller_.Data().empty()) {
      if (!answered && caller_.Raw().size() >= 15) {
        const char agree[] = {'\xff', '\xfd', 1,      '\xff', '\xfd', 3,      '\xff', '\xfb',
                              3,      '\xff', '\xfd', 0,      '\xff', '\xfb', 0};
        caller_.Send(std::string(agree, sizeof agree));
        answered = true;
      }
      if (!caller_.Pump(Millis(1000)) || SteadyClock::now() - connected_ > Patience)
        return Fail("no first byte");
    }
    firstByte_ = SteadyClock::now() - connected_;
    return true;
  }

  bool ToFirstQuestion() {
    if (!caller_.WaitFor(AnsiQuestion, Patience)) return Fail("no ANSI question");
    std::size_t mark = caller_.Data().size();
    if (!caller_.Send("y") || !caller_.WaitFor(AnswerPrompt, Patience, mark))
      return Fail("no first question");
    // The door names its chip on the operator's console (standard error when
    // headless), which its writer thread gets to in its own time.
    std::string named = setup_.uart.substr(0, 5) + " UART detected.";
    for (auto until = SteadyClock::now() + Patience; SteadyClock::now() < until; usleep(10'000)) {
      if (dir_.Read("door.err").find(named) != std::string::npos) return true;
    }
    return Fail("the door did not name its chip: " + named);
  }

  // Sends an answer key; the time until its echo (the key, then the line end).
  std::optional<SteadyClock::duration> KeyToEcho(char key) {
    std::size_t mark = caller_.Data().size();
    auto sent = SteadyClock::now();
    if (!caller_.Send(std::string(1, key))) return std::nullopt;
    const std::string echo{key, '\r', '\n'};
    while (caller_.Data().find(echo, mark) == std::string::npos) {
      if (!caller_.Pump(Millis(1000)) || SteadyClock::now() - sent > Patience) return std::nullopt;
    }
    return SteadyClock::now() - sent;
  }
  bool HasEcho(char key, std::size_t mark) const {
    return caller_.Data().find(std::string{key, '\r', '\n'}, mark) != std::string::npos;
  }
  bool NextPrompt(std::size_t from) { return caller_.WaitFor(AnswerPrompt, Patience, from); }

  e2e::CallerLine& caller() { return caller_; }
  pid_t Pid() const { return process_->Pid(); }
  const e2e::ScratchDir& dir() const { return dir_; }
  SteadyClock::duration firstByte() const { return firstByte_; }
  SteadyClock::time_point connectedAt() const { return connected_; }
  const std::string& failure() const { return failure_; }

 private:
  bool Launch(const std::string& line, int passFd) {
    e2e::DoorProcess::Options options;
    options.dir = dir_.Path();
    options.args = {"/D" + setup_.answerSeconds};
    options.env = {{"THKESTRV_COM1", line + setup_.lineOptions}, {"THKESTRV_UART1", setup_.uart}};
    options.passFd = passFd;
    if (!process_->Start(options)) return Fail("fork failed");
    return true;
  }
  bool Fail(const std::string& why) {
    failure_ = why;
    return false;
  }

  Setup setup_;
  e2e::ScratchDir dir_;
  std::unique_ptr<e2e::DoorProcess> process_ = std::make_unique<e2e::DoorProcess>();
  e2e::CallerLine caller_;
  int port_ = 0;
  SteadyClock::time_point connected_;
  SteadyClock::duration firstByte_{};
  std::string failure_;
};

}  // namespace bench
