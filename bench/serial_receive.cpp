// Figures of the serial driver on the emulated machine, run by hand:
//  - a caller sending 1 MiB as fast as the line takes it while the door reads
//    at a slower steady pace: bytes lost, highest fill, RTS drops and rises,
//    with flow control on and off;
//  - the receive rate the handler and ring sustain when the door reads flat
//    out, and the processor time per MiB;
//  - ComSendString of a 255-byte text with CTS up (Google Benchmark).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "serial/com_driver.h"
#include "serial/serial_machine.h"

namespace {

using serial_test::SerialMachine;
constexpr std::size_t MiB = 1024 * 1024;

struct FloodResult {
  std::size_t received = 0;
  int16_t highest = 0;
  int rtsDrops = 0, rtsRises = 0;
  double seconds = 0;
  double cpuSeconds = 0;      // the whole process
  double handlerSeconds = 0;  // less the caller's and the reader's own threads
};

double CpuSeconds(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The caller pushes 1 MiB in blocks as fast as the UART takes them; the door
// takes up to `perPause` bytes, then pauses `pause` of real time (0: no pause).
FloodResult Flood(bool flowControl, int perPause, std::chrono::microseconds pause) {
  SerialMachine m;
  m.com.DoorSerialStartup(1, 57600);
  m.com.CtsFlowControl = flowControl;
  std::size_t historyMark = m.line(1).OutputHistory().size();
  std::atomic<bool> done{false};
  const std::string block(1024, 'x');
  double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  double readerStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  std::atomic<double> callerCpu{0};
  auto start = std::chrono::steady_clock::now();
  std::thread caller([&] {
    double callerStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (std::size_t sent = 0; sent < MiB; sent += block.size()) {
      m.line(1).Inject(block);
      while (m.line(1).Pending() > 4 * block.size()) std::this_thread::yield();
    }
    while (m.line(1).Pending() > 0 && !done.load()) std::this_thread::yield();
    callerCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - callerStart;
  });
  FloodResult r;
  auto idleSince = std::chrono::steady_clock::now();
  while (r.received < MiB) {
    int taken = 0;
    while (taken < perPause && m.com.ComCharReady()) {
      r.highest = std::max(r.highest, m.com.ReceiveCount.load());
      (void)m.com.ComGetChar();
      ++taken;
    }
    r.received += static_cast<std::size_t>(taken);
    auto now = std::chrono::steady_clock::now();
    if (taken > 0) idleSince = now;
    // Without flow control bytes are lost; stop once nothing more comes.
    if (now - idleSince > std::chrono::milliseconds(300)) break;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    if (taken == 0) m.clock.Advance(1000);  // lets the UART's character time-out come
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double readerCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - readerStart;
  done = true;
  caller.join();
  r.cpuSeconds = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
  r.handlerSeconds = r.cpuSeconds - readerCpu - callerCpu.load();
  auto history = m.line(1).OutputHistory();
  for (std::size_t i = std::max<std::size_t>(historyMark, 1); i < history.size(); ++i) {
    if (history[i - 1].rts && !history[i].rts) ++r.rtsDrops;
    if (!history[i - 1].rts && history[i].rts) ++r.rtsRises;
  }
  m.com.ComClose(true);
  return r;
}

void ReportFloods() {
  for (bool flow : {true, false}) {
    FloodResult r = Flood(flow, 32, std::chrono::microseconds(200));
    std::printf(
        "slow reader, flow control %-3s: sent %zu, received %zu, lost %zu, highest fill %d, "
        "RTS dropped %d rose %d, %.2f s\n",
        flow ? "on" : "off", MiB, r.received, MiB - r.received, r.highest, r.rtsDrops, r.rtsRises,
        r.seconds);
  }
  FloodResult fast = Flood(true, 1 << 30, std::chrono::microseconds(0));
  double perMiB = static_cast<double>(MiB) / static_cast<double>(fast.received);
  std::printf(
      "flat-out reader: received %zu in %.3f s = %.0f bytes/s; processor per MiB %.3f s in all, "
      "%.3f s outside the caller's and the reader's threads (interrupt delivery and handler); "
      "lost %zu, highest fill %d\n",
      fast.received, fast.seconds, static_cast<double>(fast.received) / fast.seconds,
      fast.cpuSeconds * perMiB, fast.handlerSeconds * perMiB, MiB - fast.received, fast.highest);
}

void BM_SendString255CtsUp(benchmark::State& state) {
  SerialMachine m;
  m.com.DoorSerialStartup(1, 57600);
  std::string text(255, 'q');
  for (auto _ : state) {
    m.com.ComSendString(text);
    state.PauseTiming();
    m.line(1).ClearSent();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 255);
  // Seconds per byte sent.
  state.counters["per_byte"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 255,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  m.com.ComClose(true);
}
BENCHMARK(BM_SendString255CtsUp)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ReportFloods();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
