// What the emulated machine costs a caller and the host, each figure beside
// its floor measured the same way in the same run: a plain echo process
// (bench_echo_line) per caller, a C++ program linked with the door's own
// libraries that writes one byte (one_byte.cpp, linked by the script).
// Every process under test is started the same way (fork and exec from here,
// the caller's end of a loopback TCP connection passed in as THKESTRV_COM1=
// fd:10, the same arguments and environment) and pinned to the door cores;
// this program, the callers, runs on a core of its own. Callers think 50 to
// 200 ms before a key, as people do, so no figure is taken on warm cores
// answering back to back. The figures:
//   crowd   64 callers key in the same instant; key to its echo (the key and
//           the line end; an echo process: the key), p99 of every key of
//           every round; the median of that over the repeats (floor and
//           doors in turn), so one run that others' work got in the way of
//           does not make the figure. Then the same processes
//           waiting at the prompt: processor time of all, context switches
//           of all threads a second a process, PSS (smaps_rollup).
//   one     one caller, at 38400 and 2400 bit/s (the drop file's rate):
//           key to echo; at 38400 also, from the key to the next prompt
//           over all keys, the process's CPU clock (every thread) and its
//           threads' voluntary and involuntary context switches, per key,
//           and the threads it has (/proc/PID/task).
//   perf    futex and all system calls a screen, perf stat on the syscall
//           tracepoints (the door runs unhindered).
//   strace  the same counted by strace -f, calls begun inside the window.
//   start   fork to the first byte of the banner at the caller, median.
// With each figure the load average and the share of the door cores that
// other programs took meanwhile (from /proc/stat), for judging the noise.
//
// Run through bench/machine_figures.sh, or by hand:
//   bench_machine_figures [--door-cores 12,13] [--caller-core 14]
//       [--keys 200] [--rounds 30] [--crowd-repeats 2] [--doors 64]
//       [--idle-seconds 10] [--starts 20] [--only crowd,one,perf,strace,start]
//       [--line-options ,raw|,ws] [--nice N] [--echo PROGRAM] [--start-floor PROGRAM]...
//       [LABEL=]DOOR...
// DOOR is a built thkestrv with its THKESTRV.DAT beside it; one --start-floor
// per door, in the same order (the floor of that door's start-up).

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "door_rig.h"

namespace {

using namespace bench;

// ---- What a process costs, from the kernel's accounting of it ----------------

// Processor time of the whole process, every thread it had, in nanoseconds.
double CpuNs(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return NAN;
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Switches {
  double voluntary = 0, involuntary = 0;
  double All() const { return voluntary + involuntary; }
  Switches operator-(const Switches& o) const {
    return {voluntary - o.voluntary, involuntary - o.involuntary};
  }
};

std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tasks.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return tasks;
}

// Context switches over the threads alive now: each voluntary one is a
// thread going to sleep (and so a wake-up to come), each involuntary one a
// thread put off its processor.
Switches SwitchesOf(pid_t pid) {
  Switches s;
  for (const std::string& task : Tasks(pid)) {
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        s.voluntary += std::atof(line.c_str() + line.find(':') + 1);
      else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        s.involuntary += std::atof(line.c_str() + line.find(':') + 1);
    }
  }
  return s;
}

// Each thread's processor time (ns) and context switches so far, by id.
std::map<int, std::pair<double, double>> ThreadCosts(pid_t pid) {
  std::map<int, std::pair<double, double>> costs;
  for (const std::string& task : Tasks(pid)) {
    std::ifstream schedstat(task + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    const int tid = std::atoi(task.c_str() + task.rfind('/') + 1);
    std::ifstream status(task + "/status");
    double switches = 0;
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        switches += std::atof(line.c_str() + line.find(':') + 1);
    costs[tid] = {ns, switches};
  }
  return costs;
}

// What each thread took between two readings, a screen's share, in the
// order the threads were made.
std::string PerThread(const std::map<int, std::pair<double, double>>& before,
                      const std::map<int, std::pair<double, double>>& after, double screens) {
  std::string out;
  for (const auto& [tid, cost] : after) {
    auto b = before.find(tid);
    if (b == before.end()) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%s%.3f ms/%.2f", out.empty() ? "" : ", ",
                  (cost.first - b->second.first) / 1e6 / screens,
                  (cost.second - b->second.second) / screens);
    out += text;
  }
  return out;
}

// The threads' names, each once with how many have it.
std::string ThreadNames(pid_t pid) {
  std::map<std::string, int> names;
  for (const std::string& task : Tasks(pid)) {
    std::ifstream comm(task + "/comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  std::string out;
  for (const auto& [name, n] : names)
    out += (out.empty() ? "" : ", ") + name + (n > 1 ? " x" + std::to_string(n) : "");
  return out;
}

double PssKb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4);
  return NAN;
}

double Load() {
  std::ifstream in("/proc/loadavg");
  double one = NAN;
  in >> one;
  return one;
}

// Busy and total jiffies of the given processors.
std::pair<double, double> CoreTicks(const std::vector<int>& cores) {
  std::ifstream in("/proc/stat");
  std::string line;
  double busy = 0, total = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name.rfind("cpu", 0) != 0 || name == "cpu") continue;
    const int cpu = std::atoi(name.c_str() + 3);
    if (std::find(cores.begin(), cores.end(), cpu) == cores.end()) continue;
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    if (v.size() < 5) continue;
    double all = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(v.size(), 8); ++i) all += v[i];
    total += all;
    busy += all - v[3] - v[4];  // less idle and iowait
  }
  return {busy, total};
}

// ---- Processors ------------------------------------------------------------

std::vector<int> ParseCores(const std::string& text) {
  std::vector<int> cores;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    const std::size_t dash = part.find('-');
    const int first = std::atoi(part.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
    for (int c = first; c <= last; ++c) cores.push_back(c);
  }
  return cores;
}

bool PinTo(pid_t pid, const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  return sched_setaffinity(pid, sizeof set, &set) == 0;
}

std::string CoreList(const std::vector<int>& cores) {
  std::string out;
  for (int c : cores) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

// ---- What is started ---------------------------------------------------------

struct Settings {
  std::vector<int> doorCores{12, 13}, callerCores{14};
  int keys = 200, rounds = 30, crowdRepeats = 3, doors = 64, idleSeconds = 10, starts = 20;
  // The niceness of this program and of all it starts: on a machine others
  // share, below 0 keeps their work from standing in every measured
  // process's way alike (the processes measured still share fairly).
  int nice = 0;
  std::set<std::string> only;  // the groups of figures to measure; empty: all
  std::string echo = e2e::BuildDir() + "/bench_echo_line";
  std::string runDir;  // XDG_RUNTIME_DIR of every door: their monitor sockets
  // After fd:10 for the doors: ",raw" for no telnet, ",ws" for a browser's
  // line (the caller then frames its keys as a page does).
  std::string lineOptions;
};
Settings settings;

// The machine around a measurement: its load average, and the share of the
// door processors that went to other programs than the ones measured.
struct Conditions {
  double load = NAN, others = NAN;
};

class CoreWatch {
 public:
  CoreWatch() : ticks_(CoreTicks(settings.doorCores)), from_(SteadyClock::now()) {}
  // oursNs: what the measured processes took meanwhile.
  Conditions Stop(double oursNs) const {
    const auto now = CoreTicks(settings.doorCores);
    const double total = now.second - ticks_.second;
    const double capacity =
        Ms(SteadyClock::now() - from_) / 1000 * static_cast<double>(settings.doorCores.size());
    const double others = (now.first - ticks_.first) / total - oursNs / 1e9 / capacity;
    return {Load(), total > 0 ? std::max(0.0, others) : NAN};
  }

 private:
  std::pair<double, double> ticks_;
  SteadyClock::time_point from_;
};

// A program to start in place of the door, with the door's files.
struct Program {
  std::string label, path;
  bool isDoor = true;
  std::string questions;  // the THKESTRV.DAT to copy, for a door
};

bool HasOption(const std::string& options, const std::string& option) {
  std::stringstream in(options);
  for (std::string o; std::getline(in, o, ',');)
    if (o == option) return true;
  return false;
}

std::string DirOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

Program DoorProgram(const std::string& label, const std::string& given) {
  const std::string path = std::filesystem::absolute(given).string();
  return {label, path, true, DirOf(path) + "/THKESTRV.DAT"};
}
Program EchoProgram() { return {"echo", settings.echo, false, ""}; }

// One process under test and its caller over loopback TCP.
class Subject {
 public:
  Subject() = default;
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
  ~Subject() {
    HangUp();
    Reap(Millis(3000));
  }

  bool Start(const Program& program, const std::string& rate = "38400") {
    program_ = program;
    if (dir_.Path().empty()) return Fail("no scratch directory");
    if (program.isDoor) {
      std::error_code error;
      std::filesystem::copy_file(program.questions, dir_.File("THKESTRV.DAT"), error);
      if (error) return Fail("no " + program.questions);
      dir_.Write("THDOORS.DAT", e2e::DropFile{}.Set(5, rate).Set(14, "60").Set(20, rate).Bytes());
    }
    int doorEnd = -1, callerEnd = -1;
    if (!TcpPair(doorEnd, callerEnd)) return Fail("no loopback connection");
    const bool webSocket = program.isDoor && HasOption(settings.lineOptions, "ws");
    const bool telnet = program.isDoor && !webSocket && !HasOption(settings.lineOptions, "raw");
    caller_ = std::make_unique<e2e::CallerLine>(callerEnd, telnet);
    if (telnet) caller_->AnswerAsClient();
    if (webSocket) caller_->SpeakWebSocket();

    std::vector<std::string> argStore{program.path, "/D60"};
    std::vector<std::string> envStore = e2e::InheritedEnvironment(
        {"THKESTRV_", "TERM=", "XDG_RUNTIME_DIR="},
        {{"THKESTRV_COM1",
          "fd:" + std::to_string(e2e::PassedFd) + (program.isDoor ? settings.lineOptions : "")},
         {"THKESTRV_UART1", "16550A"},
         {"THKESTRV_CONSOLE", "headless"},
         {"TERM", "dumb"},
         {"XDG_RUNTIME_DIR", settings.runDir}});
    std::vector<char*> argv = e2e::ExecPointers(argStore), envp = e2e::ExecPointers(envStore);
    const std::string out = dir_.File("door.out"), err = dir_.File("door.err");
    started_ = SteadyClock::now();
    pid_ = fork();
    if (pid_ == 0) {
      PinTo(0, settings.doorCores);
      if (settings.nice != 0) setpriority(PRIO_PROCESS, 0, settings.nice);
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(dir_.Path().c_str()) != 0 || in < 0 || o < 0 || e < 0) _exit(120);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      if (dup2(doorEnd, e2e::PassedFd) < 0) _exit(122);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(doorEnd);
    if (pid_ < 0) return Fail("fork failed");
    return true;
  }

  // A door to its first answer prompt, in colour; an echo is there at once.
  bool ToPrompt() {
    if (!program_.isDoor) return true;
    if (!caller_->WaitFor(AnsiQuestion, Patience)) return Fail("no ANSI question");
    const std::size_t mark = caller_->Data().size();
    if (!caller_->Send("y") || !caller_->WaitFor(AnswerPrompt, Patience, mark))
      return Fail("no first question");
    return true;
  }

  // The first byte of the program's own text (the telnet opening aside).
  std::optional<double> FirstByteMs() {
    while (caller_->Data().empty()) {
      if (!caller_->Pump(Millis(1000)) || SteadyClock::now() - started_ > Patience) {
        Fail("no first byte");
        return std::nullopt;
      }
    }
    return Ms(SteadyClock::now() - started_);
  }

  // What the caller waits for after keying: the key back, and from a door
  // the end of the line and, later, the next question's prompt.
  std::string EchoOf(char key) const {
    return program_.isDoor ? std::string{key, '\r', '\n'} : std::string(1, key);
  }
  bool HasEcho(char key, std::size_t mark) const {
    return caller_->Data().find(EchoOf(key), mark) != std::string::npos;
  }
  bool HasNextScreen(std::size_t mark) const {
    return !program_.isDoor || caller_->Data().find(AnswerPrompt, mark) != std::string::npos;
  }

  void HangUp() {
    if (caller_) caller_->Close();
  }
  // Waits for the process to end after a hang-up; kills it after patience.
  void Reap(Millis patience) {
    if (pid_ <= 0) return;
    rusage usage{};
    bool ended = false;
    for (auto until = SteadyClock::now() + patience; !ended && SteadyClock::now() < until;
         usleep(2000))
      ended = wait4(pid_, nullptr, WNOHANG, &usage) == pid_;
    if (!ended) {
      kill(pid_, SIGKILL);
      wait4(pid_, nullptr, 0, &usage);
    }
    pid_ = -1;
    lifeCpuNs_ = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) *
                 1e3;
  }

  // Ends it at once (what a start-up leaves is in directories of ours);
  // the processor time of its whole life.
  double Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Reap(Millis(3000));
    return lifeCpuNs_;
  }

  e2e::CallerLine& caller() { return *caller_; }
  pid_t Pid() const { return pid_; }
  const Program& program() const { return program_; }
  const std::string& failure() const { return failure_; }

 private:
  bool Fail(const std::string& why) {
    failure_ = program_.label + ": " + why;
    return false;
  }

  Program program_;
  e2e::ScratchDir dir_;
  std::unique_ptr<e2e::CallerLine> caller_;
  pid_t pid_ = -1;
  double lifeCpuNs_ = 0;
  SteadyClock::time_point started_;
  std::string failure_;
};

double RealSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ---- One caller --------------------------------------------------------------

struct Played {
  std::vector<double> echoMs;
  int screens = 0;
  double cpuNs = 0;
  Switches switches;
  std::size_t threads = 0;
  std::string threadNames;
  std::string perThread;            // CPU and switches a screen, thread by thread
  double realFrom = 0, realTo = 0;  // the window, for a trace
  Conditions at;
  bool ok = false;
};

bool Turn(Subject& s, char key, std::vector<double>& echoMs) {
  e2e::CallerLine& caller = s.caller();
  const std::size_t mark = caller.Data().size();
  const auto sent = SteadyClock::now();
  if (!caller.Send(std::string(1, key))) return false;
  while (!s.HasEcho(key, mark))
    if (!caller.Pump(Millis(1000)) || SteadyClock::now() - sent > Patience) return false;
  echoMs.push_back(Ms(SteadyClock::now() - sent));
  while (!s.HasNextScreen(mark + 1))
    if (!caller.Pump(Millis(1000)) || SteadyClock::now() - sent > Patience) return false;
  return true;
}

// A caller that thinks between keys; a few turns first, not counted, so
// nothing of the start is in the window.
Played Play(Subject& s, int keys, int warmUp = 3) {
  Played p;
  Thinking thinking(2027);
  std::vector<double> warm;
  for (int i = 0; i < warmUp; ++i) {
    thinking.Think();
    if (!Turn(s, static_cast<char>('1' + i % 4), warm)) return p;
  }
  p.threads = Tasks(s.Pid()).size();
  p.threadNames = ThreadNames(s.Pid());
  const double cpu = CpuNs(s.Pid());
  const Switches switches = SwitchesOf(s.Pid());
  const auto threadCosts = ThreadCosts(s.Pid());
  p.realFrom = RealSeconds();
  const CoreWatch watch;
  for (int i = 0; i < keys; ++i) {
    thinking.Think();
    if (!Turn(s, static_cast<char>('1' + i % 4), p.echoMs)) break;
    ++p.screens;
  }
  p.realTo = RealSeconds();
  p.cpuNs = CpuNs(s.Pid()) - cpu;
  p.switches = SwitchesOf(s.Pid()) - switches;
  p.perThread = PerThread(threadCosts, ThreadCosts(s.Pid()), std::max(1, p.screens));
  p.at = watch.Stop(p.cpuNs);
  p.ok = p.screens == keys;
  return p;
}

Played PlayOne(const Program& program, const std::string& rate, int keys) {
  Subject s;
  if (!s.Start(program, rate) || !s.ToPrompt()) {
    std::fprintf(stderr, "%s\n", s.failure().c_str());
    return {};
  }
  return Play(s, keys);
}

// ---- System calls of one caller's screens, counted by strace ---------------

struct Traced {
  double futexPerScreen = NAN, callsPerScreen = NAN;
  Conditions at;
};

bool AllTraced(pid_t pid) {
  for (const std::string& task : Tasks(pid)) {
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("TracerPid:", 0) == 0 && std::atoi(line.c_str() + 10) == 0) return false;
  }
  return true;
}

// strace -f follows every thread; the calls counted are those that began
// inside the window of the counted screens (a call that was waiting when
// the window opened is not one of them).
Traced TraceOne(const Program& program, int keys) {
  Traced t;
  Subject s;
  if (!s.Start(program) || !s.ToPrompt()) {
    std::fprintf(stderr, "%s\n", s.failure().c_str());
    return t;
  }
  const std::string log = settings.runDir + "/strace." + std::to_string(s.Pid());
  const std::string pid = std::to_string(s.Pid());
  const pid_t tracer = fork();
  if (tracer == 0) {
    PinTo(0, settings.callerCores);
    execlp("strace", "strace", "-f", "-qq", "-ttt", "-o", log.c_str(), "-p", pid.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  for (auto until = SteadyClock::now() + Millis(5000);
       !AllTraced(s.Pid()) && SteadyClock::now() < until;)
    usleep(10'000);
  Played p = Play(s, keys);
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  if (!p.ok) return t;
  std::ifstream in(log);
  const std::regex call(R"(^\d+\s+(\d+\.\d+)\s+([a-z_0-9]+)\()");
  double futex = 0, calls = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    const double at = std::atof(m[1].str().c_str());
    if (at < p.realFrom || at > p.realTo) continue;
    ++calls;
    if (m[2] == "futex") ++futex;
  }
  std::remove(log.c_str());
  t.futexPerScreen = futex / p.screens;
  t.callsPerScreen = calls / p.screens;
  t.at = p.at;
  return t;
}

// perf stat on the system-call tracepoints: counted in the kernel, without
// stopping the door at every call as strace does. perf attaches to every
// thread there is (a door makes its threads before its first prompt);
// counting starts with perf's first interval report, a tenth of a second
// or so before the first key, so that stretch of waiting (next to nothing)
// is counted with the screens.
Traced CountOne(const Program& program, int keys) {
  Traced t;
  Subject s;
  if (!s.Start(program) || !s.ToPrompt()) {
    std::fprintf(stderr, "%s\n", s.failure().c_str());
    return t;
  }
  if (!Play(s, 0).ok) return t;  // warmed up before perf counts
  const std::string log = settings.runDir + "/perf." + std::to_string(s.Pid());
  const std::string pid = std::to_string(s.Pid());
  const pid_t counter = fork();
  if (counter == 0) {
    PinTo(0, settings.callerCores);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    execlp("perf", "perf", "stat", "-e", "syscalls:sys_enter_futex,raw_syscalls:sys_enter", "-p",
           pid.c_str(), "-I", "100", "-x,", "-o", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto counting = [&] {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') return true;
    return false;
  };
  const auto until = SteadyClock::now() + Millis(5000);
  while (!counting() && SteadyClock::now() < until && waitpid(counter, nullptr, WNOHANG) == 0)
    usleep(10'000);
  if (!counting()) {
    kill(counter, SIGKILL);
    waitpid(counter, nullptr, 0);
    std::fprintf(stderr, "perf stat did not count (is perf there, may it trace?)\n");
    return t;
  }
  Played p = Play(s, keys, 0);
  kill(counter, SIGINT);
  waitpid(counter, nullptr, 0);
  if (!p.ok) return t;
  // -x, lines: time,count,unit,event,... ("<not counted>" where nothing ran)
  std::ifstream in(log);
  double futex = 0, calls = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
    if (fields.size() < 4) continue;
    const double count = std::atof(fields[1].c_str());
    if (fields[3] == "syscalls:sys_enter_futex") futex += count;
    if (fields[3] == "raw_syscalls:sys_enter") calls += count;
  }
  std::remove(log.c_str());
  t.futexPerScreen = futex / p.screens;
  t.callsPerScreen = calls / p.screens;
  t.at = p.at;
  return t;
}

// ---- Start-up ------------------------------------------------------------------

struct Started {
  Spread ms;
  Conditions at;
};

// Fork and exec to the first byte, on fresh processes, the programs in
// turn so that each start of one has the machine as the others had it; the
// first round only warms the page cache and is not counted.
std::vector<Started> StartUps(const std::vector<Program>& programs) {
  std::vector<std::vector<double>> ms(programs.size());
  double oursNs = 0;
  const CoreWatch watch;
  for (int round = 0; round <= settings.starts; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      Subject s;
      if (!s.Start(programs[i])) continue;
      std::optional<double> first = s.FirstByteMs();
      if (!first) std::fprintf(stderr, "%s\n", s.failure().c_str());
      if (first && round > 0) ms[i].push_back(*first);
      oursNs += s.Kill();
    }
  }
  const Conditions at = watch.Stop(oursNs);
  std::vector<Started> started;
  for (const std::vector<double>& m : ms) started.push_back({SpreadOf(m), at});
  return started;
}

// ---- Many callers at once ------------------------------------------------------

struct Crowd {
  std::vector<double> echoMs;
  Spread echo;
  double idleCpuShare = NAN, idleWakeUpsPerSecond = NAN, pssKb = NAN;
  Conditions keying, waiting;
  bool ok = false;
};

// Every caller keys in the same instant, all think, and again; each echo
// timed from its own key as it lands.
std::vector<double> AllAtOnce(std::vector<std::unique_ptr<Subject>>& crowd, int rounds) {
  Thinking thinking(2028);
  std::vector<double> ms;
  const std::size_t n = crowd.size();
  for (int round = 0; round < rounds; ++round) {
    thinking.Think();
    const char key = static_cast<char>('1' + round % 4);
    std::vector<std::size_t> marks;
    std::vector<SteadyClock::time_point> sent;
    for (auto& s : crowd) marks.push_back(s->caller().Data().size());
    for (auto& s : crowd) {
      sent.push_back(SteadyClock::now());
      s->caller().Send(std::string(1, key));
    }
    std::vector<bool> echoed(n, false), screened(n, false);
    std::size_t left = n;
    const auto start = SteadyClock::now();
    while (left > 0 && SteadyClock::now() - start < Patience) {
      std::vector<pollfd> fds;
      for (auto& s : crowd) fds.push_back({s->caller().Fd(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      const auto now = SteadyClock::now();
      for (std::size_t i = 0; i < n; ++i) {
        if (!fds[i].revents || screened[i]) continue;
        crowd[i]->caller().Pump(Millis(0));
        if (!echoed[i] && crowd[i]->HasEcho(key, marks[i])) {
          echoed[i] = true;
          ms.push_back(Ms(now - sent[i]));
        }
        if (echoed[i] && crowd[i]->HasNextScreen(marks[i] + 1)) {
          screened[i] = true;
          --left;
        }
      }
    }
    if (left > 0) {
      std::fprintf(stderr, "%zu of the callers got no echo or next screen\n", left);
      return {};
    }
  }
  return ms;
}

Crowd CrowdOf(const Program& program, bool waitToo) {
  Crowd c;
  std::vector<std::unique_ptr<Subject>> crowd;
  for (int i = 0; i < settings.doors; ++i) {
    crowd.push_back(std::make_unique<Subject>());
    if (!crowd.back()->Start(program)) {
      std::fprintf(stderr, "%s\n", crowd.back()->failure().c_str());
      return c;
    }
  }
  for (auto& s : crowd) {
    if (!s->ToPrompt()) {
      std::fprintf(stderr, "%s\n", s->failure().c_str());
      return c;
    }
  }
  // Two rounds to warm up, then the counted ones.
  if (AllAtOnce(crowd, 2).empty()) return c;
  auto cpuOfAll = [&] {
    double ns = 0;
    for (auto& s : crowd) ns += CpuNs(s->Pid());
    return ns;
  };
  const double cpuBefore = cpuOfAll();
  const CoreWatch keying;
  std::vector<double> ms = AllAtOnce(crowd, settings.rounds);
  c.keying = keying.Stop(cpuOfAll() - cpuBefore);
  if (ms.empty()) return c;
  c.echo = SpreadOf(ms);
  c.echoMs = std::move(ms);
  c.ok = true;
  if (!waitToo) return c;

  // Waiting at the prompt: the last screens drawn, then a quiet stretch.
  usleep(1'000'000);
  std::vector<double> cpu;
  std::vector<Switches> switches;
  for (auto& s : crowd) {
    cpu.push_back(CpuNs(s->Pid()));
    switches.push_back(SwitchesOf(s->Pid()));
  }
  const auto start = SteadyClock::now();
  const CoreWatch waiting;
  usleep(static_cast<useconds_t>(settings.idleSeconds) * 1'000'000);
  double cpuNs = 0, wakeUps = 0, pss = 0;
  for (std::size_t i = 0; i < crowd.size(); ++i) {
    cpuNs += CpuNs(crowd[i]->Pid()) - cpu[i];
    wakeUps += (SwitchesOf(crowd[i]->Pid()) - switches[i]).All();
  }
  const double wall = Ms(SteadyClock::now() - start) / 1000;
  for (auto& s : crowd) pss += PssKb(s->Pid());
  const double count = static_cast<double>(crowd.size());
  c.idleCpuShare = cpuNs / 1e9 / wall;
  c.idleWakeUpsPerSecond = wakeUps / wall / count;
  c.pssKb = pss / count;
  c.waiting = waiting.Stop(cpuNs);
  // All hang up at once, so the doors end side by side.
  for (auto& s : crowd) s->HangUp();
  for (auto& s : crowd) s->Reap(Millis(3000));
  c.ok = true;
  return c;
}

// ---- The table -------------------------------------------------------------------

struct Cell {
  double value = NAN, floor = NAN;
  Conditions at;
};

struct Row {
  std::string figure, unit, goal;
  std::vector<Cell> cells;  // one a door, each with the floor it is set against
  Conditions floorAt;
};

std::string Number(double v, const std::string& unit) {
  if (std::isnan(v)) return "-";
  char b[64];
  const double a = std::fabs(v);
  const int digits = a == 0 ? 0 : a < 0.1 ? 3 : a < 10 ? 2 : a < 100 ? 1 : 0;
  std::snprintf(b, sizeof b, "%.*f%s%s", digits, v, unit.empty() ? "" : " ", unit.c_str());
  return b;
}

// A floor of nothing (no futex calls, no wake-ups while waiting) has no
// ratio; the goal of such a row is the figure itself.
std::string Ratio(double value, double floor) {
  if (std::isnan(value) || std::isnan(floor)) return "";
  if (floor <= 0) return value <= 0 ? "(x1)" : "(floor 0)";
  char b[32];
  std::snprintf(b, sizeof b, "(x%.2f)", value / floor);
  return b;
}

std::string Shown(const Conditions& at) {
  if (std::isnan(at.load)) return "-";
  char b[48];
  std::snprintf(b, sizeof b, "%.1f/%.0f%%", at.load, 100 * at.others);
  return b;
}

void PrintTable(const std::deque<Row>& rows, const std::vector<Program>& doors) {
  std::printf("\n%-50s %-10s", "figure", "floor");
  for (const Program& d : doors) std::printf(" %-22s", (d.label + " (ratio)").c_str());
  std::printf(" %-10s %s\n", "goal", "load/others' share of the door cores: floor, doors");
  for (const Row& r : rows) {
    if (std::all_of(r.cells.begin(), r.cells.end(),
                    [](const Cell& c) { return std::isnan(c.value); }))
      continue;  // not measured this time
    std::printf("%-50s %-10s", r.figure.c_str(), Number(r.cells.front().floor, r.unit).c_str());
    for (const Cell& c : r.cells)
      std::printf(" %-22s", (Number(c.value, r.unit) + " " + Ratio(c.value, c.floor)).c_str());
    std::printf(" %-10s %s", r.goal.c_str(), Shown(r.floorAt).c_str());
    for (const Cell& c : r.cells) std::printf("  %s", Shown(c.at).c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
}

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

void NoteSpread(const std::string& what, const Spread& s, const Conditions& at) {
  Note("  %-40s median %7.3f ms  p99 %7.3f ms  max %7.3f ms  n=%zu  load %s\n", what.c_str(),
       s.median, s.p99, s.max, s.n, Shown(at).c_str());
}

double MedianOf(const Spread& s) { return s.n ? s.median : NAN; }
double P99Of(const Spread& s) { return s.n ? s.p99 : NAN; }

int Usage() {
  std::fprintf(stderr,
               "usage: bench_machine_figures [--door-cores LIST] [--caller-core LIST] [--keys N]\n"
               "  [--rounds N] [--crowd-repeats N] [--doors N] [--idle-seconds N] [--starts N]\n"
               "  [--only crowd,one,perf,strace,start] [--line-options ,OPT] [--nice N]\n"
               "  [--echo PROGRAM] [--start-floor PROGRAM]... [LABEL=]DOOR...\n");
  return 2;
}

bool ParseArguments(int argc, char** argv, std::vector<Program>& doors,
                    std::vector<std::string>& startFloors) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    const std::map<std::string, int*> numbers{{"--keys", &settings.keys},
                                              {"--rounds", &settings.rounds},
                                              {"--crowd-repeats", &settings.crowdRepeats},
                                              {"--nice", &settings.nice},
                                              {"--doors", &settings.doors},
                                              {"--idle-seconds", &settings.idleSeconds},
                                              {"--starts", &settings.starts}};
    if (auto n = numbers.find(a); n != numbers.end()) {
      *n->second = std::atoi(value.c_str());
      ++i;
    } else if (a == "--door-cores") {
      settings.doorCores = ParseCores(value);
      ++i;
    } else if (a == "--caller-core") {
      settings.callerCores = ParseCores(value);
      ++i;
    } else if (a == "--only") {
      std::stringstream groups(value);
      for (std::string g; std::getline(groups, g, ',');) settings.only.insert(g);
      ++i;
    } else if (a == "--line-options") {
      settings.lineOptions = value;
      ++i;
    } else if (a == "--echo") {
      settings.echo = std::filesystem::absolute(value).string();
      ++i;
    } else if (a == "--start-floor") {
      startFloors.push_back(std::filesystem::absolute(value).string());
      ++i;
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      const std::size_t eq = a.find('=');
      doors.push_back(eq == std::string::npos ? DoorProgram(DirOf(a), a)
                                              : DoorProgram(a.substr(0, eq), a.substr(eq + 1)));
    }
  }
  return !doors.empty() && settings.keys > 0 && settings.rounds > 0 && settings.doors > 0 &&
         settings.starts > 0 && settings.crowdRepeats > 0 && !settings.doorCores.empty() &&
         !settings.callerCores.empty() &&
         (startFloors.empty() || startFloors.size() == doors.size());
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<Program> doors;
  std::vector<std::string> startFloors;
  if (!ParseArguments(argc, argv, doors, startFloors)) return Usage();
  std::string runDir = (std::filesystem::temp_directory_path() / "thk-machine-XXXXXX").string();
  if (mkdtemp(runDir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  settings.runDir = runDir;
  if (settings.nice != 0 && setpriority(PRIO_PROCESS, 0, settings.nice) != 0) {
    std::perror("setpriority (--nice)");
    return 1;
  }
  if (!PinTo(0, settings.callerCores)) {
    std::fprintf(stderr, "cannot pin to processors %s\n", CoreList(settings.callerCores).c_str());
    return 1;
  }
  const Program echo = EchoProgram();

  const auto quiet = CoreTicks(settings.doorCores);
  usleep(2'000'000);
  const auto quietAfter = CoreTicks(settings.doorCores);
  Note(
      "doors on processors %s, callers on %s; load %.2f; the door processors %.0f%% busy "
      "in the 2 s before the run (others' work)\n",
      CoreList(settings.doorCores).c_str(), CoreList(settings.callerCores).c_str(), Load(),
      100 * (quietAfter.first - quiet.first) / std::max(1.0, quietAfter.second - quiet.second));
  for (const Program& d : doors) Note("  %s: %s\n", d.label.c_str(), d.path.c_str());

  // The rows in the order of the figures' table, then the ones beside it.
  std::deque<Row> rows;  // a deque: a row stays where it is as more come
  auto row = [&](std::string figure, std::string unit, std::string goal) -> Row& {
    rows.push_back({std::move(figure), std::move(unit), std::move(goal), {}, {}});
    rows.back().cells.resize(doors.size());
    return rows.back();
  };
  const std::string crowdSize = std::to_string(settings.doors);
  Row& many = row(crowdSize + " callers at once, " + std::to_string(settings.doorCores.size()) +
                      " cores: echo p99, run median",
                  "ms", "<= 2x");
  Row& cpu = row("CPU per answered question (echo + next screen)", "ms", "<= 0.1 ms");
  Row& wake = row("wake-ups per key and screen (all threads)", "", "<= 2");
  Row& perfFutex = row("futex calls per screen (perf stat)", "", "<= 2");
  Row& threads = row("threads per door", "", "<= 3");
  Row& start = row("fork+exec to the banner's first byte (median)", "ms", "<= 1.3x");
  std::map<std::string, std::pair<Row*, Row*>> oneCaller;
  for (const char* rate : {"38400", "2400"})
    oneCaller[rate] = {
        &row(std::string("one caller, ") + rate + " bit/s: key to echo median", "ms", "not worse"),
        &row(std::string("one caller, ") + rate + " bit/s: key to echo p99", "ms", "not worse")};
  Row& idleCpu = row(crowdSize + " waiting: CPU, % of a core in all", "%", "not worse");
  Row& idleWake = row(crowdSize + " waiting: wake-ups/s a door, all threads", "", "<= 1");
  Row& pss = row("memory per door (PSS)", "kB", "not worse");
  Row& perfCalls = row("system calls per screen (perf stat)", "", "");
  Row& futex = row("futex calls per screen (strace -f)", "", "<= 2");
  Row& calls = row("system calls per screen (strace -f)", "", "");

  // Many callers at once, a few times over, floor and doors in turn; then
  // the same processes waiting at a prompt (the first time).
  auto runs = [](const char* group) { return settings.only.empty() || settings.only.count(group); };
  if (runs("crowd")) {
    Note("\n%d callers keying in the same instant, %d rounds, %d times over; then %d s waiting\n",
         settings.doors, settings.rounds, settings.crowdRepeats, settings.idleSeconds);
    std::vector<double> floorMs, floorP99s;
    std::vector<std::vector<double>> doorMs(doors.size()), doorP99s(doors.size());
    Crowd echoes;
    std::vector<Crowd> waited(doors.size());
    for (int repeat = 0; repeat < settings.crowdRepeats; ++repeat) {
      const bool first = repeat == 0;
      const std::string time = ", run " + std::to_string(repeat + 1);
      Crowd e = CrowdOf(echo, first);
      NoteSpread(crowdSize + " echo processes" + time, e.echo, e.keying);
      floorMs.insert(floorMs.end(), e.echoMs.begin(), e.echoMs.end());
      floorP99s.push_back(P99Of(e.echo));
      many.floorAt = e.keying;
      if (first) echoes = std::move(e);
      for (std::size_t i = 0; i < doors.size(); ++i) {
        Crowd c = CrowdOf(doors[i], first);
        NoteSpread(crowdSize + " doors, " + doors[i].label + time, c.echo, c.keying);
        doorMs[i].insert(doorMs[i].end(), c.echoMs.begin(), c.echoMs.end());
        doorP99s[i].push_back(P99Of(c.echo));
        many.cells[i].at = c.keying;
        if (first) waited[i] = std::move(c);
      }
    }
    const Spread floor = SpreadOf(floorMs);
    NoteSpread(crowdSize + " echo processes, all runs", floor, many.floorAt);
    for (std::size_t i = 0; i < doors.size(); ++i) {
      const Spread door = SpreadOf(doorMs[i]);
      NoteSpread(crowdSize + " doors, " + doors[i].label + ", all runs", door, many.cells[i].at);
      many.cells[i].value = SpreadOf(doorP99s[i]).median;
      many.cells[i].floor = SpreadOf(floorP99s).median;
    }
    Note("  %-40s waiting: %.3f%% of a core, %.2f wake-ups/s each, PSS %.0f kB (load %s)\n",
         "echo processes", 100 * echoes.idleCpuShare, echoes.idleWakeUpsPerSecond, echoes.pssKb,
         Shown(echoes.waiting).c_str());
    for (Row* r : {&idleCpu, &idleWake, &pss}) r->floorAt = echoes.waiting;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      const Crowd& c = waited[i];
      Note("  %-40s waiting: %.3f%% of a core, %.2f wake-ups/s a door, PSS %.0f kB (load %s)\n",
           ("doors " + doors[i].label).c_str(), 100 * c.idleCpuShare, c.idleWakeUpsPerSecond,
           c.pssKb, Shown(c.waiting).c_str());
      idleCpu.cells[i] = {100 * c.idleCpuShare, 100 * echoes.idleCpuShare, c.waiting};
      idleWake.cells[i] = {c.idleWakeUpsPerSecond, echoes.idleWakeUpsPerSecond, c.waiting};
      pss.cells[i] = {c.pssKb, echoes.pssKb, c.waiting};
    }
  }

  // One caller thinking between keys, at each rate; at 38400 also what a
  // question costs the door.
  for (const char* rate : {"38400", "2400"}) {
    if (!runs("one")) break;
    Note("\none caller at %s bit/s, %d keys, thinking 50 to 200 ms\n", rate, settings.keys);
    const Played floor = PlayOne(echo, rate, settings.keys);
    const Spread f = SpreadOf(floor.echoMs);
    const double keys = floor.screens > 0 ? floor.screens : NAN;
    NoteSpread("echo process", f, floor.at);
    Note("  %-40s %.4f ms CPU, %.2f + %.2f switches a key, %zu thread(s)\n", "",
         floor.cpuNs / 1e6 / keys, floor.switches.voluntary / keys,
         floor.switches.involuntary / keys, floor.threads);
    const bool costs = std::string(rate) == "38400";
    auto [median, p99] = oneCaller[rate];
    median->floorAt = p99->floorAt = floor.at;
    if (costs) cpu.floorAt = wake.floorAt = threads.floorAt = floor.at;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      const Played p = PlayOne(doors[i], rate, settings.keys);
      const Spread s = SpreadOf(p.echoMs);
      const double screens = p.screens > 0 ? p.screens : NAN;
      NoteSpread("door " + doors[i].label, s, p.at);
      Note(
          "  %-40s %.3f ms CPU, %.2f voluntary + %.2f involuntary switches a screen; "
          "%zu threads: %s\n",
          "", p.cpuNs / 1e6 / screens, p.switches.voluntary / screens,
          p.switches.involuntary / screens, p.threads, p.threadNames.c_str());
      Note("  %-40s thread by thread, a screen (CPU/switches): %s\n", "", p.perThread.c_str());
      median->cells[i] = {MedianOf(s), MedianOf(f), p.at};
      p99->cells[i] = {P99Of(s), P99Of(f), p.at};
      if (!costs) continue;
      cpu.cells[i] = {p.cpuNs / 1e6 / screens, floor.cpuNs / 1e6 / keys, p.at};
      wake.cells[i] = {p.switches.All() / screens, floor.switches.All() / keys, p.at};
      threads.cells[i] = {p.threads ? static_cast<double>(p.threads) : NAN,
                          static_cast<double>(floor.threads), p.at};
    }
  }

  // System calls of one caller's screens, counted each way.
  const int tracedKeys = std::max(1, settings.keys / 2);
  struct Counting {
    const char* group;
    const char* how;
    Traced (*count)(const Program&, int);
    Row &futex, &calls;
  };
  for (const Counting& c :
       {Counting{"perf", "perf stat on the tracepoints", CountOne, perfFutex, perfCalls},
        Counting{"strace", "strace -f", TraceOne, futex, calls}}) {
    if (!runs(c.group)) continue;
    Note("\nsystem calls, %s, %d keys\n", c.how, tracedKeys);
    const Traced floor = c.count(echo, tracedKeys);
    Note("  %-40s %.2f futex, %.2f calls in all a key (load %s)\n", "echo process",
         floor.futexPerScreen, floor.callsPerScreen, Shown(floor.at).c_str());
    c.futex.floorAt = c.calls.floorAt = floor.at;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      const Traced t = c.count(doors[i], tracedKeys);
      Note("  %-40s %.2f futex, %.2f calls in all a screen (load %s)\n",
           ("door " + doors[i].label).c_str(), t.futexPerScreen, t.callsPerScreen,
           Shown(t.at).c_str());
      c.futex.cells[i] = {t.futexPerScreen, floor.futexPerScreen, t.at};
      c.calls.cells[i] = {t.callsPerScreen, floor.callsPerScreen, t.at};
    }
  }

  // Start-up, against a program with the same libraries writing one byte.
  if (runs("start")) {
    Note("\nfork and exec to the first byte, %d starts each, in turn\n", settings.starts);
    std::vector<Program> programs;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      if (!startFloors.empty()) programs.push_back({"one byte", startFloors[i], false, ""});
      programs.push_back(doors[i]);
    }
    const std::vector<Started> started = StartUps(programs);
    const std::size_t each = startFloors.empty() ? 1 : 2;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      const Started& door = started[i * each + each - 1];
      Started floor{};
      if (each == 2) {
        floor = started[i * each];
        NoteSpread("one-byte program for " + doors[i].label, floor.ms, floor.at);
      }
      NoteSpread("door " + doors[i].label, door.ms, door.at);
      start.floorAt = floor.at;
      start.cells[i] = {MedianOf(door.ms), MedianOf(floor.ms), door.at};
    }
  }

  PrintTable(rows, doors);
  std::error_code ignored;
  std::filesystem::remove_all(runDir, ignored);
  return 0;
}
