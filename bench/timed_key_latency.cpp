// How long a key typed at a prompt takes to reach TimedKey's return, on the
// system clock with the machine's idle waits in play: a second thread types
// one key a few milliseconds after each prompt starts.
//
// Run by hand: bench_timed_key_latency [keys]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "console/door_console.h"
#include "game/prompts.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/chips/cpu.h"
#include "pc/chips/io_bus.h"
#include "pc/chips/pic.h"
#include "pc/dos/dos.h"
#include "pc/screen/crt.h"
#include "pc/testing/test_host_calls.h"
#include "serial/com_driver.h"
#include "state/visit_state.h"

namespace {

using Steady = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 1000;
  pc::SystemClock clock;
  pc::Activity activity(clock);
  pc::Crt crt(clock, activity);
  pc::IoBus bus;
  bus.SetActivity(&activity);
  pc::Pic pic;
  pic.MapOn(bus);
  pc::Cpu cpu(pic, activity);
  pc::Dos dos(clock, &cpu, {});
  door::ComDriver com(bus, cpu, dos, crt);
  door::VisitState visit;
  visit.LocalMode = true;
  visit.AnswerSeconds = 30;
  pc::VisitRecord record(dos, {});
  pc::TestHostCalls host;
  host.record = &record;
  door::DoorConsole console(visit, crt, dos, bus, com, host);
  door::Prompts prompts(visit, crt, console);

  std::atomic<bool> prompting{false};
  std::atomic<int64_t> typedAt{0};
  std::thread typist([&] {
    for (int i = 0; i < keys; ++i) {
      while (!prompting.load()) std::this_thread::yield();
      // Long enough for the prompt to have settled into its idle wait.
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + (i % 7) * 500));
      typedAt.store(Steady::now().time_since_epoch().count());
      prompting.store(false);
      crt.PushKey('1');
    }
  });

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(keys));
  for (int i = 0; i < keys; ++i) {
    char key = 0;
    prompting.store(true);
    prompts.TimedKey(key, "1234Q");
    auto back = Steady::now().time_since_epoch().count();
    if (key != '1') {
      std::fprintf(stderr, "prompt %d gave %d\n", i, key);
      continue;
    }
    micros.push_back(static_cast<double>(back - typedAt.load()) / 1000.0);
  }
  typist.join();
  cpu.Stop();

  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  std::printf("keys %zu  median %.1f us  p99 %.1f us  max %.1f us\n", micros.size(), at(0.5),
              at(0.99), micros.back());
  return 0;
}
