// The processor's flag, vector table and interrupt thread, driven by a real
// UART through the controllers. The handlers here are small ones written for
// the tests, in the shape of a DOS serial handler.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "pc/chips/uart_rig.h"

namespace pc {
namespace {

using testing::Eventually;
using testing::UartRig;

constexpr uint8_t Com1Vector = 0x0C;

// Serves COM1 the way the door's handler does: IIR loop, drain on data,
// clear line and modem status, EOI at the end; or, with `quiet`, only counts.
struct Handler {
  explicit Handler(UartRig& r) : rig(r) {}
  static void Entry(void* self) { static_cast<Handler*>(self)->Run(); }
  void Run() {
    std::this_thread::sleep_for(pause);
    sawInHandler = Cpu::InInterruptHandler();
    sawFlagClear = !rig.cpu.InterruptsEnabled();
    sawMicros = rig.clock.Micros();
    sawThread = std::this_thread::get_id();
    calls.fetch_add(1);  // last of the records: a test that sees it sees them
    if (quiet) return;
    for (uint8_t iir = rig.In(UartReg::IIR); !(iir & IIR::NoInterrupt);
         iir = rig.In(UartReg::IIR)) {
      switch (iir & 0x06) {
        case 0x04:
          do {
            received.push_back(static_cast<char>(rig.In(UartReg::RBR)));
          } while (rig.In(UartReg::LSR) & LSR::DR);
          break;
        case 0x06:
          rig.In(UartReg::LSR);
          break;
        default:
          rig.In(UartReg::MSR);
          break;
      }
    }
    rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
  }
  void Install() { rig.cpu.SetVector(Com1Vector, InterruptVector{&Entry, this}); }

  UartRig& rig;
  bool quiet = false;
  std::chrono::milliseconds pause{0};  // a slow handler, as under a loaded machine
  std::atomic<int> calls{0};
  std::atomic<bool> sawInHandler{false}, sawFlagClear{false};
  std::atomic<uint64_t> sawMicros{0};
  std::atomic<std::thread::id> sawThread{};
  std::string received;  // written by the handler only; read after it is done
};

// Runs body in a child process and kills it if it has not ended within
// limit, so a fault that hangs is reported as that rather than left to the
// runner's time-out. The child's failures are printed and fail it.
::testing::AssertionResult EndsWithin(std::chrono::milliseconds limit,
                                      const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (child == 0) {
    body();
    // exit, not _exit: the sanitizers report at exit.
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return ::testing::AssertionFailure() << "still running after " << limit.count() << " ms";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  if (WIFSIGNALED(status))
    return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
  return ::testing::AssertionFailure() << "ended with status " << WEXITSTATUS(status);
}

// Until the interrupt thread has done all it was woken for: whatever it
// would deliver next has been delivered by then.
void QuietAgain(UartRig& rig) {
  rig.activity.WaitQuiet(rig.activity.Generation(), std::chrono::seconds(10));
}

void UnmaskIrq4(UartRig& rig) {
  rig.bus.Out(Pic::MasterData, static_cast<uint8_t>(rig.bus.In(Pic::MasterData) & ~0x10));
}

TEST(CpuVectors, TableHoldsEachEntry) {
  UartRig rig;
  int a = 0, b = 0;
  auto code = [](void*) {};
  for (int n = 0; n < 256; ++n)
    EXPECT_EQ(rig.cpu.GetVector(static_cast<uint8_t>(n)), InterruptVector{});
  rig.cpu.SetVector(0x0B, InterruptVector{code, &a});
  rig.cpu.SetVector(0x0C, InterruptVector{code, &b});
  EXPECT_EQ(rig.cpu.GetVector(0x0B).context, &a);
  EXPECT_EQ(rig.cpu.GetVector(0x0C).context, &b);
  rig.cpu.SetVector(0x0B, InterruptVector{});
  EXPECT_EQ(rig.cpu.GetVector(0x0B).code, nullptr);
  EXPECT_EQ(rig.cpu.GetVector(0x0C).context, &b);
}

TEST(CpuFlag, CliAndStiDoNotNest) {
  UartRig rig;
  EXPECT_TRUE(rig.cpu.InterruptsEnabled());
  rig.cpu.DisableInterrupts();
  rig.cpu.DisableInterrupts();
  EXPECT_FALSE(rig.cpu.InterruptsEnabled());
  rig.cpu.EnableInterrupts();
  EXPECT_TRUE(rig.cpu.InterruptsEnabled());
  rig.cpu.EnableInterrupts();
  EXPECT_TRUE(rig.cpu.InterruptsEnabled());
}

// A program may end between CLI and STI with an interrupt waiting on the
// flag. Should the interrupt thread then never be let go, the shutdown would
// hang: it runs in a child that is given a few seconds.
TEST(CpuFlag, ShutdownWithInterruptsHeldOffAndOneWaiting) {
  EXPECT_TRUE(EndsWithin(std::chrono::seconds(10), [] {
    UartRig rig;
    Handler handler(rig);
    handler.Install();
    UnmaskIrq4(rig);
    rig.Open(1, 0x00, IER::ERBFI);
    rig.cpu.DisableInterrupts();
    rig.line.Inject("z");
    ASSERT_TRUE(Eventually([&] { return rig.cpu.DeliveryWaiting(); }));
    EXPECT_EQ(handler.calls.load(), 0);
    rig.cpu.Stop();
  })) << "the shutdown hung with interrupts held off";
}

TEST(CpuDelivery, WaitsForTheFlagAndRunsOnTheInterruptThread) {
  UartRig rig;
  Handler handler(rig);
  handler.Install();
  UnmaskIrq4(rig);
  rig.Open(1, 0x00, IER::ERBFI);

  rig.cpu.DisableInterrupts();
  rig.line.Inject("a");
  ASSERT_TRUE(Eventually([&] { return rig.cpu.DeliveryWaiting(); }));
  EXPECT_EQ(handler.calls.load(), 0);  // the flag is held: delivery cannot get in
  rig.cpu.EnableInterrupts();
  ASSERT_TRUE(Eventually([&] { return handler.calls.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return rig.pic.Isr(0) == 0; }));
  EXPECT_TRUE(handler.sawInHandler);
  EXPECT_TRUE(handler.sawFlagClear);
  EXPECT_FALSE(Cpu::InInterruptHandler());
  EXPECT_EQ(handler.received, "a");
  // Counted once the handler has returned, which is after its EOI.
  EXPECT_TRUE(Eventually([&] { return rig.cpu.Deliveries() == 1u; }));
}

// A device thread that raises the interrupt inside ServedHere runs the
// handler itself when the scope ends, if the flag is free; with the flag
// held by the main flow the interrupt thread takes it once STI comes.
TEST(CpuDelivery, DeviceThreadServesWhatItRaisesWhenTheFlagIsFree) {
  for (bool flagHeld : {false, true}) {
    SCOPED_TRACE(flagHeld ? "flag held" : "flag free");
    UartRig rig(UartKind::U16550A, 1, false);
    Handler handler(rig);
    handler.Install();
    UnmaskIrq4(rig);
    rig.Open(1, 0x81, IER::ERBFI);
    if (flagHeld) rig.cpu.DisableInterrupts();
    std::thread::id device;
    std::thread lineThread([&] {
      device = std::this_thread::get_id();
      Cpu::ServedHere served;
      rig.line.Inject("k");  // with its lock held, as a line's thread does
    });
    lineThread.join();
    EXPECT_EQ(handler.calls.load(), flagHeld ? 0 : 1);
    if (flagHeld) rig.cpu.EnableInterrupts();
    ASSERT_TRUE(Eventually([&] { return handler.calls.load() == 1; }));
    ASSERT_TRUE(Eventually([&] { return rig.pic.Isr(0) == 0; }));  // its EOI: the handler is done
    EXPECT_EQ(handler.sawThread.load() == device, !flagHeld);
    EXPECT_TRUE(handler.sawInHandler);
    EXPECT_EQ(handler.received, "k");
  }
}

TEST(CpuDelivery, Out2GatesTheRequest) {
  UartRig rig;
  Handler handler(rig);
  handler.Install();
  UnmaskIrq4(rig);
  rig.Open(1, 0x00, IER::ERBFI);
  rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS);
  rig.line.Inject("b");
  EXPECT_EQ(rig.In(UartReg::IIR), 0x04);  // the UART wants service...
  EXPECT_EQ(rig.pic.Irr(0) & 0x10, 0);    // ...but the line stays low
  QuietAgain(rig);
  EXPECT_EQ(handler.calls.load(), 0);
  rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS | MCR::OUT2);
  ASSERT_TRUE(Eventually([&] { return handler.calls.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return rig.pic.Isr(0) == 0; }));
  EXPECT_EQ(handler.received, "b");
}

TEST(CpuDelivery, NotAgainBeforeEoiAgainAfterItWhileTheLevelStaysUp) {
  UartRig rig;
  Handler handler(rig);
  handler.quiet = true;  // neither serves the UART nor ends the interrupt
  handler.Install();
  UnmaskIrq4(rig);
  rig.Open(1, 0x00, IER::ERBFI);
  rig.line.Inject("c");
  ASSERT_TRUE(Eventually([&] { return handler.calls.load() == 1; }));
  QuietAgain(rig);
  EXPECT_EQ(handler.calls.load(), 1);
  EXPECT_EQ(rig.pic.Isr(0), 0x10);

  rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
  ASSERT_TRUE(Eventually([&] { return handler.calls.load() == 2; }));
  // Once served, an EOI ends it for good.
  rig.In(UartReg::RBR);
  rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
  QuietAgain(rig);
  EXPECT_EQ(handler.calls.load(), 2);
  EXPECT_EQ(rig.pic.Isr(0), 0);
}

TEST(CpuDelivery, AnEmptyVectorIsEndedAndMaskedLikeTheBiosDoes) {
  UartRig rig;
  UnmaskIrq4(rig);
  rig.Open(1, 0x00, IER::ERBFI);
  rig.line.Inject("d");
  ASSERT_TRUE(Eventually([&] { return rig.cpu.Deliveries() == 1; }));
  ASSERT_TRUE(Eventually([&] { return rig.pic.Imr(0) & 0x10; }));
  EXPECT_EQ(rig.pic.Isr(0), 0);
  EXPECT_EQ(rig.In(UartReg::RBR), 'd');  // the byte is still there for whoever comes
}

TEST(CpuDelivery, VirtualClockWaitsForThePendingHandler) {
  UartRig rig;
  rig.bus.SetActivity(&rig.activity);
  Handler handler(rig);
  handler.Install();
  UnmaskIrq4(rig);
  rig.Open(12, 0x00, IER::ERBFI);
  rig.line.InjectAt(5000, "e");
  // The main flow's busy wait on LSR idles the virtual clock forward.
  while (handler.calls.load() == 0) rig.In(UartReg::LSR);
  EXPECT_EQ(handler.sawMicros.load(), 5000u);
}

// Bytes that arrive at their time while the main flow idles are all taken in
// by the handler before the idle ends: the main flow never sees the first of
// them without the rest, however slowly the interrupt thread runs.
TEST(CpuDelivery, VirtualClockIdleEndsOnlyOnceTheHandlerIsDone) {
  UartRig rig;
  Handler handler(rig);
  handler.pause = std::chrono::milliseconds(20);
  handler.Install();
  UnmaskIrq4(rig);
  rig.Open(12, 0x00, IER::ERBFI);
  rig.line.InjectAt(5000, "ef");
  rig.clock.Idle(rig.activity, rig.activity.Generation());
  EXPECT_EQ(rig.clock.Micros(), 5000u);
  EXPECT_EQ(handler.calls.load(), 1);
  EXPECT_EQ(handler.received, "ef");
}

struct FloodRing {
  static constexpr uint16_t Mask = 4095, HighWater = 3995, LowWater = 3595;
  std::array<uint8_t, 4096> bytes{};
  std::atomic<uint16_t> in{0}, out{0};
  std::atomic<int16_t> count{0};
  std::atomic<bool> rtsDropped{false};
};
struct FloodHandler {
  static void Entry(void* self) { static_cast<FloodHandler*>(self)->Run(); }
  void Run() {
    for (uint8_t iir = rig->In(UartReg::IIR); !(iir & IIR::NoInterrupt);
         iir = rig->In(UartReg::IIR)) {
      if ((iir & 0x06) != 0x04) {
        rig->In((iir & 0x06) == 0x06 ? UartReg::LSR : UartReg::MSR);
        continue;
      }
      do {
        uint8_t b = rig->In(UartReg::RBR);
        uint16_t in = ring->in.load(std::memory_order_relaxed);
        uint16_t next = static_cast<uint16_t>((in + 1) & FloodRing::Mask);
        if (next == ring->out.load(std::memory_order_acquire)) {
          ++dropped;
          break;
        }
        ring->bytes[in] = b;
        ring->in.store(next, std::memory_order_release);
        if (ring->count.fetch_add(1) + 1 >= FloodRing::HighWater) {
          rig->Out(UartReg::MCR, static_cast<uint8_t>(rig->In(UartReg::MCR) & ~MCR::RTS));
          ring->rtsDropped = true;
        }
      } while (rig->In(UartReg::LSR) & LSR::DR);
    }
    rig->bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
  }
  UartRig* rig;
  FloodRing* ring;
  int dropped = 0;
};

// Bytes flood in through the test line; the handler fills a ring and drops
// RTS near full, the main flow drains it and raises RTS with interrupts off.
TEST(CpuDelivery, FloodArrivesCompleteAndInOrder) {
  for (uint8_t fcr : {uint8_t{0x00}, uint8_t{0x81}, uint8_t{0xC1}}) {
    SCOPED_TRACE(fcr);
    UartRig rig;
    FloodRing ring;
    FloodHandler handler{&rig, &ring};
    rig.cpu.SetVector(Com1Vector, InterruptVector{&FloodHandler::Entry, &handler});
    UnmaskIrq4(rig);
    rig.Open(1, fcr, IER::ERBFI | IER::ELSI | IER::EDSSI);

    constexpr int Total = 20000;
    std::string sent;
    for (int i = 0; i < Total; ++i) sent.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    rig.line.Inject(sent);

    std::string got;
    while (got.size() < sent.size()) {
      // Below the trigger level the tail comes by the character time-out.
      if (rig.line.Pending() == 0) rig.clock.Advance(1000);
      uint16_t out = ring.out.load(std::memory_order_relaxed);
      if (out == ring.in.load(std::memory_order_acquire)) {
        std::this_thread::yield();
        continue;
      }
      got.push_back(static_cast<char>(ring.bytes[out]));
      ring.out.store(static_cast<uint16_t>((out + 1) & FloodRing::Mask), std::memory_order_release);
      if (ring.count.fetch_sub(1) - 1 <= FloodRing::LowWater && ring.rtsDropped) {
        rig.cpu.DisableInterrupts();
        rig.Out(UartReg::MCR, static_cast<uint8_t>(rig.In(UartReg::MCR) | MCR::RTS));
        ring.rtsDropped = false;
        rig.cpu.EnableInterrupts();
      }
    }
    rig.cpu.Stop();
    EXPECT_EQ(handler.dropped, 0);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(rig.line.Pending(), 0u);
  }
}

}  // namespace
}  // namespace pc
