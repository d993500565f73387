// The port table, the register addresses of the open port and the UART type test.

#include "pc/chips/io_bus.h"
#include "serial/com_driver.h"

namespace door {

using namespace uart_bits;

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

// The FIFO enable (trigger level 8, reset bits 0) is kept while the port
// is open. A FIFO chip names itself in IIR; an older one by its scratch
// register.
void ComDriver::ComDetectUart() {
  UartType.reset();
  bus_.Out(Registers.FCR, FcrEnableTrigger8);
  if (std::optional<pc::UartKind> fifo = pc::FifoKindByIir(bus_.In(Registers.IIR))) {
    UartType = fifo;
    return;
  }
  bus_.Out(Registers.SCR, pc::ScratchProbe);
  UartType = pc::FifolessKindByScratch(bus_.In(Registers.SCR) == pc::ScratchProbe);
}

void ComDriver::ComDisableFifo() {
  if (UartHasFifo()) bus_.Out(Registers.FCR, 0);
}

std::string_view ComDriver::UartTypeName() const {
  return UartType ? pc::UartKindOf(*UartType).typeName : "";
}

}  // namespace door
