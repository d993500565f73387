// Figures of remote visits, measured on the built door over loopback TCP:
// key-to-echo latency, connect to first banner byte, CPU while waiting for
// an answer (one door and 32 at once), and what a question screen costs on
// the wire. Run by hand: build/<dir>/bench_remote_figures [rounds [port rate]].

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "e2e/door_process.h"

namespace {

using namespace e2e;

constexpr const char* AnsiQuestion = "Do you want ANSI/GRAPHICS? [y/n] ";
constexpr const char* AnswerPrompt = "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]? ";
constexpr Millis Patience{20000};

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

int Dial(int port) {
  auto deadline = SteadyClock::now() + Patience;
  while (SteadyClock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(2000);
  }
  return -1;
}

// Processor time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = all.rfind(')');
  if (at == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : all.substr(at + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint32_t DataSegmentsIn(int fd) {
  tcp_info info{};
  socklen_t n = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) != 0) return 0;
  return info.tcpi_data_segs_in;
}

// The rate the door opens its port at (drop file line 20): the emulated
// UART times its receive FIFO by it, as a real one does.
std::string& PortRate() {
  static std::string rate = "38400";
  return rate;
}

struct Door {
  ScratchDir dir;
  DoorProcess process;
  CallerLine caller;
  int port = FreePort();
  SteadyClock::time_point connected;
  SteadyClock::duration firstByte{};

  bool Start(const std::string& answerSeconds) {
    if (!dir.CopyQuestions()) return false;
    dir.Write("THDOORS.DAT", DropFile{}.Set(14, "60").Set(20, PortRate()).Bytes());
    DoorProcess::Options options;
    options.dir = dir.Path();
    options.args = {"/D" + answerSeconds};
    options.env = {{"THKESTRV_COM1", "listen:127.0.0.1:" + std::to_string(port)}};
    return process.Start(options);
  }
  bool Connect() {
    int fd = Dial(port);
    if (fd < 0) return false;
    connected = SteadyClock::now();
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    caller.Adopt(fd);
    while (caller.Data().empty()) {
      if (!caller.Pump(Millis(1000))) return false;
      if (SteadyClock::now() - connected > Patience) return false;
    }
    firstByte = SteadyClock::now() - connected;
    return true;
  }
  bool ToFirstQuestion(const char* ansi) {
    if (!caller.WaitFor(AnsiQuestion, Patience)) return false;
    std::size_t mark = caller.Data().size();
    return caller.Send(ansi) && caller.WaitFor(AnswerPrompt, Patience, mark);
  }
  // Sends an answer key; returns the time until its echo arrives.
  std::optional<SteadyClock::duration> KeyToEcho(char key) {
    std::size_t mark = caller.Data().size();
    auto sent = SteadyClock::now();
    if (!caller.Send(std::string(1, key))) return std::nullopt;
    // The echo comes in the colour of the answer: the key, then the line end.
    const std::string echo{key, '\r', '\n'};
    while (caller.Data().find(echo, mark) == std::string::npos) {
      if (!caller.Pump(Millis(1000)) || SteadyClock::now() - sent > Patience) return std::nullopt;
    }
    return SteadyClock::now() - sent;
  }
  bool NextPrompt(std::size_t from) { return caller.WaitFor(AnswerPrompt, Patience, from); }
};

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-44s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf("%-44s n=%zu median %.3f ms  p99 %.3f ms  max %.3f ms\n", what, ms.size(), at(0.5),
              at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (argc > 2) PortRate() = argv[2];
  std::printf("port rate %s bit/s, %d rounds\n", PortRate().c_str(), rounds);

  // One door: connect, key-to-echo over many questions, wire cost per screen.
  std::vector<double> echo, firstBytes;
  double wireBytes = 0, doorBytes = 0, segments = 0;
  int screens = 0;
  {
    Door door;
    if (!door.Start("60") || !door.Connect() || !door.ToFirstQuestion("y")) {
      std::fprintf(stderr, "door did not reach its first question\n");
      return 1;
    }
    firstBytes.push_back(Ms(door.firstByte));
    for (int i = 0; i < rounds; ++i) {
      std::size_t rawMark = door.caller.Raw().size(), dataMark = door.caller.Data().size();
      uint32_t segMark = DataSegmentsIn(door.caller.Fd());
      auto latency = door.KeyToEcho(static_cast<char>('1' + i % 4));
      if (!latency || !door.NextPrompt(dataMark + 1)) break;
      echo.push_back(Ms(*latency));
      wireBytes += static_cast<double>(door.caller.Raw().size() - rawMark);
      doorBytes += static_cast<double>(door.caller.Data().size() - dataMark);
      segments += DataSegmentsIn(door.caller.Fd()) - segMark;
      ++screens;
    }

    // CPU of the door while it waits for an answer.
    double before = CpuSeconds(door.process.Pid());
    auto start = SteadyClock::now();
    usleep(5'000'000);
    double cpu =
        (CpuSeconds(door.process.Pid()) - before) / (Ms(SteadyClock::now() - start) / 1000);
    std::printf("%-44s %.2f %% of a core\n", "one door waiting for an answer", cpu * 100);
  }

  // Connect to first banner byte, on fresh doors.
  for (int i = 0; i < 10; ++i) {
    Door door;
    if (door.Start("60") && door.Connect()) firstBytes.push_back(Ms(door.firstByte));
  }

  // 32 doors waiting at once.
  constexpr int Doors = 32;
  std::vector<std::unique_ptr<Door>> many;
  for (int i = 0; i < Doors; ++i) {
    many.push_back(std::make_unique<Door>());
    if (!many.back()->Start("60")) return 1;
  }
  for (auto& door : many) {
    if (!door->Connect() || !door->ToFirstQuestion("y")) {
      std::fprintf(stderr, "one of the 32 doors did not reach its first question\n");
      return 1;
    }
  }
  std::vector<double> before;
  for (auto& door : many) before.push_back(CpuSeconds(door->process.Pid()));
  auto start = SteadyClock::now();
  usleep(5'000'000);
  double total = 0;
  for (int i = 0; i < Doors; ++i)
    total += CpuSeconds(many[static_cast<std::size_t>(i)]->process.Pid()) -
             before[static_cast<std::size_t>(i)];
  double wall = Ms(SteadyClock::now() - start) / 1000;
  std::printf("%-44s %.2f %% of a core in all\n", "32 doors waiting for an answer",
              total / wall * 100);
  double slowest = 0;
  std::vector<double> all;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::size_t> marks;
    for (auto& door : many) marks.push_back(door->caller.Data().size());
    auto sent = SteadyClock::now();
    const char key = static_cast<char>('1' + round % 4);
    const std::string echo{key, '\r', '\n'};
    for (auto& door : many) door->caller.Send(std::string(1, key));
    // One poll over all the callers, so each echo is timed as it lands.
    std::vector<bool> done(many.size(), false);
    std::size_t left = many.size();
    while (left > 0 && SteadyClock::now() - sent < Patience) {
      std::vector<pollfd> fds;
      for (auto& door : many) fds.push_back({door->caller.Fd(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      auto now = SteadyClock::now();
      for (std::size_t i = 0; i < many.size(); ++i) {
        if (done[i] || !fds[i].revents) continue;
        many[i]->caller.Pump(Millis(0));
        if (many[i]->caller.Data().find(echo, marks[i]) == std::string::npos) continue;
        done[i] = true;
        --left;
        double ms = Ms(now - sent);
        all.push_back(ms);
        slowest = std::max(slowest, ms);
      }
    }
    for (std::size_t i = 0; i < many.size(); ++i) many[i]->NextPrompt(marks[i] + 1);
  }
  Report("key to echo, one door", echo);
  Report("key to echo, 32 doors at once", all);
  std::printf("%-44s %.3f ms\n", "slowest key to echo of the 32", slowest);
  Report("connect to first banner byte", firstBytes);
  if (screens > 0) {
    std::printf("%-44s %.0f bytes written, %.0f on the wire, %.2f TCP data segments\n",
                "per question screen (judgement included)", doorBytes / screens,
                wireBytes / screens, segments / screens);
  }
  return 0;
}
