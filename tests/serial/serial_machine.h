#pragma once
// The machine pieces the serial driver stands on, wired as the PC has them:
// virtual clock, I/O bus, the two interrupt controllers, the processor, four
// UARTs with test lines behind them, the local console and DOS. Plus the
// driver itself, and small helpers to read registers back from the bus.

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/chips/cpu.h"
#include "pc/chips/io_bus.h"
#include "pc/chips/pic.h"
#include "pc/chips/uart.h"
#include "pc/dos/dos.h"
#include "pc/screen/crt.h"
#include "pc/testing/test_line.h"
#include "serial/com_driver.h"

namespace serial_test {

struct SerialMachine {
  explicit SerialMachine(pc::UartKind kind = pc::UartKind::U16550A)
      : SerialMachine(std::array<pc::UartKind, 4>{kind, kind, kind, kind}) {}

  explicit SerialMachine(const std::array<pc::UartKind, 4>& kinds)
      : activity(clock), crt(clock, activity), cpu(pic, activity), dos(clock, &cpu, {}) {
    // The bus is not told of the activity: a run of status reads would let the
    // virtual clock jump to the next second, stretching the driver's 20 ms
    // CTS polls. Time here moves by the driver's pauses and by the tests.
    pic.MapOn(bus);
    for (int i = 0; i < 4; ++i) {
      lines[i] = std::make_unique<pc::TestLine>(clock);
      uarts[i] = std::make_unique<pc::Uart>(i + 1, kinds[i], pic, clock, activity);
      uarts[i]->MapOn(bus);
      uarts[i]->AttachLine(*lines[i]);
    }
  }

  ~SerialMachine() { cpu.Stop(); }

  pc::TestLine& line(int port) { return *lines[port - 1]; }
  uint16_t base(int port) { return pc::ComPortBase[port - 1]; }

  uint8_t Reg(int port, uint16_t offset) {
    return bus.In(static_cast<uint16_t>(base(port) + offset));
  }
  void SetReg(int port, uint16_t offset, uint8_t value) {
    bus.Out(static_cast<uint16_t>(base(port) + offset), value);
  }
  // The divisor latch, read through DLAB and put back as found.
  uint16_t Divisor(int port) {
    uint8_t lcr = Reg(port, pc::UartReg::LCR);
    SetReg(port, pc::UartReg::LCR, static_cast<uint8_t>(lcr | pc::LCR::DLAB));
    uint16_t d =
        static_cast<uint16_t>(Reg(port, pc::UartReg::DLM) << 8 | Reg(port, pc::UartReg::DLL));
    SetReg(port, pc::UartReg::LCR, lcr);
    return d;
  }
  void SetDivisor(int port, uint16_t divisor) {
    uint8_t lcr = Reg(port, pc::UartReg::LCR);
    SetReg(port, pc::UartReg::LCR, static_cast<uint8_t>(lcr | pc::LCR::DLAB));
    SetReg(port, pc::UartReg::DLM, static_cast<uint8_t>(divisor >> 8));
    SetReg(port, pc::UartReg::DLL, static_cast<uint8_t>(divisor & 0xFF));
    SetReg(port, pc::UartReg::LCR, lcr);
  }

  // Seconds of virtual time since the clock was made.
  double Seconds() { return static_cast<double>(clock.Micros()) / 1e6; }

  // Waits (real time, bounded) until the condition holds. The interrupt
  // thread works on its own; virtual time moves on a millisecond per look, so
  // the UART's character time-out comes as it would while the door polls.
  template <typename Condition>
  bool WaitUntil(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      clock.Advance(1000);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

  // Waits until 10 ms of virtual time pass with nothing happening: every byte
  // the UART holds has been served. The interrupt work those 10 ms raised is
  // waited for in full: a starved interrupt thread must not pass for quiet.
  bool Quiet() {
    return WaitUntil([&] {
      uint64_t seen = activity.Generation();
      clock.Advance(10000);
      return activity.WaitQuiet(seen, std::chrono::seconds(5));
    });
  }

  // Waits until the line has handed over everything queued and the handler
  // has taken it.
  bool Settle(int port) {
    return WaitUntil([&] { return line(port).Pending() == 0; }) && Quiet();
  }

  pc::VirtualClock clock;
  pc::Activity activity;
  pc::Crt crt;
  pc::IoBus bus;
  pc::Pic pic;
  pc::Cpu cpu;
  pc::Dos dos;
  std::array<std::unique_ptr<pc::TestLine>, 4> lines;
  std::array<std::unique_ptr<pc::Uart>, 4> uarts;
  door::ComDriver com{bus, cpu, dos, crt};
};

}  // namespace serial_test
