// The league spool's figures, with the machine's own writer (run by hand):
//
//   end DIR N              N doors ending one after another, each recording its
//                          game as a visit's end does (load SQLite, open, write,
//                          commit, close): the time it adds to the visit's end,
//                          median and p99
//   nodes DIR NODES GAMES  NODES processes started together, each recording
//                          GAMES games as fast as it can into one spool: games a
//                          second, the time each game waited on the others' lock
//                          (median, p99, most), and games not recorded
//
// DIR should be on the disk the spool will live on (the tests' /tmp may be
// a memory file system, which hides the commits' cost).

#include "pc/host/league_spool.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pc::SpooledGame Game(int node, int n) {
  pc::SpooledGame g;
  std::string why;
  pc::NewGameId(g.id, why);
  g.node = static_cast<uint16_t>(node);
  g.player = "Bench Player " + std::to_string(n % 100);
  g.right = 18;
  g.wrong = 2;
  g.percent = 90;
  g.started = "2026-08-14T20:58:00.000Z";
  g.ended = "2026-08-14T21:04:11.250Z";
  g.version = "bench";
  return g;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Each game from a process of its own, one after another, as doors end:
// the first loads SQLite as a door's one game does. The first process
// makes the spool and is told apart.
int End(const std::string& dir, int n) {
  const std::string path = dir + "/spool.db";
  std::vector<double> ms;
  int failed = 0;
  double making = 0;
  for (int i = 0; i < n; ++i) {
    int result[2];
    if (pipe(result) != 0) return 1;
    if (fork() == 0) {
      const auto start = Clock::now();
      const bool written = pc::LeagueSpool(path).Record(Game(1, i)).written;
      const double took =
          written ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
      (void)!write(result[1], &took, sizeof took);
      _exit(0);
    }
    close(result[1]);
    double took = -1;
    if (read(result[0], &took, sizeof took) != sizeof took) took = -1;
    close(result[0]);
    wait(nullptr);
    if (took < 0) {
      ++failed;
    } else if (i == 0) {
      making = took;
    } else {
      ms.push_back(took);
    }
  }
  std::printf(
      "visit end: %d doors, %.3f ms median, %.3f ms p99, %.3f ms most, %d not recorded "
      "(the first, which made the spool: %.3f ms)\n",
      n, Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0), failed, making);
  return failed == 0 ? 0 : 1;
}

// Each child writes its lock waits (microseconds, -1 for a game not
// recorded) to the pipe, one number a game.
int Nodes(const std::string& dir, int nodes, int games) {
  const std::string path = dir + "/nodes.db";
  int go[2], results[2];
  if (pipe(go) != 0 || pipe(results) != 0) return 1;
  for (int node = 1; node <= nodes; ++node) {
    if (fork() != 0) continue;
    close(go[1]);
    char byte;
    (void)!read(go[0], &byte, 1);  // returns once the parent closes it: all start together
    pc::LeagueSpool spool(path);
    std::vector<long long> waits;
    for (int i = 0; i < games; ++i) {
      const pc::LeagueSpool::Result r = spool.Record(Game(node, i));
      waits.push_back(r.written ? static_cast<long long>(r.waitedUs) : -1);
      if (!r.written) std::fprintf(stderr, "node %d: %s\n", node, r.why.c_str());
    }
    (void)!write(results[1], waits.data(), waits.size() * sizeof waits[0]);
    _exit(0);
  }
  close(go[0]);
  close(results[1]);
  const auto start = Clock::now();
  close(go[1]);
  std::vector<double> waitedMs;
  int failed = 0;
  long long wait = 0;
  while (read(results[0], &wait, sizeof wait) == sizeof wait) {
    if (wait < 0) {
      ++failed;
    } else {
      waitedMs.push_back(static_cast<double>(wait) / 1000.0);
    }
  }
  while (wait3(nullptr, 0, nullptr) > 0) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double recorded = static_cast<double>(waitedMs.size());
  std::printf(
      "%d nodes x %d games: %.0f games/s (%.3f s), lock wait per game %.3f ms median, "
      "%.3f ms p99, %.3f ms most, %d not recorded\n",
      nodes, games, recorded / seconds, seconds, Percentile(waitedMs, 0.5),
      Percentile(waitedMs, 0.99), Percentile(waitedMs, 1.0), failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "end") return End(args[1], std::atoi(args[2].c_str()));
  if (args.size() == 4 && args[0] == "nodes")
    return Nodes(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
  std::fprintf(stderr, "usage: bench_league_spool end DIR N | nodes DIR NODES GAMES\n");
  return 2;
}
