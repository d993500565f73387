// Figures of the telnet server, measured on the built programs over
// loopback TCP: 64 callers playing at once with the server and every door
// pinned to two cores (key-to-echo, the server's CPU while they wait,
// memory per node, connect to name prompt), then 1,000 connects in a row
// (time, and descriptors and processes left). Run by hand:
//   build/release/bench_server_figures [callers [rounds [cores]]]

#include <algorithm>
#include <cstdio>
#include <memory>

#include "e2e/server_rig.h"

namespace {

using namespace e2e;

// Starts the server under a core pin, dials the callers one by one and keeps them connected in one
// list through the idle measurement and both echo phases. Each phase must leave every caller back
// at the answer prompt, since the next key is taken as an answer there. Waits search a caller's
// received data from a saved offset, so text from earlier screens can't satisfy them. Processor
// time and memory are read from /proc, as differences or sums over the server and the door
// processes. The connect run comes last, once the callers have quit, so that its descriptor
// baseline holds none of them.
constexpr const char* AnsiQuestion = "Do you want ANSI/GRAPHICS? [y/n] ";
constexpr const char* AnswerPrompt = "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]? ";
constexpr Millis Patience{60000};

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nanoseconds a process has run on a processor, all its threads together.
double CpuNanos(pid_t pid) {
  // The sum covers the threads alive at this moment; a process that is already gone gives 0.
  double total = 0;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return total;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream t("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/schedstat");
    double v = 0;
    // The first number in schedstat is the time spent running, in nanoseconds. If the thread ended
    // after readdir listed it, the read fails and adds 0.
    t >> v;
    total += v;
  }
  closedir(tasks);
  return total;
}

// Rss and Pss of a process in KiB.
std::pair<double, double> Memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  double rss = 0, pss = 0;
  for (std::string line; std::getline(in, line);) {
    // The colon keeps longer names such as Pss_Anon from matching. atof skips the padding and
    // stops at the unit, so "Rss:   5120 kB" gives 5120.
    if (line.starts_with("Rss:")) rss = std::atof(line.c_str() + 4);
    if (line.starts_with("Pss:")) pss = std::atof(line.c_str() + 4);
  }
  return {rss, pss};
}

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-48s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    // The index is q times the count, rounded down: with 64 samples the median is item 32 and p99
    // is item 63, the largest. The clamp keeps q = 1 inside the vector.
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf("%-48s n=%zu median %.3f ms  p99 %.3f ms  max %.3f ms\n", what, ms.size(), at(0.5),
              at(0.99), ms.back());
}

double Percentile(std::vector<double> ms, double q) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0
                    : ms[std::min(ms.size() - 1,
                                  static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
}

// The mark is an offset into the line's received data where the next search begins. The echoes are
// filled only in the one-at-a-time rounds.
struct Caller {
  TelnetCaller line;
  std::size_t mark = 0;
  std::vector<double> echoes;
};

// One key at the answer prompt; the time until its echo (the key, CR, LF).
std::optional<double> KeyToEcho(Caller& c, char key) {
  // Taken before the key goes out, so an earlier echo of the same key can't be found instead.
  c.mark = c.line.Data().size();
  const std::string echo{key, '\r', '\n'};
  auto sent = SteadyClock::now();
  if (!c.line.Send(std::string(1, key))) return std::nullopt;
  if (!c.line.WaitFor(echo, Patience, c.mark)) return std::nullopt;
  return Ms(SteadyClock::now() - sent);
}

}  // namespace

int main(int argc, char** argv) {
  const int callers = argc > 1 ? std::atoi(argv[1]) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string cores = argc > 3 ? argv[3] : "0,1";
  std::printf("%d callers, %d rounds, server and doors on cores %s\n", callers, rounds,
              cores.c_str());

  ServerProcess server;
  ServerProcess::Options options;
  // Child processes inherit processor affinity, so pinning the server pins the doors it starts
  // too. This program itself stays unpinned.
  options.launcher = {"taskset", "-c", cores};
  options.args = {"--nodes",
                  std::to_string(callers),
                  "--per-address",
                  "0",
                  "--connect-rate",
                  "0",
                  "--minutes",
                  "60",
                  "--grace",
                  "0",
                  "--questions",
                  BuildDir() + "/THKESTRV.DAT",
                  "/D60"};
  std::string failure;
  if (!server.Start(options, failure) || server.Port() == 0) {
    std::fprintf(stderr, "the server did not start: %s\n%s", failure.c_str(), server.Log().c_str());
    return 1;
  }
  const int port = server.Port();

  // Everyone in: connect to name prompt, then the name, then the first question.
  std::vector<double> toPrompt;
  std::vector<std::unique_ptr<Caller>> all;
  for (int i = 0; i < callers; ++i) {
    auto c = std::make_unique<Caller>();
    // The clock starts before the dial, so the figure includes the TCP connect as well as the wait
    // for the prompt.
    auto dialled = SteadyClock::now();
    if (!c->line.Dial(port) || !c->line.WaitFor(NamePrompt, Patience)) {
      std::fprintf(stderr, "caller %d got no name prompt\n", i);
      return 1;
    }
    toPrompt.push_back(Ms(SteadyClock::now() - dialled));
    c->mark = c->line.Data().size();
    if (!c->line.Send("Caller " + std::to_string(i + 1) + "\r\n") ||
        !c->line.WaitFor(AnsiQuestion, Patience, c->mark)) {
      std::fprintf(stderr, "caller %d never reached the door\n%s", i, server.Log().c_str());
      return 1;
    }
    c->mark = c->line.Data().size();
    // The first question is not awaited here, so this door can go on loading while the next caller
    // dials.
    c->line.Send("n");
    all.push_back(std::move(c));
  }
  for (auto& c : all) {
    if (!c->line.WaitFor(AnswerPrompt, Patience, c->mark)) {
      std::fprintf(stderr, "a caller never got the first question\n");
      return 1;
    }
  }

  // The server while every caller sits at a question.
  usleep(1'000'000);
  const double serverBefore = CpuNanos(server.Pid());
  std::vector<pid_t> doors;
  for (int n = 1; n <= callers; ++n) doors.push_back(server.DoorOf(n));
  double doorsBefore = 0;
  for (pid_t d : doors) doorsBefore += CpuNanos(d);
  auto start = SteadyClock::now();
  usleep(10'000'000);
  // Milliseconds times 1e6 gives nanoseconds, the unit of CpuNanos. For example, 5,000,000 ns of
  // processor time over 10 s is 0.05 % of a core.
  const double wall = Ms(SteadyClock::now() - start) * 1e6;
  const double serverCpu = CpuNanos(server.Pid()) - serverBefore;
  // Starting from minus the earlier sum leaves just the time used in the window once the later
  // readings are added.
  double doorsCpu = -doorsBefore;
  for (pid_t d : doors) doorsCpu += CpuNanos(d);
  std::printf("%-48s %.0f ns in %.0f s (%.5f %% of a core)\n", "server CPU while callers wait",
              serverCpu, wall / 1e9, serverCpu / wall * 100);
  std::printf("%-48s %.2f %% of a core in all\n", "doors' CPU while callers wait",
              doorsCpu / wall * 100);

  // RSS counts a shared page in full for every process, while PSS splits it among its sharers, so
  // only the PSS sum avoids counting pages twice.
  double rss = 0, pss = 0;
  for (pid_t d : doors) {
    auto [r, p] = Memory(d);
    rss += r;
    pss += p;
  }
  auto [serverRss, serverPss] = Memory(server.Pid());
  std::printf("%-48s RSS %.0f KiB  PSS %.0f KiB\n", "memory per node (door), mean", rss / callers,
              pss / callers);
  std::printf("%-48s RSS %.0f KiB  PSS %.0f KiB\n", "memory of the server", serverRss, serverPss);

  // Key to echo: each caller alone while the others wait, then all at once.
  std::vector<double> alone, together;
  for (int r = 0; r < rounds; ++r) {
    const char key = static_cast<char>('1' + r % 4);
    for (auto& c : all) {
      auto ms = KeyToEcho(*c, key);
      // KeyToEcho left the mark before the echo, so the old prompt is out of reach and only the
      // one for the next question matches.
      if (!ms || !c->line.WaitFor(AnswerPrompt, Patience, c->mark)) {
        std::fprintf(stderr, "a caller lost its echo\n");
        return 1;
      }
      alone.push_back(*ms);
      c->echoes.push_back(*ms);
    }
  }
  for (int r = 0; r < 5; ++r) {
    const char key = static_cast<char>('1' + r % 4);
    const std::string echo{key, '\r', '\n'};
    for (auto& c : all) c->mark = c->line.Data().size();
    // One start time serves all callers, so a later caller's figure includes the sends made ahead
    // of its own.
    auto sent = SteadyClock::now();
    for (auto& c : all) c->line.Send(std::string(1, key));
    std::vector<bool> done(all.size(), false);
    std::size_t left = all.size();
    while (left > 0 && SteadyClock::now() - sent < Patience) {
      std::vector<pollfd> fds;
      for (auto& c : all) fds.push_back({c->line.Fd(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      // Read once before any pumping, so time spent handling one caller is not charged to the
      // next.
      auto now = SteadyClock::now();
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (done[i] || !fds[i].revents) continue;
        all[i]->line.Pump(Millis(0));
        // An echo may arrive in pieces; the caller stays open until key, CR and LF are all in.
        if (all[i]->line.Data().find(echo, all[i]->mark) == std::string::npos) continue;
        done[i] = true;
        --left;
        together.push_back(Ms(now - sent));
      }
    }
    for (auto& c : all) c->line.WaitFor(AnswerPrompt, Patience, c->mark + 1);
  }
  Report("connect to name prompt", toPrompt);
  Report("key to echo, one caller at a time", alone);
  Report("key to echo, all callers at once", together);
  double worstMedian = 0, worstP99 = 0;
  for (auto& c : all) {
    // The worst median and the worst p99 are tracked apart and may belong to different callers.
    worstMedian = std::max(worstMedian, Percentile(c->echoes, 0.5));
    worstP99 = std::max(worstP99, Percentile(c->echoes, 0.99));
  }
  std::printf("%-48s median %.3f ms  p99 %.3f ms\n", "worst caller's own key to echo", worstMedian,
              worstP99);

  for (auto& c : all) c->line.Send("q");
  for (auto& c : all) c->line.WaitForEnd(Patience);
  // Waits up to 10 s for the doors to go, so their descriptors don't inflate the baseline taken
  // next.
  for (int i = 0; i < 1000 && !ChildrenOf(server.Pid()).empty(); ++i) usleep(10'000);

  // 1,000 connects in a row, each waiting for the prompt and hanging up.
  const int descriptors = DescriptorsOf(server.Pid());
  auto began = SteadyClock::now();
  int prompted = 0;
  for (int i = 0; i < 1000; ++i) {
    TelnetCaller c;
    if (c.Dial(port) && c.WaitFor(NamePrompt, Patience)) ++prompted;
  }
  const double took = Ms(SteadyClock::now() - began);
  // Gives the server up to 3 s to return to its baseline before what is left gets counted.
  for (int i = 0; i < 300 && DescriptorsOf(server.Pid()) != descriptors; ++i) usleep(10'000);
  std::printf("%-48s %.0f ms (%.3f ms each), %d prompted\n", "1,000 connects in a row", took,
              took / 1000, prompted);
  std::printf("%-48s %d descriptors, %zu processes\n", "left behind after them",
              DescriptorsOf(server.Pid()) - descriptors, ChildrenOf(server.Pid()).size());
  // The exit status is 0 only if the server also ends with 0 after SIGTERM.
  server.Signal(SIGTERM);
  return server.Wait(Patience) == 0 ? 0 : 1;
}
