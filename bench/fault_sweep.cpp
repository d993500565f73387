// The whole fault sweep of the end-to-end tests: the scripted remote game
// with the caller hanging up after every byte k of the door's output, with a
// burst of garbage at every k, and with SIGTERM and SIGKILL at every k and
// at each 50 microseconds after the last answer, on several workers at once.
// Prints, per kind, the games played, the failures (with the first few k)
// and the time taken.
//
//   bench_fault_sweep [--stride N] [--jobs N] [hangup] [garbage] [signals]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/scripted_game.h"

namespace {

using e2e::Fault;

struct Outcome {
  std::atomic<std::size_t> played{0}, failed{0};
  std::mutex mutex;
  std::vector<std::string> firstFailures;
};

bool Sound(const Fault& fault, const e2e::GameResult& r) {
  if (!r.failure.empty() || !r.code || !r.TableWhole()) return false;
  if (fault.kind == Fault::Kind::Kill) return true;
  return *r.code == 0 && !r.leftovers;
}

void Run(const char* name, const std::vector<Fault>& faults, int jobs) {
  Outcome outcome;
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < faults.size();) {
        const e2e::GameResult r = e2e::PlayScriptedGame(faults[i]);
        ++outcome.played;
        if (Sound(faults[i], r)) continue;
        ++outcome.failed;
        std::lock_guard<std::mutex> lock(outcome.mutex);
        if (outcome.firstFailures.size() < 8) {
          outcome.firstFailures.push_back(
              "k=" + std::to_string(faults[i].at) +
              " code=" + (r.code ? std::to_string(*r.code) : std::string("none")) +
              (r.TableWhole() ? "" : " torn table") + (r.leftovers ? " leftovers" : ""));
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-8s games %6zu  failed %zu  %.1f s (%.1f ms a game on %d workers)\n", name,
              outcome.played.load(), outcome.failed.load(), seconds,
              seconds * 1000 * jobs / static_cast<double>(outcome.played.load()), jobs);
  for (const std::string& f : outcome.firstFailures) std::printf("    %s\n", f.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t stride = 1;
  int jobs = static_cast<int>(std::thread::hardware_concurrency() / 2);
  std::vector<std::string> kinds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stride") == 0 && i + 1 < argc) {
      stride = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
      jobs = std::atoi(argv[++i]);
    } else {
      kinds.emplace_back(argv[i]);
    }
  }
  if (kinds.empty()) kinds = {"hangup", "garbage", "signals"};
  if (stride == 0) stride = 1;
  if (jobs < 1) jobs = 1;

  const e2e::GameResult clean = e2e::PlayScriptedGame({});
  if (!clean.failure.empty() || clean.code != 0 || !clean.TableWhole()) {
    std::fprintf(stderr, "the game without a fault did not go as it should: %s\n",
                 clean.failure.c_str());
    return 1;
  }
  std::printf("visit of %zu bytes, every %zu-th byte, %d workers\n", clean.received, stride, jobs);
  for (const std::string& kind : kinds) {
    std::vector<Fault> faults;
    if (kind == "hangup" || kind == "garbage") {
      const Fault::Kind k = kind == "hangup" ? Fault::Kind::HangUp : Fault::Kind::Garbage;
      for (std::size_t at = 0; at < clean.received; at += stride)
        faults.push_back({k, at, std::nullopt});
    } else if (kind == "signals") {
      for (Fault::Kind k : {Fault::Kind::Terminate, Fault::Kind::Kill}) {
        for (std::size_t at = 1; at < clean.received; at += stride)
          faults.push_back({k, at, std::nullopt});
        for (int us = 0; us <= 5000; us += 50)
          faults.push_back({k, 0, std::chrono::microseconds(us)});
      }
    } else {
      std::fprintf(stderr, "unknown kind %s (hangup, garbage or signals)\n", kind.c_str());
      return 2;
    }
    Run(kind.c_str(), faults, jobs);
  }
  return 0;
}
