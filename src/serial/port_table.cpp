// The port table, the register addresses of the open port and the UART type test.

#include "pc/chips/io_bus.h"
#include "serial/com_driver.h"

namespace door {

using namespace uart_bits;

namespace {
constexpr uint8_t ScratchProbe = 0x7B;
}

ComDriver::ComDriver(pc::IoBus& bus, pc::Cpu& cpu, pc::Dos& dos, pc::Crt& crt)
    : bus_(bus), cpu_(cpu), dos_(dos), crt_(crt) {}

void ComDriver::ComInitPortTable() { ComPortTable = DefaultPortTable(); }

bool ComDriver::ComPortAvailable(uint8_t port) const {
  // The range test comes first because it guards the index: the table has nine entries, 0 to 8,
  // and entry 0 is not a port.
  return port >= 1 && port <= PortCount && ComPortTable[port].Base != 0;
}

// Several names share one address: at base 0x3F8, RBR, THR and DLL are all 0x3F8, while IER and
// DLM are both 0x3F9. The DLAB bit in LCR selects the divisor pair.
void ComDriver::ComputeRegisters(uint16_t base) {
  auto at = [base](uint16_t offset) { return static_cast<uint16_t>(base + offset); };
  Registers.Base = base;
  Registers.RBR = Registers.THR = Registers.DLL = at(pc::UartReg::RBR);
  Registers.IER = Registers.DLM = at(pc::UartReg::IER);
  Registers.IIR = Registers.FCR = at(pc::UartReg::IIR);
  Registers.LCR = at(pc::UartReg::LCR);
  Registers.MCR = at(pc::UartReg::MCR);
  Registers.LSR = at(pc::UartReg::LSR);
  Registers.MSR = at(pc::UartReg::MSR);
  Registers.SCR = at(pc::UartReg::SCR);
}

void ComDriver::ComDetectUart() {
  UartIs8250 = UartIs16450 = UartIs16550 = UartIs16550A = UartHasFifo = false;
  // FIFO enable with a trigger level of 8; the reset bits stay 0. Kept on
  // while the port is open.
  bus_.Out(Registers.FCR, FcrEnableTrigger8);
  uint8_t iir = bus_.In(Registers.IIR);
  // The top two bits of IIR report the FIFO: 0xC1 means 16550A, 0x81 means 16550, and 0x01 goes on
  // to the scratch test.
  if (iir >= 0xC0) {
    UartIs16550A = true;
  } else if (iir >= 0x80) {
    UartIs16550 = true;
  }
  UartHasFifo = UartIs16550 || UartIs16550A;
  if (UartHasFifo) return;
  // Without a FIFO, the scratch register decides: a 16450 gives the probe back, an 8250 has no
  // such register.
  bus_.Out(Registers.SCR, ScratchProbe);
  if (bus_.In(Registers.SCR) == ScratchProbe) {
    UartIs16450 = true;
  } else {
    UartIs8250 = true;
  }
}

void ComDriver::ComDisableFifo() {
  // Relies on the flags of the last ComDetectUart, so a UART without a FIFO is not written to.
  if (UartIs16550 || UartIs16550A) bus_.Out(Registers.FCR, 0);
}

std::string_view ComDriver::UartTypeName() const {
  if (UartIs8250) return "8250";
  if (UartIs16450) return "16450";
  // Covers both 16550 flags, and also the state before any test has run.
  return "16550";
}

}  // namespace door
