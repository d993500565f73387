// Figures of the sysop's side, run by hand:
//   build/release/bench_monitor_figures [seconds [keys [visits]]]
//   1. what a door waiting at an answer prompt costs, without a monitor and
//      with one attached that reads all it is sent (processor time and
//      wake-ups of all the door's threads);
//   2. a key typed in a monitor to its effect in the door (the echo the
//      caller gets), beside the same key typed by the caller;
//   3. the visit log's cost per visit, as a door has it: one log per
//      process, its two lines, its stop.
// The door is the built binary, headless, its caller on loopback TCP.

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "common/monitor_protocol.h"
#include "door_rig.h"
#include "e2e/monitor_rig.h"
#include "pc/chips/clock.h"
#include "pc/dos/dos.h"
#include "pc/host/visit_log.h"
#include "pc/host/visit_record.h"

namespace {

using bench::Ms;
using bench::SteadyClock;
namespace monitor = common::monitor;

// A monitor that reads all it is sent, on its own thread.
struct ReadingMonitor {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
  bool Attach(const std::string& socket) {
    fd = e2e::ConnectMonitorSocket(socket);
    if (fd < 0) return false;
    reader = std::thread([this] {
      char buffer[65536];
      while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (read(fd, buffer, sizeof buffer) <= 0) return;
      }
    });
    return true;
  }
  bool Type(char key) {
    std::string frame;
    monitor::AppendFrame(frame, monitor::Type::Keys, std::string_view(&key, 1));
    return write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  }
  ~ReadingMonitor() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
  }
};

struct Waiting {
  double cpuPercent = 0, wakeUpsPerSecond = 0;
};

Waiting CostWhileWaiting(pid_t pid, int seconds) {
  bench::ProcessCost cost = bench::CostOf(pid);
  const auto start = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  bench::ProcessCost after = bench::CostOf(pid);
  after -= cost;
  const double s = Ms(SteadyClock::now() - start) / 1000;
  return {after.cpuNs / 1e9 / s * 100, after.runs / s};
}

// From a key to the first byte of its echo, then on to the next prompt.
template <typename Typist>
bench::Spread KeyToEcho(bench::RemoteDoor& door, int keys, Typist type) {
  std::vector<double> ms;
  for (int i = 0; i < keys; ++i) {
    const char key = static_cast<char>('1' + i % 4);
    const std::size_t mark = door.caller().Data().size();
    const auto sent = SteadyClock::now();
    if (!type(key)) break;
    while (!door.HasEcho(key, mark)) {
      if (!door.caller().Pump(bench::Millis(1000))) return bench::SpreadOf(ms);
    }
    ms.push_back(Ms(SteadyClock::now() - sent));
    if (!door.NextPrompt(mark)) break;
  }
  return bench::SpreadOf(ms);
}

void VisitLogCost(int visits) {
  e2e::ScratchDir dir;
  pc::SystemClock clock;
  pc::Dos dos(clock, nullptr, {});
  pc::VisitRecord::Settings settings;
  settings.nodeDirectory = dir.Path();
  settings.lines = {"fd:3", "tty:/dev/ttyS1", "tty:/dev/ttyS2", "tty:/dev/ttyS3"};
  std::vector<double> flow, whole;
  for (int i = 0; i < visits; ++i) {
    const auto began = SteadyClock::now();
    pc::VisitLog log(pc::VisitLog::Kind::File, dir.File("visits.log"), clock, 2);
    pc::VisitRecord record(dos, settings);
    record.SetLog(&log);
    pc::VisitFacts facts;
    facts.node = 3;
    facts.caller = "Jane Caller";
    facts.comPort = 1;
    facts.rate = 38400;
    const auto start = SteadyClock::now();
    record.VisitStarted(facts);
    record.VisitEnding(pc::VisitEnd::Quit);
    record.VisitEnded({17, 4, 3, 7});
    record.ProgramEnded(0, 0, false);
    flow.push_back(Ms(SteadyClock::now() - start));
    log.Stop(10000);
    whole.push_back(Ms(SteadyClock::now() - began));
  }
  std::ifstream in(dir.File("visits.log"));
  long lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  const bench::Spread f = bench::SpreadOf(flow), w = bench::SpreadOf(whole);
  std::printf(
      "visit log, %d visits (%ld of %d lines written): on the door's flow %.1f us per "
      "visit (p99 %.1f us); with the writer's start, two appends and stop %.1f us "
      "(p99 %.1f us)\n",
      visits, lines, 2 * visits, f.median * 1000, f.p99 * 1000, w.median * 1000, w.p99 * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int keys = argc > 2 ? std::atoi(argv[2]) : 300;
  const int visits = argc > 3 ? std::atoi(argv[3]) : 2000;

  bench::RemoteDoor door;
  bench::RemoteDoor::Setup setup;
  setup.answerSeconds = "3000";  // the prompt waits while the figures are taken
  if (!door.Start(setup) || !door.FirstByte() || !door.ToFirstQuestion()) {
    std::fprintf(stderr, "the door did not come to its first question: %s\n",
                 door.failure().c_str());
    return 1;
  }
  const Waiting alone = CostWhileWaiting(door.Pid(), seconds);
  ReadingMonitor watcher;
  const std::string socket = door.dir().File(std::string(monitor::SocketName));
  if (!watcher.Attach(socket)) {
    std::fprintf(stderr, "no monitor socket at %s\n", socket.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Waiting watched = CostWhileWaiting(door.Pid(), seconds);
  std::printf(
      "a door waiting at an answer prompt, %d s each: alone %.3f %% of a core, %.1f "
      "wake-ups/s; with a monitor attached %.3f %%, %.1f wake-ups/s (%.3f %% more)\n",
      seconds, alone.cpuPercent, alone.wakeUpsPerSecond, watched.cpuPercent,
      watched.wakeUpsPerSecond, watched.cpuPercent - alone.cpuPercent);

  const bench::Spread fromMonitor = KeyToEcho(door, keys, [&](char k) { return watcher.Type(k); });
  const bench::Spread fromCaller =
      KeyToEcho(door, keys, [&](char k) { return door.caller().Send(std::string(1, k)); });
  std::printf(
      "key to the caller's echo, %zu keys each: from the monitor median %.2f ms, p99 %.2f "
      "ms, max %.2f ms; from the caller median %.2f ms, p99 %.2f ms, max %.2f ms\n",
      fromMonitor.n, fromMonitor.median, fromMonitor.p99, fromMonitor.max, fromCaller.median,
      fromCaller.p99, fromCaller.max);

  VisitLogCost(visits);
  return 0;
}
