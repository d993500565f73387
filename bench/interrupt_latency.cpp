// Latency from a byte reaching the line to the serial handler running, on
// the system clock: the interrupt path of the machine (UART -> PIC ->
// interrupt thread -> vector). Run by hand; figures go in the report.
//
//   fifo_off      every byte raises the received-data interrupt at once
//   fifo_trigger8 the door's set-up: a lone byte comes by the character
//                 time-out (4 characters at 115200 = 348 us) plus timer latency

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/chips/cpu.h"
#include "pc/chips/io_bus.h"
#include "pc/chips/pic.h"
#include "pc/chips/uart.h"
#include "pc/testing/test_line.h"

namespace {

using namespace pc;

struct Rig {
  SystemClock clock;
  Activity activity{clock};
  IoBus bus;
  Pic pic;
  Cpu cpu{pic, activity};
  TestLine line{clock};
  Uart uart{1, UartKind::U16550A, pic, clock, activity};
  std::atomic<uint64_t> handledAt{0};
  std::atomic<uint64_t> handled{0};

  Rig() {
    pic.MapOn(bus);
    uart.MapOn(bus);
    uart.AttachLine(line);
  }
  ~Rig() { cpu.Stop(); }
  uint8_t In(uint16_t r) { return bus.In(static_cast<uint16_t>(0x3F8 + r)); }
  void Out(uint16_t r, uint8_t v) { bus.Out(static_cast<uint16_t>(0x3F8 + r), v); }

  static void Handler(void* self) {
    Rig& rig = *static_cast<Rig*>(self);
    uint64_t at = rig.clock.Micros();
    for (uint8_t iir = rig.In(UartReg::IIR); !(iir & IIR::NoInterrupt);
         iir = rig.In(UartReg::IIR)) {
      if ((iir & 0x06) == 0x04) {
        do rig.In(UartReg::RBR);
        while (rig.In(UartReg::LSR) & LSR::DR);
      } else {
        rig.In((iir & 0x06) == 0x06 ? UartReg::LSR : UartReg::MSR);
      }
    }
    rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
    rig.handledAt.store(at, std::memory_order_release);
    rig.handled.fetch_add(1, std::memory_order_acq_rel);
  }

  void Open(uint8_t fcr) {
    cpu.SetVector(0x0C, InterruptVector{&Handler, this});
    bus.Out(Pic::MasterData, static_cast<uint8_t>(bus.In(Pic::MasterData) & ~0x10));
    Out(UartReg::LCR, 0x83);
    Out(UartReg::DLM, 0);
    Out(UartReg::DLL, 1);
    Out(UartReg::LCR, 0x03);
    Out(UartReg::FCR, fcr);
    Out(UartReg::MCR, MCR::DTR | MCR::RTS | MCR::OUT2);
    Out(UartReg::IER, IER::ERBFI | IER::ELSI | IER::EDSSI);
  }
};

void Latency(benchmark::State& state, uint8_t fcr) {
  Rig rig;
  rig.Open(fcr);
  std::vector<double> samples;
  samples.reserve(100000);
  for (auto _ : state) {
    uint64_t before = rig.handled.load(std::memory_order_acquire);
    uint64_t sentAt = rig.clock.Micros();
    rig.line.Inject("x");
    // Waits as the door's main flow does: polling, and giving the processor
    // up between looks (a bare spin can keep the interrupt thread off its core).
    while (rig.handled.load(std::memory_order_acquire) == before) std::this_thread::yield();
    samples.push_back(static_cast<double>(rig.handledAt.load(std::memory_order_acquire) - sentAt));
    // Let the machine settle so every sample starts from a quiet line.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["max_us"] = samples.back();
}

BENCHMARK_CAPTURE(Latency, fifo_off, uint8_t{0x00})
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Latency, fifo_trigger1, uint8_t{0x01})
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Latency, fifo_trigger8, uint8_t{0x81})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
