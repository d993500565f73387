// Line set-up, open and close: saving what the host left, programming the
// line, hooking the interrupt, and putting it all back.

#include <array>

#include "common/number.h"
#include "pc/chips/cpu.h"
#include "pc/chips/io_bus.h"
#include "pc/dos/dos.h"
#include "pc/screen/crt.h"
#include "serial/com_driver.h"

namespace door {

using namespace uart_bits;

namespace {

// 115200 / divisor bits per second. Index 0 is asked for by a rate of 110:
// 1047 gives 110 bit/s, where the older 768 would give 150.
constexpr std::array<uint16_t, 10> DivisorTable{1047, 384, 96, 48, 24, 12, 6, 3, 2, 1};
constexpr std::array<uint32_t, 9> ListedRates{110,  300,   1200,  2400, 4800,
                                              9600, 19200, 38400, 57600};
constexpr uint8_t FastestSpeedIndex = 9;

constexpr uint8_t McrOpen = McrDtr | McrRts | McrOut2;                         // 0x0B
constexpr uint8_t IerOpen = IerReceivedData | IerLineStatus | IerModemStatus;  // 0x0D
constexpr int MaxUnmaskWrites = 11;

uint8_t SpeedIndexOf(uint32_t rate) {
  for (uint8_t i = 0; i < ListedRates.size(); ++i) {
    if (ListedRates[i] == rate) return i;
  }
  return FastestSpeedIndex;
}

uint8_t LineBitsOf(char parity, bool eightBits, bool twoStopBits) {
  uint8_t bits = 0;
  switch (parity) {
    case 'E':
      bits = 0x18;
      break;
    case 'O':
      bits = 0x08;
      break;
    case 'M':
      bits = 0x28;
      break;
    case 'S':
      bits = 0x38;
      break;
    default:
      break;  // 'N' and anything else, lower case included: no parity
  }
  bits |= eightBits ? 0x03 : 0x02;
  if (twoStopBits) bits |= 0x04;
  return bits;
}

}  // namespace

void ComDriver::ComInitialize() {
  UartType.reset();
  LineSettingsSaved = false;
  SharedPortMcr.fill(0);
  SharedPortSaved.fill(false);
}

void ComDriver::ComResetOpenState() {
  HandlerInstalled = false;
  ReceiveCount.store(0, std::memory_order_release);
}

void ComDriver::ComSetRate(uint16_t rate) {
  ComRate = rate;
  ComReopen();
}

void ComDriver::ComReopen() {
  // An empty entry has no UART to program; writing at base 0 would reach
  // whatever else lives low in the I/O space. The port in use stays as it is.
  if (!ComPortAvailable(ComPortNumber)) return;
  uint8_t speedIndex = SpeedIndexOf(ComRate);
  bool eightBits = ComDataBits != 7;
  bool twoStopBits = ComStopBits != 1;
  ComRelease(true);
  ComOpenPort(ComPortNumber, speedIndex, ComParity, eightBits, twoStopBits);
  ComFlushOutput();
  ComFlushInput();
}

void ComDriver::ComSetLineFormat(uint8_t lineBits, uint8_t speedIndex) {
  uint16_t divisor =
      DivisorTable[speedIndex < DivisorTable.size() ? speedIndex : FastestSpeedIndex];
  bus_.Out(Registers.LCR, static_cast<uint8_t>(LcrDlab | lineBits));
  bus_.Out(Registers.DLM, common::Low8(divisor >> 8));
  bus_.Out(Registers.DLL, common::Low8(divisor));
  bus_.Out(Registers.LCR, lineBits);
}

uint16_t ComDriver::PicMaskPort() const { return CurrentIrq < 8 ? 0x21 : 0xA1; }

uint8_t ComDriver::PicLineBit() const { return common::Low8(1 << (CurrentIrq & 7)); }

void ComDriver::ComOpenPort(uint8_t port, uint8_t speedIndex, char parity, bool eightBits,
                            bool twoStopBits) {
  if (!ComPortAvailable(port)) return;
  const ComPortEntry& entry = ComPortTable[port];
  CurrentIrq = entry.Irq;
  ComputeRegisters(entry.Base);

  if (!LineSettingsSaved) {
    SavedMcr = bus_.In(Registers.MCR);
    SavedIer = bus_.In(Registers.IER);
    SavedLcr = bus_.In(Registers.LCR);
    bus_.Out(Registers.LCR, static_cast<uint8_t>(SavedLcr | LcrDlab));
    SavedDivisorHigh = bus_.In(Registers.DLM);
    SavedDivisorLow = bus_.In(Registers.DLL);
    bus_.Out(Registers.LCR, static_cast<uint8_t>(SavedLcr & ~LcrDlab));
    SavedPicBit = static_cast<uint8_t>(bus_.In(PicMaskPort()) & PicLineBit());
    LineSettingsSaved = true;
  }

  bus_.Out(Registers.FCR, 0);
  (void)bus_.In(Registers.IIR);
  CurrentPort = port;
  ComSetLineFormat(LineBitsOf(parity, eightBits, twoStopBits), speedIndex);
  bus_.Out(Registers.IER, 0);

  cpu_.DisableInterrupts();
  ComDetectUart();
  if (!HandlerInstalled) {
    uint8_t vector = common::Low8(entry.Vector);
    PreviousHandler = dos_.GetIntVec(vector);
    dos_.SetIntVec(vector, pc::InterruptVector{&ComDriver::ComInterruptEntry, this});
    HandlerInstalled = true;
  }
  UnmaskLine();
  bus_.Out(Registers.MCR, McrOpen);
  bus_.Out(Registers.IER, IerOpen);
  // Nothing stale left pending.
  (void)bus_.In(Registers.LSR);
  (void)bus_.In(Registers.MSR);
  (void)bus_.In(Registers.IIR);
  (void)bus_.In(Registers.RBR);
  SilenceSharedPorts(port);
  cpu_.EnableInterrupts();
}

// Some controllers need a second write before a mask change sticks; give up
// after eleven and open all the same.
void ComDriver::UnmaskLine() {
  uint16_t maskPort = PicMaskPort();
  uint8_t bit = PicLineBit();
  uint8_t mask = bus_.In(maskPort);
  int writes = 0;
  do {
    bus_.Out(maskPort, static_cast<uint8_t>(mask & ~bit));
    ++writes;
    mask = bus_.In(maskPort);
  } while ((mask & bit) != 0 && writes < MaxUnmaskWrites);
}

// Another port on the same request line would fight ours for it: its OUT2
// goes off while we own the line.
void ComDriver::SilenceSharedPorts(uint8_t port) {
  uint8_t irq = ComPortTable[port].Irq;
  for (uint8_t j = 1; j <= PortCount; ++j) {
    const ComPortEntry& other = ComPortTable[j];
    if (j == port || other.Irq != irq || SharedPortSaved[j] || other.Base == 0) continue;
    uint16_t mcr = static_cast<uint16_t>(other.Base + 4);
    SharedPortMcr[j] = bus_.In(mcr);
    SharedPortSaved[j] = true;
    bus_.Out(mcr, static_cast<uint8_t>(SharedPortMcr[j] & ~McrOut2));
  }
}

void ComDriver::RestoreSharedPorts() {
  for (uint8_t j = 1; j <= PortCount; ++j) {
    if (!SharedPortSaved[j]) continue;
    bus_.Out(static_cast<uint16_t>(ComPortTable[j].Base + 4), SharedPortMcr[j]);
    SharedPortSaved[j] = false;
  }
}

// DTR is forced up so the host finds its caller still connected.
void ComDriver::RestoreLineSettings() {
  SavedMcr = static_cast<uint8_t>(SavedMcr | McrDtr);
  bus_.Out(Registers.MCR, SavedMcr);
  bus_.Out(Registers.IER, SavedIer);
  uint8_t lcrWithDlab = static_cast<uint8_t>(SavedLcr | LcrDlab);
  bus_.Out(Registers.LCR, lcrWithDlab);
  bus_.Out(Registers.DLM, SavedDivisorHigh);
  bus_.Out(Registers.DLL, SavedDivisorLow);
  bus_.Out(Registers.LCR, static_cast<uint8_t>(lcrWithDlab & ~LcrDlab));
  LineSettingsSaved = false;
}

void ComDriver::ComRelease(bool restore) {
  if (!HandlerInstalled) return;
  cpu_.DisableInterrupts();
  uint16_t maskPort = PicMaskPort();
  bus_.Out(maskPort, static_cast<uint8_t>(bus_.In(maskPort) | SavedPicBit));
  bus_.Out(Registers.IER, 0);
  bus_.Out(Registers.MCR, static_cast<uint8_t>(bus_.In(Registers.MCR) & McrDtr));
  dos_.SetIntVec(common::Low8(ComPortTable[CurrentPort].Vector), PreviousHandler);
  cpu_.EnableInterrupts();
  HandlerInstalled = false;

  ComDisableFifo();

  cpu_.DisableInterrupts();
  RestoreSharedPorts();
  if (LineSettingsSaved && restore) RestoreLineSettings();
  cpu_.EnableInterrupts();
}

void ComDriver::ComClose(bool restore) { ComRelease(restore); }

void ComDriver::ComSetDtr(bool on) {
  ChangeRegister(Registers.MCR, on ? 0 : McrDtr, on ? McrDtr : 0);
}

void ComDriver::ComDropDtr() {
  ComSetDtr(false);
  crt_.Delay(500);
  ComSetDtr(true);
}

void ComDriver::ChangeRegister(uint16_t reg, uint8_t clear, uint8_t set) {
  if (!PortKnown()) return;
  cpu_.DisableInterrupts();
  uint8_t value = bus_.In(reg);
  bus_.Out(reg, static_cast<uint8_t>((value & ~clear) | set));
  cpu_.EnableInterrupts();
}

}  // namespace door
