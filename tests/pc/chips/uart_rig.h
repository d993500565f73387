#pragma once
// A bare serial machine for the hardware tests: virtual clock, bus, the
// interrupt controllers, the processor and one UART with a test line.

#include <chrono>
#include <memory>
#include <thread>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/chips/cpu.h"
#include "pc/chips/io_bus.h"
#include "pc/chips/pic.h"
#include "pc/chips/uart.h"
#include "pc/testing/test_line.h"

namespace pc::testing {

// Waits (real time, bounded) for something another thread does.
template <typename Pred>
bool Eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

struct UartRig {
  explicit UartRig(UartKind kind = UartKind::U16550A, int port = 1, bool lineBitClock = true)
      : line(clock, lineBitClock), uart(port, kind, pic, clock, activity), base(uart.base()) {
    pic.MapOn(bus);
    uart.MapOn(bus);
    uart.AttachLine(line);
  }
  ~UartRig() { cpu.Stop(); }

  uint8_t In(uint16_t offset) { return bus.In(static_cast<uint16_t>(base + offset)); }
  void Out(uint16_t offset, uint8_t value) { bus.Out(static_cast<uint16_t>(base + offset), value); }
  // The driver's open, short of the vector: 8N1 at 115200 / divisor, FIFO as given.
  void Open(uint16_t divisor, uint8_t fcr, uint8_t ier) {
    Out(UartReg::LCR, 0x83);
    Out(UartReg::DLM, static_cast<uint8_t>(divisor >> 8));
    Out(UartReg::DLL, static_cast<uint8_t>(divisor & 0xFF));
    Out(UartReg::LCR, 0x03);
    Out(UartReg::FCR, fcr);
    Out(UartReg::MCR, MCR::DTR | MCR::RTS | MCR::OUT2);
    Out(UartReg::IER, ier);
  }

  VirtualClock clock;
  Activity activity{clock};
  IoBus bus;
  Pic pic;
  Cpu cpu{pic, activity};
  TestLine line;
  Uart uart;
  uint16_t base;
};

}  // namespace pc::testing
