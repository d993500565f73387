// What the emulated chips cost the door per byte, on the system clock and
// wired as the machine wires them (the bus tells the activity of status
// reads). Run by hand: build/release/bench_chip_bursts.
//
//   BM_SendScreen/<clocked>  a 1000-byte screen through the driver's polled
//                            send to a line that only counts (0: a line
//                            without a bit clock, like a socket; 1: one with,
//                            like a serial device), then the door turns to wait
//   BM_ReceiveBurst          4096 bytes from the line in FIFO runs, each
//                            served by the interrupt handler on the line's
//                            thread, then taken from the ring by the door
//
// CHIP_BURSTS_ITERATIONS=n runs each case exactly n times, for instruction
// counts that repeat (bench/chip_bursts_callgrind.sh).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/chips/cpu.h"
#include "pc/chips/io_bus.h"
#include "pc/chips/line.h"
#include "pc/chips/pic.h"
#include "pc/chips/uart.h"
#include "pc/dos/dos.h"
#include "pc/screen/crt.h"
#include "serial/com_driver.h"

namespace {

// The far side at no cost of its own: what the chips and the driver spend
// is all that is measured.
class CountingLine final : public pc::Line {
 public:
  explicit CountingLine(bool bitClock) : bitClock_(bitClock) {}
  void Attach(pc::LineSink* sink) override {
    sink_ = sink;
    sink->SetModemInputs(true, true, false, true);
  }
  bool Transmit(uint8_t byte) override {
    sent_.fetch_add(1, std::memory_order_relaxed);
    last_ = byte;
    return true;
  }
  void SetModemOutputs(bool, bool) override {}
  void ReceiveRoomChanged() override {}
  void SetFormat(const pc::LineFormat&) override {}
  bool HasBitClock() const override { return bitClock_; }

  pc::LineSink* sink() { return sink_; }
  uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }

 private:
  const bool bitClock_;
  pc::LineSink* sink_ = nullptr;
  std::atomic<uint64_t> sent_{0};
  uint8_t last_ = 0;
};

struct Rig {
  explicit Rig(bool bitClock) : line(bitClock) {
    bus.SetActivity(&activity);
    pic.MapOn(bus);
    uart.MapOn(bus);
    uart.AttachLine(line);
    com.DoorSerialStartup(1, 38400);
  }
  ~Rig() {
    com.ComClose(true);
    cpu.Stop();
  }

  pc::SystemClock clock;
  pc::Activity activity{clock};
  pc::Crt crt{clock, activity};
  pc::IoBus bus;
  pc::Pic pic;
  pc::Cpu cpu{pic, activity};
  pc::Dos dos{clock, &cpu, {}};
  CountingLine line;
  pc::Uart uart{1, pc::UartKind::U16550A, pic, clock, activity};
  door::ComDriver com{bus, cpu, dos, crt};
};

void BM_SendScreen(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  const std::string screen(1000, 'q');
  const uint64_t before = rig.line.sent();
  for (auto _ : state) {
    rig.com.ComSendString(screen);
    rig.activity.MainFlowWaits();
  }
  if (rig.line.sent() - before != state.iterations() * screen.size())
    state.SkipWithError("the line did not get every byte");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(screen.size()));
  state.counters["per_byte"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1000,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReceiveBurst(benchmark::State& state) {
  Rig rig(false);
  constexpr std::size_t Bytes = 4096;
  uint8_t run[pc::Uart::FifoSize];
  std::fill(std::begin(run), std::end(run), 'r');
  for (auto _ : state) {
    std::size_t given = 0, taken = 0;
    while (taken < Bytes) {
      if (given < Bytes) {
        // As the line's thread does: the handler runs here once the scope ends.
        pc::Cpu::ServedHere served;
        pc::LineSink& sink = *rig.line.sink();
        std::size_t room = std::min(sink.ReceiveRoom(), Bytes - given);
        if (room > 0) given += sink.Receive(run, room);
        sink.BurstEnded();
      }
      while (rig.com.ComCharReady()) {
        benchmark::DoNotOptimize(rig.com.ComGetChar());
        ++taken;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Bytes));
  state.counters["per_byte"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * Bytes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<benchmark::internal::Benchmark*> cases = {
      benchmark::RegisterBenchmark("BM_SendScreen", BM_SendScreen)->Arg(0)->Arg(1),
      benchmark::RegisterBenchmark("BM_ReceiveBurst", BM_ReceiveBurst)};
  const char* iterations = std::getenv("CHIP_BURSTS_ITERATIONS");
  for (benchmark::internal::Benchmark* c : cases) {
    c->Unit(benchmark::kMicrosecond);
    if (iterations != nullptr) c->Iterations(std::atoll(iterations));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
