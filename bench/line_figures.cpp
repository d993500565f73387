// The caller's line side by side, in one run, over loopback TCP:
//   1. key to echo: a minimal echo program, a socat relay (socat FD PIPE) and
//      the door at an answer prompt, for each UART kind at 38400 and 2400
//      bit/s, with the door's figures as ratios to the echo program's; every
//      caller thinks 50 to 200 ms before a key, floors and doors alike;
//   2. per question screen: the door's processor time, thread wake-ups,
//      bytes and TCP data segments;
//   3. connect to first byte on a listening door;
//   4. 64 doors with their callers pinned to 2 processors: processor time and
//      wake-ups while all wait at a prompt, beside 64 processes asleep (the
//      floor of waiting is no wake-up at all), then key to echo with every
//      caller typing at once (thinking between rounds, beside 64 echo
//      programs keyed the same way), and with each caller typing at its own
//      moment of every second.
// The figures of the machine's cost, each as a ratio to its floor, are
// bench/machine_figures.sh's. Run by hand: bench/line_figures.sh [rounds [doors]].
//
// With --web first, a browser's line (a WebSocket, fd:N,ws) beside the
// telnet line in the same run: key to echo with the two doors' keys taken
// in turn, the cost per question screen, and the 64 doors on 2 processors
// for each protocol: bench/line_figures.sh --web [rounds [doors]].

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <random>

#include "door_rig.h"

namespace {

using namespace bench;

// The least a program can do to echo: read what came, write it back.
[[noreturn]] void EchoLoop(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) _exit(0);
    for (ssize_t done = 0; done < n;) {
      ssize_t k = write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (k <= 0) _exit(0);
      done += k;
    }
  }
}

pid_t StartEcho(int fd) {
  pid_t pid = fork();
  if (pid == 0) EchoLoop(fd);
  return pid;
}

pid_t StartSocat(int fd) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, e2e::PassedFd);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    std::string from = "FD:" + std::to_string(e2e::PassedFd);
    execlp("socat", "socat", from.c_str(), "PIPE", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Key to echo against a plain echoing peer: one byte out, the same byte back.
Spread EchoSpread(pid_t (*start)(int), int rounds) {
  int serverEnd = -1, callerEnd = -1;
  if (!TcpPair(serverEnd, callerEnd)) return {};
  pid_t pid = start(serverEnd);
  close(serverEnd);
  std::vector<double> ms;
  Thinking thinking(2026);
  for (int i = 0; i < rounds; ++i) {
    thinking.Think();
    char key = static_cast<char>('1' + i % 4), back = 0;
    auto sent = SteadyClock::now();
    if (write(callerEnd, &key, 1) != 1) break;
    pollfd p{callerEnd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(Patience.count())) <= 0 || read(callerEnd, &back, 1) != 1)
      break;
    ms.push_back(Ms(SteadyClock::now() - sent));
  }
  close(callerEnd);
  Stop(pid);
  return SpreadOf(ms);
}

struct DoorRun {
  Spread echo;
  double cpuMsPerScreen = 0, wakeUpsPerScreen = 0, bytesPerScreen = 0, segmentsPerScreen = 0;
  bool ok = false;
};

DoorRun RunDoor(const std::string& uart, const std::string& rate, int rounds) {
  DoorRun run;
  RemoteDoor door;
  RemoteDoor::Setup setup;
  setup.uart = uart;
  setup.portRate = rate;
  if (!door.Start(setup) || !door.ToFirstQuestion()) {
    std::fprintf(stderr, "%s at %s: %s\n", uart.c_str(), rate.c_str(), door.failure().c_str());
    return run;
  }
  std::vector<double> ms;
  ProcessCost cost = CostOf(door.Pid());
  std::size_t rawMark = door.caller().Raw().size();
  uint32_t segMark = DataSegmentsIn(door.caller().Fd());
  int screens = 0;
  Thinking thinking(2026);
  for (int i = 0; i < rounds; ++i) {
    thinking.Think();
    std::size_t mark = door.caller().Data().size();
    auto latency = door.KeyToEcho(static_cast<char>('1' + i % 4));
    if (!latency || !door.NextPrompt(mark + 1)) break;
    ms.push_back(Ms(*latency));
    ++screens;
  }
  ProcessCost spent = CostOf(door.Pid());
  spent -= cost;
  if (screens == 0) return run;
  run.echo = SpreadOf(ms);
  run.cpuMsPerScreen = spent.cpuNs / 1e6 / screens;
  run.wakeUpsPerScreen = spent.runs / screens;
  run.bytesPerScreen = static_cast<double>(door.caller().Raw().size() - rawMark) / screens;
  run.segmentsPerScreen =
      static_cast<double>(DataSegmentsIn(door.caller().Fd()) - segMark) / screens;
  run.ok = true;
  return run;
}

void PrintSpread(const char* what, const Spread& s, const Spread& base) {
  if (s.n == 0) {
    std::printf("%-40s no samples\n", what);
    return;
  }
  std::printf("%-40s median %8.3f ms  p99 %8.3f ms  max %8.3f ms", what, s.median, s.p99, s.max);
  if (base.n > 0 && base.median > 0 && base.p99 > 0)
    std::printf("   x%.0f / x%.0f", s.median / base.median, s.p99 / base.p99);
  std::printf("\n");
}

// What count processes cost together over a few seconds.
ProcessCost CostOver(const std::vector<pid_t>& pids, double seconds, double& wall) {
  std::vector<ProcessCost> before;
  for (pid_t pid : pids) before.push_back(CostOf(pid));
  auto start = SteadyClock::now();
  usleep(static_cast<useconds_t>(seconds * 1e6));
  ProcessCost total;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    ProcessCost c = CostOf(pids[i]);
    c -= before[i];
    total += c;
  }
  wall = Ms(SteadyClock::now() - start) / 1000;
  return total;
}

void PrintIdle(const char* what, const ProcessCost& c, double wall, std::size_t count) {
  std::printf("%-40s %7.3f %% of a core in all, %7.2f wake-ups/s per process\n", what,
              c.cpuNs / 1e9 / wall * 100, c.runs / wall / static_cast<double>(count));
}

// The floor of the many-door figure on the same processors: as many echo
// programs, every caller typing at once, ten rounds.
Spread AllAtOnceToEchoPrograms(int count) {
  std::vector<int> callers;
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    int serverEnd = -1, callerEnd = -1;
    if (!TcpPair(serverEnd, callerEnd)) break;
    pids.push_back(StartEcho(serverEnd));
    close(serverEnd);
    callers.push_back(callerEnd);
  }
  std::vector<double> ms;
  Thinking thinking(2027);
  for (int round = 0; round < 10; ++round) {
    thinking.Think();
    const char key = static_cast<char>('1' + round % 4);
    auto sent = SteadyClock::now();
    for (int fd : callers) (void)!write(fd, &key, 1);
    std::vector<bool> done(callers.size(), false);
    std::size_t left = callers.size();
    while (left > 0 && SteadyClock::now() - sent < Patience) {
      std::vector<pollfd> fds;
      for (int fd : callers) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      auto now = SteadyClock::now();
      for (std::size_t i = 0; i < callers.size(); ++i) {
        char back;
        if (done[i] || !fds[i].revents || read(callers[i], &back, 1) != 1) continue;
        done[i] = true;
        --left;
        ms.push_back(Ms(now - sent));
      }
    }
  }
  for (int fd : callers) close(fd);
  for (pid_t pid : pids) Stop(pid);
  return SpreadOf(ms);
}

// Callers as they come: in each of ten seconds every caller sends one key at
// a random moment of that second, each echo timed from its own key. Busier
// than a game played (a key a second, every caller at once); the all-at-once
// figure is the worst case beside it.
std::vector<double> KeysAtTheirOwnMoments(std::vector<std::unique_ptr<RemoteDoor>>& many) {
  std::mt19937 random(2026);
  std::uniform_int_distribution<int> moment(0, 999'999);
  std::vector<double> ms;
  for (int round = 0; round < 10; ++round) {
    const char key = static_cast<char>('1' + round % 4);
    const auto start = SteadyClock::now();
    std::vector<SteadyClock::time_point> due, sent(many.size());
    std::vector<std::size_t> marks;
    for (auto& door : many) {
      due.push_back(start + std::chrono::microseconds(moment(random)));
      marks.push_back(door->caller().Data().size());
    }
    std::vector<bool> gone(many.size(), false), done(many.size(), false);
    std::size_t left = many.size();
    while (left > 0 && SteadyClock::now() - start < Patience) {
      auto now = SteadyClock::now();
      auto next = start + Patience;
      for (std::size_t i = 0; i < many.size(); ++i) {
        if (gone[i]) continue;
        if (due[i] <= now) {
          many[i]->caller().Send(std::string(1, key));
          sent[i] = SteadyClock::now();
          gone[i] = true;
        } else {
          next = std::min(next, due[i]);
        }
      }
      std::vector<pollfd> fds;
      for (auto& door : many) fds.push_back({door->caller().Fd(), POLLIN, 0});
      const auto wait = std::chrono::duration_cast<Millis>(next - SteadyClock::now()).count();
      if (poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long>(wait, 0, 100))) <= 0)
        continue;
      now = SteadyClock::now();
      for (std::size_t i = 0; i < many.size(); ++i) {
        if (!fds[i].revents) continue;
        many[i]->caller().Pump(Millis(0));  // a next screen too, or poll would spin
        if (!gone[i] || done[i] || !many[i]->HasEcho(key, marks[i])) continue;
        done[i] = true;
        --left;
        ms.push_back(Ms(now - sent[i]));
      }
    }
    for (std::size_t i = 0; i < many.size(); ++i) many[i]->NextPrompt(marks[i] + 1);
  }
  return ms;
}

void ManyDoors(int doors, const RemoteDoor::Setup& setup = {}, const char* line = "telnet") {
  if (!PinToProcessors(2)) {
    std::printf("fewer than 2 processors: no many-door figures\n");
    return;
  }
  std::printf("\n%d doors and their callers on 2 processors, %s lines\n", doors, line);
  std::vector<std::unique_ptr<RemoteDoor>> many;
  std::vector<pid_t> pids;
  for (int i = 0; i < doors; ++i) {
    many.push_back(std::make_unique<RemoteDoor>());
    if (!many.back()->Start(setup)) {
      std::fprintf(stderr, "door %d: %s\n", i, many.back()->failure().c_str());
      return;
    }
  }
  for (auto& door : many) {
    if (!door->ToFirstQuestion()) {
      std::fprintf(stderr, "a door: %s\n", door->failure().c_str());
      return;
    }
    pids.push_back(door->Pid());
  }
  usleep(500'000);  // let the last screens settle
  double wall = 0;
  ProcessCost waiting = CostOver(pids, 5, wall);

  std::vector<pid_t> sleepers;
  for (int i = 0; i < doors; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      for (;;) pause();
    }
    sleepers.push_back(pid);
  }
  usleep(200'000);  // each has run once, to its first pause
  double sleepWall = 0;
  ProcessCost sleeping = CostOver(sleepers, 5, sleepWall);
  for (pid_t pid : sleepers) Stop(pid);
  PrintIdle("doors waiting at a prompt", waiting, wall, pids.size());
  PrintIdle("processes asleep", sleeping, sleepWall, sleepers.size());

  std::vector<double> all;
  Thinking thinking(2027);
  for (int round = 0; round < 10; ++round) {
    thinking.Think();
    std::vector<std::size_t> marks;
    for (auto& door : many) marks.push_back(door->caller().Data().size());
    const char key = static_cast<char>('1' + round % 4);
    auto sent = SteadyClock::now();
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
        all.push_back(Ms(now - sent));
      }
    }
    for (std::size_t i = 0; i < many.size(); ++i) many[i]->NextPrompt(marks[i] + 1);
  }
  std::vector<double> staggered = KeysAtTheirOwnMoments(many);
  Spread floor = AllAtOnceToEchoPrograms(doors);
  PrintSpread("echo programs, all typing at once", floor, {});
  PrintSpread("doors, all typing at once", SpreadOf(all), floor);
  PrintSpread("doors, each typing at its own moment", SpreadOf(staggered), {});
}

// A telnet door and a WebSocket door, their keys taken in turn so both see
// the same moments of the machine: key to echo, and per question screen the
// processor time, wake-ups, bytes and TCP data segments.
void WebBesideTelnet(int rounds) {
  RemoteDoor::Setup web;
  web.webSocket = true;
  const std::pair<const char*, RemoteDoor::Setup> lines[] = {{"telnet line", {}},
                                                             {"WebSocket line", web}};
  std::vector<std::unique_ptr<RemoteDoor>> doors;
  for (const auto& [name, setup] : lines) {
    doors.push_back(std::make_unique<RemoteDoor>());
    if (!doors.back()->Start(setup) || !doors.back()->ToFirstQuestion()) {
      std::fprintf(stderr, "%s: %s\n", name, doors.back()->failure().c_str());
      return;
    }
  }
  struct Taken {
    std::vector<double> ms;
    ProcessCost cost;
    std::size_t raw = 0;
    uint32_t segments = 0;
  };
  std::vector<Taken> taken(doors.size());
  for (std::size_t d = 0; d < doors.size(); ++d) {
    taken[d].cost = CostOf(doors[d]->Pid());
    taken[d].raw = doors[d]->caller().Raw().size();
    taken[d].segments = DataSegmentsIn(doors[d]->caller().Fd());
  }
  Thinking thinking(2026);
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t d = 0; d < doors.size(); ++d) {
      thinking.Think();
      RemoteDoor& door = *doors[(d + static_cast<std::size_t>(i)) % doors.size()];
      Taken& t = taken[(d + static_cast<std::size_t>(i)) % doors.size()];
      std::size_t mark = door.caller().Data().size();
      auto latency = door.KeyToEcho(static_cast<char>('1' + i % 4));
      if (!latency || !door.NextPrompt(mark + 1)) {
        std::fprintf(stderr, "a door stopped answering: %s\n", door.caller().Data().c_str());
        return;
      }
      t.ms.push_back(Ms(*latency));
    }
  }
  std::printf("\nkey to echo at an answer prompt, %d rounds, keys in turn\n", rounds);
  const Spread telnet = SpreadOf(taken[0].ms);
  for (std::size_t d = 0; d < doors.size(); ++d)
    PrintSpread(lines[d].first, SpreadOf(taken[d].ms), {});
  const Spread webSocket = SpreadOf(taken[1].ms);
  std::printf("%-40s median x%.3f  p99 x%.3f\n", "WebSocket / telnet",
              webSocket.median / telnet.median, webSocket.p99 / telnet.p99);
  std::printf("\nper question screen (key, judgement, next screen)\n");
  for (std::size_t d = 0; d < doors.size(); ++d) {
    ProcessCost spent = CostOf(doors[d]->Pid());
    spent -= taken[d].cost;
    const double screens = rounds;
    std::printf(
        "%-40s %6.3f ms CPU, %6.1f wake-ups, %5.0f bytes, %5.2f TCP data segments\n",
        lines[d].first, spent.cpuNs / 1e6 / screens, spent.runs / screens,
        static_cast<double>(doors[d]->caller().Raw().size() - taken[d].raw) / screens,
        static_cast<double>(DataSegmentsIn(doors[d]->caller().Fd()) - taken[d].segments) / screens);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool web = argc > 1 && std::string(argv[1]) == "--web";
  if (web) {
    --argc;
    ++argv;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  int doors = argc > 2 ? std::atoi(argv[2]) : 64;
  signal(SIGPIPE, SIG_IGN);
  if (web) {
    WebBesideTelnet(rounds);
    if (doors > 0) {
      RemoteDoor::Setup webSocket;
      webSocket.webSocket = true;
      ManyDoors(doors, {}, "telnet");
      ManyDoors(doors, webSocket, "WebSocket");
    }
    return 0;
  }
  std::printf(
      "key to echo over loopback, %d rounds each, the caller thinking 50 to 200 ms before "
      "a key; x = ratio to the echo program (median / p99)\n",
      rounds);
  Spread echo = EchoSpread(StartEcho, rounds);
  Spread socat = EchoSpread(StartSocat, rounds);
  PrintSpread("echo program", echo, {});
  PrintSpread("socat relay", socat, echo);

  std::map<std::string, DoorRun> runs;
  for (const char* rate : {"38400", "2400"}) {
    for (const char* uart : {"16550A", "16550", "16450", "8250"}) {
      DoorRun run = RunDoor(uart, rate, rounds);
      std::string name = std::string("door ") + uart + " at " + rate;
      PrintSpread(name.c_str(), run.echo, echo);
      runs[name] = run;
    }
  }

  std::printf("\nper question screen (key, judgement, next screen)\n");
  for (const auto& [name, run] : runs) {
    if (!run.ok) continue;
    std::printf("%-40s %6.3f ms CPU, %6.1f wake-ups, %5.0f bytes, %5.2f TCP data segments\n",
                name.c_str(), run.cpuMsPerScreen, run.wakeUpsPerScreen, run.bytesPerScreen,
                run.segmentsPerScreen);
  }

  std::printf("\n");
  for (bool speaksTelnet : {true, false}) {
    std::vector<double> first;
    for (int i = 0; i < 10; ++i) {
      RemoteDoor door;
      RemoteDoor::Setup setup;
      setup.listen = true;
      if (door.Start(setup) && door.FirstByte(speaksTelnet)) first.push_back(Ms(door.firstByte()));
    }
    PrintSpread(speaksTelnet ? "listen: connect to first byte, telnet"
                             : "listen: connect to first byte, silent",
                SpreadOf(first), {});
  }

  if (doors > 0) ManyDoors(doors);
  return 0;
}
