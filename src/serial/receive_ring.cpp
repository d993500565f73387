// The interrupt handler, the receive ring it fills and the receive side of
// RTS/CTS flow control.
//
// One producer (the handler, on the machine's interrupt thread) and one
// consumer (ComGetChar, in the main flow): each stores its byte work before
// it publishes its index with a release store, and reads the other's index
// with an acquire load.

#include "pc/chips/cpu.h"
#include "pc/chips/io_bus.h"
#include "serial/com_driver.h"

namespace door {

using namespace uart_bits;

namespace {
constexpr uint16_t Pic1Command = 0x20, Pic2Command = 0xA0;
constexpr uint8_t NonSpecificEoi = 0x20;
}  // namespace

void ComDriver::ComInterruptEntry(void* context) {
  static_cast<ComDriver*>(context)->ComInterrupt();
}

// Runs with processor interrupts off, from entry to return.
void ComDriver::ComInterrupt() {
  uint8_t iir = bus_.In(Registers.IIR);
  while ((iir & IirNoInterrupt) == 0) {
    switch (iir & IirCauseMask) {
      case IirModemStatus:
        (void)bus_.In(Registers.MSR);
        break;
      case IirReceivedData:
        ReceiveBytes();
        break;  // a FIFO time-out lands here too
      case IirLineStatus:
        (void)bus_.In(Registers.LSR);
        break;
      default:
        break;  // THR empty: never enabled
    }
    iir = bus_.In(Registers.IIR);
  }
  if ((CurrentIrq & 0xFF) >= 8) bus_.Out(Pic2Command, NonSpecificEoi);
  bus_.Out(Pic1Command, NonSpecificEoi);
}

// Takes every byte the UART holds. A full ring drops the newest byte: its
// slot is free (the ring keeps one slot empty) and is written again by the
// next arrival.
void ComDriver::ReceiveBytes() {
  do {
    uint16_t in = ReceiveIn.load(std::memory_order_relaxed);
    ReceiveRing[in] = bus_.In(Registers.RBR);
    uint16_t next = static_cast<uint16_t>((in + 1) & RingMask);
    if (next == ReceiveOut.load(std::memory_order_acquire)) return;
    // Counted before it is published: the main flow runs beside the handler
    // here, and must never take a byte the count does not hold yet.
    int16_t count = static_cast<int16_t>(ReceiveCount.fetch_add(1, std::memory_order_acq_rel) + 1);
    ReceiveIn.store(next, std::memory_order_release);
    if (CtsFlowControl.load(std::memory_order_acquire) && count >= RtsHighWater) {
      bus_.Out(Registers.MCR, static_cast<uint8_t>(bus_.In(Registers.MCR) & ~McrRts));
      RtsRaised.store(false, std::memory_order_release);
    }
  } while ((bus_.In(Registers.LSR) & LsrDataReady) != 0);
}

void ComDriver::ComRaiseRts() {
  if (CtsFlowControl.load(std::memory_order_acquire)) ChangeRegister(Registers.MCR, 0, McrRts);
}

bool ComDriver::ComCharReady() {
  return ReceiveIn.load(std::memory_order_acquire) != ReceiveOut.load(std::memory_order_relaxed);
}

// Callers test ComCharReady first; an empty ring still gives 0 and leaves
// the indices and the count alone, so a stray call cannot make the ring look
// full of old bytes.
uint8_t ComDriver::ComGetChar() {
  uint16_t out = ReceiveOut.load(std::memory_order_relaxed);
  if (out == ReceiveIn.load(std::memory_order_acquire)) return 0;
  uint8_t b = ReceiveRing[out];
  ReceiveOut.store(static_cast<uint16_t>((out + 1) & RingMask), std::memory_order_release);
  int16_t count = static_cast<int16_t>(ReceiveCount.fetch_sub(1, std::memory_order_acq_rel) - 1);
  if (CtsFlowControl.load(std::memory_order_acquire) &&
      !RtsRaised.load(std::memory_order_acquire) && count <= RtsLowWater) {
    // The flag goes up with RTS, inside the same hold-off, so the handler
    // cannot drop RTS in between and leave it down with the flag up.
    cpu_.DisableInterrupts();
    bus_.Out(Registers.MCR, static_cast<uint8_t>(bus_.In(Registers.MCR) | McrRts));
    RtsRaised.store(true, std::memory_order_release);
    cpu_.EnableInterrupts();
  }
  return b;
}

void ComDriver::ComFlushInput() {
  cpu_.DisableInterrupts();
  ReceiveOut.store(0, std::memory_order_relaxed);
  ReceiveIn.store(0, std::memory_order_relaxed);
  ReceiveCount.store(0, std::memory_order_relaxed);
  if (PortKnown()) bus_.Out(Registers.MCR, static_cast<uint8_t>(bus_.In(Registers.MCR) | McrRts));
  RtsRaised.store(true, std::memory_order_relaxed);
  cpu_.EnableInterrupts();
}

void ComDriver::ComFlushOutput() { ChangeRegister(Registers.IER, IerThrEmpty, 0); }

}  // namespace door
