// Start to the first banner byte when a host hands the caller over in
// DOOR32.SYS: the host has the caller's socket, writes the drop file, starts
// the door, and the caller waits for the first byte of the banner. Timed
// from just before the host's fork to that byte, on fresh doors, over
// loopback TCP. Run by hand: build/release/bench_door32_handover [rounds].

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "e2e/test_host.h"

namespace {

using namespace e2e;

constexpr Millis Patience{20000};

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  std::vector<double> firstByte, toQuestion;
  for (int i = 0; i < rounds; ++i) {
    ScratchDir node;
    if (!node.CopyQuestions()) {
      std::fprintf(stderr, "no %s (build question_data)\n", BundledQuestions().c_str());
      return 1;
    }
    TestHost host;
    CallerLine caller(host.Dial());
    if (caller.Fd() < 0 || !host.Answer()) return 1;
    node.Write("door32.sys", TestHost::Door32Sys(PassedFd));
    DoorProcess door;
    const auto start = SteadyClock::now();
    if (!host.StartDoor(door, node, {"/D60"})) return 1;
    while (caller.Data().empty()) {
      if (!caller.Pump(Millis(1000)) || SteadyClock::now() - start > Patience) {
        std::fprintf(stderr, "no banner from the door\n");
        return 1;
      }
    }
    firstByte.push_back(Ms(SteadyClock::now() - start));
    if (!caller.WaitFor("Do you want ANSI/GRAPHICS? [y/n] ", Patience)) return 1;
    toQuestion.push_back(Ms(SteadyClock::now() - start));
  }
  auto report = [](const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
      return ms[std::min(ms.size() - 1,
                         static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    std::printf("%-46s n=%zu median %.2f ms  p90 %.2f ms  max %.2f ms\n", what, ms.size(), at(0.5),
                at(0.9), ms.back());
  };
  report("DOOR32.SYS hand-over: start to first byte", firstByte);
  report("DOOR32.SYS hand-over: start to ANSI question", toQuestion);
  return 0;
}
