// Figures of the sysop's side, run by hand:
//   build/release/bench_monitor_figures [seconds [keys [visits]]]
//   1. CPU of a door waiting at an answer prompt, without a monitor and with
//      one attached (a monitor that reads all it is sent);
//   2. a key typed in a monitor to its effect in the door (the echo the
//      caller gets), beside the same key typed by the caller;
//   3. the visit log's cost per visit: on the door's flow (the start line,
//      the end line) and on the writer thread.
// The door is the built binary, headless, its caller on a socket pair.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "common/monitor_protocol.h"
#include "e2e/door_process.h"
#include "e2e/monitor_rig.h"
#include "pc/chips/clock.h"
#include "pc/dos/dos.h"
#include "pc/host/visit_log.h"
#include "pc/host/visit_record.h"

namespace {

using namespace e2e;
namespace monitor = common::monitor;

constexpr const char* AnsiQuestion = "Do you want ANSI/GRAPHICS? [y/n] ";
constexpr const char* AnswerPrompt = "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]? ";
constexpr Millis Patience{20000};

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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
  // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// A door at its first answer prompt, with long answer times so it waits.
struct WaitingDoor {
  ScratchDir dir, runtime;
  DoorProcess process;
  CallerLine caller;
  bool Start() {
    std::error_code error;
    if (!std::filesystem::copy_file(BundledQuestions(), dir.File("THKESTRV.DAT"), error))
      return false;
    dir.Write("THDOORS.DAT", DropFile{}.Bytes());
    int doorEnd = -1, callerEnd = -1;
    if (!SocketPair(doorEnd, callerEnd)) return false;
    caller.Adopt(callerEnd);
    DoorProcess::Options options;
    options.dir = dir.Path();
    options.args = {"/D3000"};
    options.env = {{"THKESTRV_COM1", "fd:" + std::to_string(PassedFd)},
                   {"XDG_RUNTIME_DIR", runtime.Path()}};
    options.passFd = doorEnd;
    const bool started = process.Start(options);
    close(doorEnd);
    if (!started || !caller.WaitFor(AnsiQuestion, Patience) || !caller.Send("n")) return false;
    return caller.WaitFor(AnswerPrompt, Patience);
  }
  std::string Socket() const { return dir.File(std::string(monitor::SocketName)); }
};

// A monitor that reads all it is sent, on its own thread.
struct ReadingMonitor {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> bytes{0};
  std::thread reader;
  bool Attach(const std::string& socket) {
    fd = ConnectMonitorSocket(socket);
    if (fd < 0) return false;
    reader = std::thread([this] {
      char buffer[65536];
      while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        bytes += static_cast<std::size_t>(n);
      }
    });
    return true;
  }
  void Type(char key) {
    std::string frame;
    monitor::AppendFrame(frame, monitor::Type::Keys, std::string_view(&key, 1));
    (void)!write(fd, frame.data(), frame.size());
  }
  ~ReadingMonitor() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
  }
};

double DoorCpu(WaitingDoor& door, int seconds) {
  const double before = CpuSeconds(door.process.Pid());
  const auto start = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return (CpuSeconds(door.process.Pid()) - before) / (Ms(SteadyClock::now() - start) / 1000);
}

// From the key to the caller's first byte of its echo.
template <typename Typist>
std::vector<double> KeyToEcho(WaitingDoor& door, int keys, Typist type) {
  std::vector<double> ms;
  for (int i = 0; i < keys; ++i) {
    const char key = static_cast<char>('1' + i % 4);
    const std::size_t mark = door.caller.Data().size();
    const auto sent = SteadyClock::now();
    type(key);
    if (!door.caller.WaitFor(std::string(1, key), Patience, mark)) break;
    ms.push_back(Ms(SteadyClock::now() - sent));
    if (!door.caller.WaitFor(AnswerPrompt, Patience, mark)) break;
  }
  return ms;
}

// As a door has it: one log per process, two lines per visit, then the stop
// that waits for them.
void VisitLogCost(int visits) {
  ScratchDir dir;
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
    flow.push_back(Ms(SteadyClock::now() - start) * 1000);
    log.Stop(10000);
    whole.push_back(Ms(SteadyClock::now() - began) * 1000);
  }
  std::ifstream in(dir.File("visits.log"));
  long lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  std::printf("visit log, %d visits (%ld of %d lines written): on the door's flow %.1f us per "
              "visit (median; p99 %.1f us); with the writer's start, its two appends and its "
              "stop %.1f us (p99 %.1f us)\n",
              visits, lines, 2 * visits, Percentile(flow, 0.5), Percentile(flow, 0.99),
              Percentile(whole, 0.5), Percentile(whole, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;
  const int visits = argc > 3 ? std::atoi(argv[3]) : 2000;

  WaitingDoor door;
  if (!door.Start()) {
    std::fprintf(stderr, "the door did not come to its first question\n");
    return 1;
  }
  const double alone = DoorCpu(door, seconds);
  ReadingMonitor watcher;
  if (!watcher.Attach(door.Socket())) {
    std::fprintf(stderr, "no monitor socket at %s\n", door.Socket().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double watched = DoorCpu(door, seconds);
  std::printf(
      "CPU of a door waiting at an answer prompt, %d s each: %.3f %% of a core alone, "
      "%.3f %% with a monitor attached (%.3f %% more)\n",
      seconds, alone * 100, watched * 100, (watched - alone) * 100);

  const auto fromMonitor = KeyToEcho(door, keys, [&](char k) { watcher.Type(k); });
  const auto fromCaller =
      KeyToEcho(door, keys, [&](char k) { door.caller.Send(std::string(1, k)); });
  std::printf(
      "key to the caller's echo, %zu keys each: from the monitor median %.2f ms, p99 %.2f "
      "ms; from the caller median %.2f ms, p99 %.2f ms\n",
      fromMonitor.size(), Percentile(fromMonitor, 0.5), Percentile(fromMonitor, 0.99),
      Percentile(fromCaller, 0.5), Percentile(fromCaller, 0.99));
  door.process.Kill();

  VisitLogCost(visits);
  return 0;
}
