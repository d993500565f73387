#pragma once
// The door's serial port driver: port table and UART detection, line set-up,
// open and close, the interrupt handler with its receive ring and RTS flow
// control, and the polled send with CTS flow control. It reaches the hardware
// only through port I/O, the interrupt flag and the interrupt vector table.
//
// The state is public, as a DOS driver's module variables would be: the
// hang-up compares ReceiveIn with ReceiveOut itself, and tests look at the
// flags. Everything the interrupt handler shares with the main flow is atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/chips/cpu.h"
#include "pc/chips/uart_kinds.h"
#include "pc/chips/uart_registers.h"

namespace pc {
class IoBus;
class Cpu;
class Dos;
class Crt;
}  // namespace pc

namespace door {

struct ComPortEntry {
  uint16_t Base = 0;  // 0: empty entry
  uint8_t Irq = 0;
  uint16_t Vector = 0;  // only the low byte is used
};

// Register addresses of the open port, computed once per open.
struct UartRegisters {
  uint16_t Base = 0;
  uint16_t RBR = 0, THR = 0, DLL = 0;  // offset 0
  uint16_t IER = 0, DLM = 0;           // offset 1
  uint16_t IIR = 0, FCR = 0;           // offset 2
  uint16_t LCR = 0, MCR = 0, LSR = 0, MSR = 0, SCR = 0;
};

// Register bits the driver uses, by the datasheet.
namespace uart_bits {
constexpr uint8_t IerReceivedData = pc::IER::ERBFI, IerThrEmpty = pc::IER::ETBEI,
                  IerLineStatus = pc::IER::ELSI, IerModemStatus = pc::IER::EDSSI;
constexpr uint8_t IirNoInterrupt = pc::IIR::NoInterrupt, IirCauseMask = 0x06;
constexpr uint8_t IirModemStatus = pc::IIR::ModemStatus, IirThrEmpty = pc::IIR::ThrEmpty,
                  IirReceivedData = pc::IIR::ReceivedData, IirLineStatus = pc::IIR::LineStatus;
constexpr uint8_t FcrEnableTrigger8 = pc::FifoProbe;  // FIFO on, trigger level 8
constexpr uint8_t LcrDlab = pc::LCR::DLAB;
constexpr uint8_t McrDtr = pc::MCR::DTR, McrRts = pc::MCR::RTS, McrOut2 = pc::MCR::OUT2;
constexpr uint8_t LsrDataReady = pc::LSR::DR, LsrThrEmpty = pc::LSR::THRE;
constexpr uint8_t MsrCts = pc::MSR::CTS, MsrDcd = pc::MSR::DCD;
}  // namespace uart_bits

class ComDriver {
 public:
  static constexpr uint8_t PortCount = 8;
  static constexpr uint16_t RingSize = 4096;
  static constexpr uint16_t RingMask = 4095;
  static constexpr int16_t RtsHighWater = 3995;
  static constexpr int16_t RtsLowWater = 3595;

  ComDriver(pc::IoBus& bus, pc::Cpu& cpu, pc::Dos& dos, pc::Crt& crt);

  // The table ComInitPortTable writes: the four standard ports, then empty entries.
  static constexpr std::array<ComPortEntry, PortCount + 1> DefaultPortTable() {
    std::array<ComPortEntry, PortCount + 1> table{};
    for (uint8_t port = 1; port <= PortCount; ++port) table[port] = {0, 0, pc::FirstPicVector};
    for (uint8_t port = 1; port <= 4; ++port) {
      const uint8_t irq = pc::ComPortIrq[port - 1];
      table[port] = {pc::ComPortBase[port - 1], irq,
                     static_cast<uint16_t>(pc::FirstPicVector + irq)};
    }
    return table;
  }

  // ---- port table and UART detection
  void ComInitPortTable();
  void ComDetectUart();
  void ComDisableFifo();
  // "8250", "16450" or "16550": the type's name for the start-up line.
  std::string_view UartTypeName() const;
  // Whether port names a filled entry of the table (1..8, Base not 0).
  bool ComPortAvailable(uint8_t port) const;
  // The ports a host may name for a remote visit: the four standard ones.
  static constexpr bool ComPortStandard(uint8_t port) { return port >= 1 && port <= 4; }

  // ---- start-up and line set-up
  void ComInitialize();
  void ComResetOpenState();
  void ComSetRate(uint16_t rate);
  void ComReopen();
  void ComOpenPort(uint8_t port, uint8_t speedIndex, char parity, bool eightBits, bool twoStopBits);
  void ComSetLineFormat(uint8_t lineBits, uint8_t speedIndex);
  void ComRelease(bool restore);
  void ComClose(bool restore);
  void ComSetDtr(bool on);
  void ComDropDtr();
  // Opens the caller's port for a remote visit and names the UART on the local screen.
  // Returns false (after one line on the local screen) when the port cannot be opened.
  bool DoorSerialStartup(uint8_t port, uint16_t rate);

  // ---- interrupt service and receive ring
  void ComInterrupt();
  static void ComInterruptEntry(void* context);
  bool ComCharReady();
  uint8_t ComGetChar();
  void ComFlushInput();
  void ComFlushOutput();
  void ComRaiseRts();

  // ---- polled send
  void ComSendString(std::string_view text);
  void ComSendPolled(const uint8_t* bytes, int16_t count);
  bool ComPollCts(int16_t tries);
  void ComWaitForCts();
  // Called at every look while a byte waits for CTS or for the transmitter,
  // firstLook at the first for that byte. The door console watches the
  // caller there: none of these waits may outlast the caller.
  using SendWatch = void (*)(void* context, bool firstLook);
  void SetSendWatch(SendWatch watch, void* context) {
    sendWatch_ = watch;
    sendWatchContext_ = context;
  }

  // ---- port table and the open port
  std::array<ComPortEntry, PortCount + 1> ComPortTable{};  // entries 1..8
  uint8_t CurrentPort = 0;
  uint16_t CurrentIrq = 0;
  UartRegisters Registers;

  // ---- UART type of the open port: what the last test found, none before
  std::optional<pc::UartKind> UartType;
  // The type as the driver's flags name it.
  bool UartIs8250() const { return UartType == pc::UartKind::U8250; }
  bool UartIs16450() const { return UartType == pc::UartKind::U16450; }
  bool UartIs16550() const { return UartType == pc::UartKind::U16550; }
  bool UartIs16550A() const { return UartType == pc::UartKind::U16550A; }
  bool UartHasFifo() const { return UartType && pc::UartKindOf(*UartType).fifoSize > 0; }

  // ---- line settings, set before ComSetRate
  uint8_t ComPortNumber = 1;
  uint32_t ComRate = 0;
  char ComParity = 'N';
  int16_t ComDataBits = 8;
  int16_t ComStopBits = 1;

  // ---- open-port state
  bool HandlerInstalled = false;
  pc::InterruptVector PreviousHandler;

  // ---- settings found at the first open
  bool LineSettingsSaved = false;
  uint8_t SavedMcr = 0;
  uint8_t SavedIer = 0;
  uint8_t SavedLcr = 0;
  uint8_t SavedDivisorHigh = 0;
  uint8_t SavedDivisorLow = 0;
  uint8_t SavedPicBit = 0;
  std::array<uint8_t, PortCount + 1> SharedPortMcr{};  // entries 1..8
  std::array<bool, PortCount + 1> SharedPortSaved{};   // entries 1..8

  // ---- receive ring and flow control, shared with the interrupt handler
  std::array<uint8_t, RingSize> ReceiveRing{};
  std::atomic<uint16_t> ReceiveIn{0};
  std::atomic<uint16_t> ReceiveOut{0};
  std::atomic<int16_t> ReceiveCount{0};
  std::atomic<bool> CtsFlowControl{false};
  std::atomic<bool> RtsRaised{false};

 private:
  void ComputeRegisters(uint16_t base);
  // Mask register and bit of CurrentIrq's interrupt controller.
  uint16_t PicMaskPort() const;
  uint8_t PicLineBit() const;
  void UnmaskLine();
  void SilenceSharedPorts(uint8_t port);
  void RestoreSharedPorts();
  void RestoreLineSettings();
  void ReceiveBytes();
  void WaitForTransmitter();
  void WatchSend();
  // The main flow's read, change, write of a UART register, interrupts held off.
  void ChangeRegister(uint16_t reg, uint8_t clear, uint8_t set);
  // Whether any port has been opened, so that its register addresses are real.
  bool PortKnown() const { return Registers.Base != 0; }

  SendWatch sendWatch_ = nullptr;
  void* sendWatchContext_ = nullptr;
  bool sendWaiting_ = false;  // the byte being sent has had to wait

  pc::IoBus& bus_;
  pc::Cpu& cpu_;
  pc::Dos& dos_;
  pc::Crt& crt_;
};

}  // namespace door
