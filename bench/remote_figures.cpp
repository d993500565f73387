// Figures of remote visits, measured on the built door over loopback TCP:
// key-to-echo latency, connect to first banner byte, CPU while waiting for
// an answer (one door and 32 at once), and what a question screen costs on
// the wire. Run by hand: build/<dir>/bench_remote_figures
// [rounds [port-rate [uart]]]; the UART may also come from THKESTRV_UART1.

#include <cstdlib>
#include <memory>

#include "door_rig.h"

namespace {

using namespace bench;

double CpuShare(const ProcessCost& c, double wall) { return c.cpuNs / 1e9 / wall; }

// A listening door on a port of its own, the caller dialled in.
struct Door : RemoteDoor {
  static Setup& Defaults() {
    static Setup setup;
    return setup;
  }
  bool Start(const std::string& answerSeconds) {
    Setup setup = Defaults();
    setup.answerSeconds = answerSeconds;
    setup.listen = true;
    return RemoteDoor::Start(setup);
  }
  bool Connect() { return FirstByte(); }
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
  Door::Setup& defaults = Door::Defaults();
  if (argc > 2) defaults.portRate = argv[2];
  // The chip: the third argument, else this program's own THKESTRV_UART1,
  // which the door would not see otherwise.
  if (argc > 3) {
    defaults.uart = argv[3];
  } else if (const char* uart = std::getenv("THKESTRV_UART1"); uart && *uart) {
    defaults.uart = uart;
  }
  std::printf("%s at %s bit/s, %d rounds\n", defaults.uart.c_str(), defaults.portRate.c_str(),
              rounds);

  // One door: connect, key-to-echo over many questions, wire cost per screen.
  std::vector<double> echo, firstBytes;
  double wireBytes = 0, doorBytes = 0, segments = 0;
  int screens = 0;
  {
    Door door;
    if (!door.Start("60") || !door.Connect() || !door.ToFirstQuestion()) {
      std::fprintf(stderr, "door did not reach its first question: %s\n", door.failure().c_str());
      return 1;
    }
    firstBytes.push_back(Ms(door.firstByte()));
    for (int i = 0; i < rounds; ++i) {
      std::size_t rawMark = door.caller().Raw().size(), dataMark = door.caller().Data().size();
      uint32_t segMark = DataSegmentsIn(door.caller().Fd());
      auto latency = door.KeyToEcho(static_cast<char>('1' + i % 4));
      if (!latency || !door.NextPrompt(dataMark + 1)) break;
      echo.push_back(Ms(*latency));
      wireBytes += static_cast<double>(door.caller().Raw().size() - rawMark);
      doorBytes += static_cast<double>(door.caller().Data().size() - dataMark);
      segments += DataSegmentsIn(door.caller().Fd()) - segMark;
      ++screens;
    }

    // CPU of the door while it waits for an answer.
    double wall = 0;
    ProcessCost cost = CostOf(door.Pid());
    auto start = SteadyClock::now();
    usleep(5'000'000);
    ProcessCost spent = CostOf(door.Pid());
    spent -= cost;
    wall = Ms(SteadyClock::now() - start) / 1000;
    std::printf("%-44s %.3f %% of a core\n", "one door waiting for an answer",
                CpuShare(spent, wall) * 100);
  }

  // Connect to first banner byte, on fresh doors.
  for (int i = 0; i < 10; ++i) {
    Door door;
    if (door.Start("60") && door.Connect()) firstBytes.push_back(Ms(door.firstByte()));
  }

  // 32 doors waiting at once.
  constexpr int Doors = 32;
  std::vector<std::unique_ptr<Door>> many;
  for (int i = 0; i < Doors; ++i) {
    many.push_back(std::make_unique<Door>());
    if (!many.back()->Start("60")) {
      std::fprintf(stderr, "one of the 32 doors did not start: %s\n",
                   many.back()->failure().c_str());
      return 1;
    }
  }
  for (auto& door : many) {
    if (!door->Connect() || !door->ToFirstQuestion()) {
      std::fprintf(stderr, "one of the 32 doors did not reach its first question: %s\n",
                   door->failure().c_str());
      return 1;
    }
  }
  std::vector<ProcessCost> before;
  for (auto& door : many) before.push_back(CostOf(door->Pid()));
  auto start = SteadyClock::now();
  usleep(5'000'000);
  ProcessCost total;
  for (int i = 0; i < Doors; ++i) {
    ProcessCost c = CostOf(many[static_cast<std::size_t>(i)]->Pid());
    c -= before[static_cast<std::size_t>(i)];
    total += c;
  }
  double wall = Ms(SteadyClock::now() - start) / 1000;
  std::printf("%-44s %.3f %% of a core in all\n", "32 doors waiting for an answer",
              CpuShare(total, wall) * 100);
  double slowest = 0;
  std::vector<double> all;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::size_t> marks;
    for (auto& door : many) marks.push_back(door->caller().Data().size());
    auto sent = SteadyClock::now();
    const char key = static_cast<char>('1' + round % 4);
    for (auto& door : many) door->caller().Send(std::string(1, key));
    // One poll over all the callers, so each echo is timed as it lands.
    std::vector<bool> done(many.size(), false);
    std::size_t left = many.size();
    while (left > 0 && SteadyClock::now() - sent < Patience) {
      std::vector<pollfd> fds;
      for (auto& door : many) fds.push_back({door->caller().Fd(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      auto now = SteadyClock::now();
      for (std::size_t i = 0; i < many.size(); ++i) {
        if (done[i] || !fds[i].revents) continue;
        many[i]->caller().Pump(Millis(0));
        if (!many[i]->HasEcho(key, marks[i])) continue;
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
