// The name prompt under slow connections: SLOW callers, each from an
// address of its own, hold the server's waiting room and send one byte
// every ten seconds (dialling again 2 s after they are closed); then a new caller
// dials every 1.5 s, TRIALS times, and the time from its connect to the
// name prompt is measured (or the refusal it got counted). The server has
// its defaults (8 nodes, so 32 wait at most; 10 new connections a second).
// Run by hand, optionally against another build's server:
//   build/release/bench_slow_callers [SLOW [TRIALS [SERVER_BINARY]]]

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "e2e/server_rig.h"

namespace {

using namespace e2e;

constexpr Millis BytePeriod{10000};

constexpr Millis RedialAfter{2000};

struct Slow {
  int host = 0;
  std::unique_ptr<TelnetCaller> line;
  SteadyClock::time_point nextByte{}, closedAt{};
  int dials = 0;
  bool closed = false;
};

void Dial(Slow& s, int port) {
  s.line = std::make_unique<TelnetCaller>();
  s.line->Adopt(DialFrom(s.host, port));
  s.nextByte = SteadyClock::now();
  s.closed = false;
  ++s.dials;
}

// Keeps every slow connection going: reads what the server sends, a byte
// when it is due, a new connection for one that was closed.
void Tend(std::vector<Slow>& slow, int port) {
  for (Slow& s : slow) {
    if (!s.line) continue;  // not dialled yet
    if (!s.closed && !s.line->Pump(Millis(0))) {
      s.closed = true;
      s.closedAt = SteadyClock::now();
    }
    if (s.closed) {
      if (SteadyClock::now() - s.closedAt >= RedialAfter) Dial(s, port);
      continue;
    }
    if (SteadyClock::now() >= s.nextByte) {
      s.line->Send("x");
      s.nextByte += BytePeriod;
    }
  }
}

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int slowCount = argc > 1 ? std::atoi(argv[1]) : 40;
  const int trials = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string binary = argc > 3 ? argv[3] : "";
  ServerProcess server;
  ServerProcess::Options options;
  if (!binary.empty())
    options.launcher = {"/bin/sh", "-c", "shift; exec " + binary + " \"$@\"", "sh"};
  std::string failure;
  if (!server.Start(options, failure) || server.Port() == 0) {
    std::fprintf(stderr, "the server did not come up: %s\n%s", failure.c_str(),
                 server.Log().c_str());
    return 1;
  }
  const int port = server.Port();
  std::vector<Slow> slow(static_cast<std::size_t>(slowCount));
  // Within the server's ten new connections a second.
  for (int i = 0; i < slowCount; ++i) {
    slow[static_cast<std::size_t>(i)].host = 10 + i;
    Dial(slow[static_cast<std::size_t>(i)], port);
    const auto until = SteadyClock::now() + Millis(125);
    while (SteadyClock::now() < until) {
      Tend(slow, port);
      usleep(5000);
    }
  }
  // Long enough for each to have sent its byte and settled at the prompt.
  for (auto until = SteadyClock::now() + Millis(3000); SteadyClock::now() < until;) {
    Tend(slow, port);
    usleep(5000);
  }
  std::vector<double> waits;
  int refused = 0, tooFast = 0, unanswered = 0;
  for (int t = 0; t < trials; ++t) {
    TelnetCaller caller;
    const auto start = SteadyClock::now();
    caller.Adopt(DialFrom(200 + t % 50, port));
    bool answered = false;
    while (SteadyClock::now() - start < Millis(5000)) {
      if (caller.Data().find(NamePrompt) != std::string::npos) {
        answered = true;
        break;
      }
      if (!caller.Pump(Millis(1))) break;
      Tend(slow, port);
    }
    if (answered) {
      waits.push_back(Ms(SteadyClock::now() - start));
    } else if (caller.Data().find("Too many callers are waiting") != std::string::npos) {
      ++refused;
    } else if (caller.Data().find("Too many callers at once") != std::string::npos) {
      ++tooFast;
    } else {
      ++unanswered;
    }
    caller.Close();
    for (auto until = SteadyClock::now() + Millis(1500); SteadyClock::now() < until;) {
      Tend(slow, port);
      usleep(5000);
    }
  }
  int dials = 0;
  for (const Slow& s : slow) dials += s.dials;
  std::sort(waits.begin(), waits.end());
  std::printf("%d slow connections (a byte every %lld s, %d connects in all), %d new callers\n",
              slowCount, static_cast<long long>(BytePeriod.count() / 1000), dials, trials);
  if (!waits.empty()) {
    std::printf("new caller to the name prompt: n=%zu median %.2f ms  p99 %.2f ms  max %.2f ms\n",
                waits.size(), waits[waits.size() / 2],
                waits[std::min(waits.size() - 1, waits.size() * 99 / 100)], waits.back());
  }
  std::printf("refused: too many waiting %d, too many at once %d; no answer in 5 s: %d\n", refused,
              tooFast, unanswered);
  return 0;
}
