#pragma once
// One serial port's UART, of a kind of uart_kinds.h, at one of the four PC
// bases, driving its interrupt request line through MCR OUT2 and
// talking to the Line behind it.
//
// Bytes cross in runs, not one call each. What the line delivers goes into
// the receive FIFO as far as it has room. To a line with a bit clock (a
// serial device) THR bytes go as they leave the transmitter, as the wire
// takes them; a line without one (a socket) sends only when the door turns
// to wait anyway, so what leaves THR is gathered here and handed over as one
// run then, when a run fills, or before any other news for the line (modem
// outputs, format). THRE reads as it would: set while the line takes bytes.
//
// Locking: one mutex guards the registers. It is never held while the Line
// is called (the Line may call back in at any time); the interrupt request
// is passed to the PIC with it held (UART before PIC in the lock order).
// One flow at a time hands bytes to the line, and the run is its own while
// it does. The status registers (LSR, MSR, IIR) are published in one atomic
// word at every change, so a read that clears nothing takes no lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/chips/io_bus.h"
#include "pc/chips/line.h"
#include "pc/chips/uart_kinds.h"
#include "pc/chips/uart_registers.h"

namespace pc {

class Pic;
class Trace;

// A row's name, the letter in either case.
bool ParseUartKind(std::string_view text, UartKind& kind);
const char* UartKindName(UartKind kind);
// THKESTRV_UART<port> (port 1..4); unset or empty gives DefaultUartKind. false and
// one line in error for a value that names no kind.
bool UartKindSetting(int port, UartKind& kind, std::string& error);

class Uart final : public IoDevice, public LineSink, private WaitListener {
 public:
  static constexpr std::size_t FifoSize = MaxFifoSize;
  // The most a line without a bit clock is handed in one call.
  static constexpr std::size_t RunBytes = 256;
  // Timer floor for the character time-out while the divisor is 0.
  static constexpr uint64_t MinTimeoutMicros = 1000;

  // port 1..4 picks the base address and request line.
  Uart(int port, UartKind kind, Pic& pic, Clock& clock, Activity& activity);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Claims base..base+7.
  void MapOn(IoBus& bus);
  // Connects the line; the line reports its modem inputs at once. A later
  // call puts another line in place of the first (a connection the drop
  // file hands over), only while no other thread can be using the old one:
  // before the door opens the port.
  void AttachLine(Line& line);
  // Records register accesses and what crosses to the line there (null:
  // nothing). Set while no other thread uses the UART.
  void SetTrace(Trace* trace) { trace_ = trace; }

  uint16_t base() const { return base_; }
  uint8_t irq() const { return irq_; }
  UartKind kind() const { return kind_; }

  // A received character arrived with these LSR error bits (PE, FE, BI).
  void InjectLineError(uint8_t lsrBits);
  // The line format the registers program now (115200 / divisor).
  LineFormat Format();

  // ---- IoDevice
  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;
  bool IsStatusPort(uint16_t port) const override;

  // ---- LineSink
  std::size_t ReceiveRoom() override;
  std::size_t Receive(const uint8_t* bytes, std::size_t count) override;
  void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) override;
  void TransmitReady() override;
  void BurstEnded() override;

 private:
  // What a register access leaves for after the lock is released.
  struct After {
    bool handRun = false;  // what left THR before this access goes first
    bool modemOutputs = false;
    bool format = false;
    bool roomGrew = false;
    bool transmit = false;
    bool notify = false;
    bool Any() const { return handRun || modemOutputs || format || roomGrew || transmit || notify; }
  };
  // Bytes offered to the line in one call, taken under the lock.
  struct Handover {
    std::array<uint8_t, FifoSize> fromThr;
    const uint8_t* bytes = nullptr;
    std::size_t count = 0;
    uint64_t txResets = 0;
  };
  struct TimerGuard;

  // ---- WaitListener: the main flow turns to wait, what was gathered goes.
  bool SendGathered() override;

  bool HasFifoHardware() const { return row_.fifoSize > 0; }
  std::size_t RxCapacity() const;
  bool RxAtTrigger() const;
  uint8_t ComputeIir() const;
  uint8_t ComputeLsr() const;
  uint8_t LevelsFromLoopback() const;
  bool UpdateModemLevels(uint8_t levels);
  void UpdateInterrupt();
  uint64_t TimeoutMicros() const;
  // Received bytes keep time by the chip's clock: the line has one, or the
  // chip talks to itself in loop-back.
  bool Clocked() const { return lineClocked_ || (mcr_ & MCR::LOOP); }
  void TouchReceiver();
  void ReceiverRead();
  void PayStamp();
  void ArmTimeout(uint64_t from);
  void OnTimeout();
  void PushByte(uint8_t byte);
  void ClearRx();
  void ClearTx();
  void LoopbackTransmit(uint8_t byte);
  LineFormat FormatLocked() const;

  uint8_t ReadWithLock(uint16_t offset);
  uint8_t TracedRead(uint16_t port);
  uint8_t ReadLocked(uint16_t offset, After& after);
  void WriteLocked(uint16_t offset, uint8_t value, After& after);
  void WriteFcr(uint8_t value, After& after);
  void WriteMcr(uint8_t value, After& after);
  void WantRunHandedOver(After& after);
  void RunAfter(const After& after);
  void PushModemOutputs();
  void PushFormat();
  void PumpTransmitter();
  bool PumpLocked(std::unique_lock<std::mutex>& lock);
  bool MoveThrToRunLocked();
  bool NextHandoverLocked(Handover& handover);
  bool HandedLocked(const Handover& handover, std::size_t taken);

  const uint16_t base_;
  Trace* trace_ = nullptr;
  const uint8_t irq_;
  const uint8_t source_;
  const UartKind kind_;
  const UartKindRow& row_;
  Pic& pic_;
  Clock& clock_;
  Activity& activity_;
  Line* line_ = nullptr;
  bool listening_ = false;  // among the activity's wait listeners

  std::mutex mutex_;
  bool lineClocked_ = true;  // guarded by mutex_: the attached line has a bit clock
  // ---- registers (guarded by mutex_)
  uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0;
  uint8_t dll_ = 12, dlm_ = 0;  // what the BIOS left: 9600 bits per second
  uint8_t lsrErrors_ = 0;       // OE, PE, FE, BI, FIFO error: cleared by reading LSR
  uint8_t msrDeltas_ = 0;       // DCTS, DDSR, TERI, DDCD: cleared by reading MSR
  uint8_t msrLevels_ = 0;       // CTS, DSR, RI, DCD as the UART sees them now
  uint8_t lineInputs_ = 0;      // the levels the line drives (shown outside loop-back)
  bool fifoEnabled_ = false;
  std::size_t trigger_ = 1;
  std::array<uint8_t, FifoSize> rx_{};
  std::size_t rxHead_ = 0, rxCount_ = 0;
  std::array<uint8_t, FifoSize> tx_{};
  std::size_t txHead_ = 0, txCount_ = 0;
  bool thrInterrupt_ = false;  // THR-empty indication, cleared by IIR read or THR write
  bool timeoutPending_ = false;
  bool lineQuiet_ = false;    // a line without a bit clock ended its burst
  uint64_t lastRxEvent_ = 0;  // Micros of the last arrival or RBR read
  // A run of RBR reads reads the clock once: the last read's time is taken
  // at the next look at the chip (IIR), or when the time-out comes.
  bool stampOwed_ = false;
  bool timerArmed_ = false;
  Clock::TimerId timerId_ = 0;
  uint8_t lastRbr_ = 0;  // RBR keeps showing the last byte once empty
  // LSR | MSR << 8 | IIR << 16 | StatusStampOwed as the registers stand,
  // published with every change so that reads which clear nothing need no lock.
  static constexpr uint32_t StatusStampOwed = 1u << 24;
  std::atomic<uint32_t> status_{LSR::THRE | LSR::TEMT | IIR::NoInterrupt << 16};
  bool irqLevel_ = false;  // what the PIC was last told
  // ---- transmitter hand-over (guarded by mutex_)
  bool pumping_ = false;   // one flow at a time hands bytes to the line (and owns run_)
  bool lineBusy_ = false;  // the line refused a byte; waiting for TransmitReady
  bool readyDuringCall_ = false;
  uint64_t txResets_ = 0;  // a TX FIFO reset during a hand-over voids it
  // Bytes that left THR for a line without a bit clock, not handed over yet.
  std::array<uint8_t, RunBytes> run_{};
  std::size_t runCount_ = 0;
  bool runWanted_ = false;  // hand it over now (and what follows, until all is gone)
  // ---- what the line was last told (guarded by outputMutex_)
  std::mutex outputMutex_;  // keeps line calls of MCR and format changes in order
  bool sentDtr_ = false, sentRts_ = false, outputsSent_ = false;
  LineFormat sentFormat_{};
  bool formatSent_ = false;

  std::shared_ptr<TimerGuard> timerGuard_;
};

}  // namespace pc
