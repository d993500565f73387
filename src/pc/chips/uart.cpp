#include "pc/chips/uart.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/safe_text.h"
#include "pc/chips/activity.h"
#include "pc/chips/cpu.h"
#include "pc/chips/pic.h"
#include "pc/chips/trace.h"

namespace pc {

// ---- kinds

bool ParseUartKind(std::string_view text, UartKind& kind) {
  for (const UartKindRow& row : UartKinds) {
    std::string_view name = row.name;
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      same = same && std::toupper(static_cast<unsigned char>(text[i])) == name[i];
    }
    if (!same) continue;
    kind = row.kind;
    return true;
  }
  return false;
}

const char* UartKindName(UartKind kind) { return UartKindOf(kind).name; }

bool UartKindSetting(int port, UartKind& kind, std::string& error) {
  std::string name = "THKESTRV_UART" + std::to_string(port);
  const char* value = std::getenv(name.c_str());
  kind = DefaultUartKind;
  if (value == nullptr || *value == '\0') return true;
  if (ParseUartKind(value, kind)) return true;
  std::string names;
  for (std::size_t i = 0; i < UartKinds.size(); ++i) {
    if (i > 0) names += i + 1 < UartKinds.size() ? ", " : " or ";
    names += UartKinds[i].name;
  }
  error = name + ": unknown UART kind \"" + common::SafeText(value) + "\" (use " + names + ")";
  return false;
}

namespace {
// What a read of LSR or MSR clears, so that only a read that finds some
// must take the lock. A read of IIR clears only a THR-empty indication.
constexpr uint8_t LsrClearedByReading = LSR::OE | LSR::PE | LSR::FE | LSR::BI | LSR::FifoError;
constexpr uint8_t MsrClearedByReading = MSR::DCTS | MSR::DDSR | MSR::TERI | MSR::DDCD;
}  // namespace

// ---- construction

// Lets a timer that fires while the UART is being destroyed find it gone.
struct Uart::TimerGuard {
  std::mutex mutex;
  Uart* uart = nullptr;
};

Uart::Uart(int port, UartKind kind, Pic& pic, Clock& clock, Activity& activity)
    : base_(ComPortBase[static_cast<std::size_t>(port - 1) & 3u]),
      irq_(ComPortIrq[static_cast<std::size_t>(port - 1) & 3u]),
      source_(static_cast<uint8_t>((port - 1) & 3)),
      kind_(kind),
      row_(UartKindOf(kind)),
      pic_(pic),
      clock_(clock),
      activity_(activity),
      timerGuard_(std::make_shared<TimerGuard>()) {
  timerGuard_->uart = this;
}

Uart::~Uart() {
  if (listening_) activity_.RemoveWaitListener(this);
  {
    std::lock_guard<std::mutex> lock(timerGuard_->mutex);
    timerGuard_->uart = nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (timerArmed_) clock_.Cancel(timerId_);
  if (irqLevel_) pic_.SetRequest(irq_, source_, false);
}

void Uart::MapOn(IoBus& bus) { bus.Map(base_, static_cast<uint16_t>(base_ + 7), this); }

void Uart::AttachLine(Line& line) {
  const bool replacing = line_ != nullptr;
  if (replacing) SendGathered();  // what the old line was sent is its own
  line_ = &line;
  {
    std::lock_guard<std::mutex> lock(mutex_);  // a timer may be looking
    lineClocked_ = line.HasBitClock();
  }
  if (!line.HasBitClock() && !listening_) {
    // Heard before the lines: a run handed over as the door turns to wait
    // is in the line before the line sends what it holds.
    activity_.AddWaitListener(this, true);
    listening_ = true;
  }
  line.Attach(this);
  if (!replacing) return;
  // The new line has heard nothing yet of what the door set so far.
  {
    std::lock_guard<std::mutex> order(outputMutex_);
    outputsSent_ = false;
    formatSent_ = false;
  }
  PushModemOutputs();
  PushFormat();
}

LineFormat Uart::Format() {
  std::lock_guard<std::mutex> lock(mutex_);
  return FormatLocked();
}

LineFormat Uart::FormatLocked() const {
  LineFormat f;
  uint32_t divisor = static_cast<uint32_t>(dlm_) << 8 | dll_;
  f.bitsPerSecond = divisor == 0 ? 0 : 115200 / divisor;
  f.dataBits = static_cast<uint8_t>(5 + (lcr_ & LCR::WordLengthMask));
  if (!(lcr_ & LCR::PEN)) {
    f.parity = 'N';
  } else if (lcr_ & LCR::StickParity) {
    f.parity = (lcr_ & LCR::EPS) ? 'S' : 'M';
  } else {
    f.parity = (lcr_ & LCR::EPS) ? 'E' : 'O';
  }
  f.stopBits = (lcr_ & LCR::TwoStop) ? 2 : 1;
  return f;
}

// ---- register state (all with mutex_ held)

std::size_t Uart::RxCapacity() const { return fifoEnabled_ ? row_.fifoSize : 1; }

bool Uart::RxAtTrigger() const { return fifoEnabled_ ? rxCount_ >= trigger_ : rxCount_ > 0; }

uint8_t Uart::ComputeIir() const {
  uint8_t cause = IIR::NoInterrupt;
  if ((ier_ & IER::ELSI) && (lsrErrors_ & (LSR::OE | LSR::PE | LSR::FE | LSR::BI))) {
    cause = IIR::LineStatus;
  } else if ((ier_ & IER::ERBFI) && timeoutPending_ && rxCount_ > 0) {
    cause = IIR::CharTimeout;
  } else if ((ier_ & IER::ERBFI) && RxAtTrigger()) {
    cause = IIR::ReceivedData;
  } else if ((ier_ & IER::ETBEI) && thrInterrupt_) {
    cause = IIR::ThrEmpty;
  } else if ((ier_ & IER::EDSSI) && msrDeltas_ != 0) {
    cause = IIR::ModemStatus;
  }
  if (fifoEnabled_) cause = static_cast<uint8_t>(cause | row_.iirFifoBits);
  return cause;
}

uint8_t Uart::ComputeLsr() const {
  uint8_t lsr = lsrErrors_;
  if (rxCount_ > 0) lsr = static_cast<uint8_t>(lsr | LSR::DR);
  if (txCount_ == 0) lsr = static_cast<uint8_t>(lsr | LSR::THRE | LSR::TEMT);
  return lsr;
}

// In loop-back the modem outputs drive the modem inputs inside the chip.
uint8_t Uart::LevelsFromLoopback() const {
  uint8_t levels = 0;
  if (mcr_ & MCR::RTS) levels |= MSR::CTS;
  if (mcr_ & MCR::DTR) levels |= MSR::DSR;
  if (mcr_ & MCR::OUT1) levels |= MSR::RI;
  if (mcr_ & MCR::OUT2) levels |= MSR::DCD;
  return levels;
}

bool Uart::UpdateModemLevels(uint8_t levels) {
  uint8_t changed = static_cast<uint8_t>(levels ^ msrLevels_);
  if (changed & MSR::CTS) msrDeltas_ |= MSR::DCTS;
  if (changed & MSR::DSR) msrDeltas_ |= MSR::DDSR;
  if (changed & MSR::DCD) msrDeltas_ |= MSR::DDCD;
  if ((msrLevels_ & MSR::RI) && !(levels & MSR::RI)) msrDeltas_ |= MSR::TERI;  // trailing edge only
  msrLevels_ = levels;
  return changed != 0;
}

// The chip's INTR pin reaches the request line only through OUT2's gate.
// Every change of the registers ends here, so the status registers are
// published here too.
void Uart::UpdateInterrupt() {
  const uint8_t iir = ComputeIir();
  status_.store(static_cast<uint32_t>(ComputeLsr() | (msrLevels_ | msrDeltas_) << 8 | iir << 16) |
                    (stampOwed_ ? StatusStampOwed : 0),
                std::memory_order_release);
  bool level = (iir & IIR::NoInterrupt) == 0 && (mcr_ & MCR::OUT2);
  if (level == irqLevel_) return;
  irqLevel_ = level;
  pic_.SetRequest(irq_, source_, level);
}

// Four character times at the programmed rate and format.
uint64_t Uart::TimeoutMicros() const {
  uint64_t divisor = static_cast<uint64_t>(dlm_) << 8 | dll_;
  if (divisor == 0) return MinTimeoutMicros;
  uint64_t bits = 1 + 5 + (lcr_ & LCR::WordLengthMask) + ((lcr_ & LCR::PEN) ? 1 : 0) +
                  ((lcr_ & LCR::TwoStop) ? 2 : 1);
  return (4 * bits * divisor * 1000000 + 115199) / 115200;
}

// An arrival: the time-out starts counting again.
void Uart::TouchReceiver() {
  timeoutPending_ = false;
  if (!Clocked()) {
    // Without a bit clock four character times are no time at all: what is
    // left once the line has gone quiet times out at once.
    timeoutPending_ = lineQuiet_ && fifoEnabled_ && rxCount_ > 0;
    return;
  }
  stampOwed_ = false;
  lastRxEvent_ = clock_.Micros();
  if (fifoEnabled_ && rxCount_ > 0 && !timerArmed_) ArmTimeout(lastRxEvent_);
}

// An RBR read: the count starts again too, for whatever is left. The handler
// reads a FIFO's worth in a row, and only the last read's time matters (none
// does once the FIFO is empty): it is taken at the next look.
void Uart::ReceiverRead() {
  timeoutPending_ = false;
  if (!Clocked()) {
    timeoutPending_ = lineQuiet_ && fifoEnabled_ && rxCount_ > 0;
    return;
  }
  stampOwed_ = fifoEnabled_ && rxCount_ > 0;
  if (stampOwed_ && !timerArmed_) PayStamp();  // no timer runs for what is left
}

// The time of the last RBR read, taken now: at most a look later than the read.
void Uart::PayStamp() {
  stampOwed_ = false;
  lastRxEvent_ = clock_.Micros();
  if (fifoEnabled_ && rxCount_ > 0 && !timerArmed_) ArmTimeout(lastRxEvent_);
  UpdateInterrupt();
}

void Uart::ArmTimeout(uint64_t from) {
  timerArmed_ = true;
  std::shared_ptr<TimerGuard> guard = timerGuard_;
  timerId_ = clock_.Schedule(from + TimeoutMicros(), [guard] {
    std::lock_guard<std::mutex> lock(guard->mutex);
    if (guard->uart != nullptr) guard->uart->OnTimeout();
  });
}

void Uart::OnTimeout() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timerArmed_ = false;
    if (!fifoEnabled_ || rxCount_ == 0 || timeoutPending_) return;
    // A read came since the timer was set and nobody looked after it: the
    // count runs from now.
    if (stampOwed_) {
      PayStamp();
      return;
    }
    uint64_t due = lastRxEvent_ + TimeoutMicros();
    if (clock_.Micros() < due) {
      // Something arrived or was read since the timer was set: wait the rest.
      ArmTimeout(lastRxEvent_);
      return;
    }
    timeoutPending_ = true;
    UpdateInterrupt();
  }
  activity_.Notify();
}

void Uart::PushByte(uint8_t byte) {
  rx_[(rxHead_ + rxCount_) % FifoSize] = byte;
  ++rxCount_;
}

void Uart::ClearRx() {
  rxHead_ = 0;
  rxCount_ = 0;
  timeoutPending_ = false;
}

void Uart::ClearTx() {
  if (txCount_ > 0) thrInterrupt_ = true;
  txHead_ = 0;
  txCount_ = 0;
  ++txResets_;
}

void Uart::LoopbackTransmit(uint8_t byte) {
  if (rxCount_ < RxCapacity()) {
    PushByte(byte);
  } else {
    lsrErrors_ |= LSR::OE;
    if (!fifoEnabled_) rx_[rxHead_] = byte;  // the holding register is overwritten
  }
  TouchReceiver();
  thrInterrupt_ = true;  // THR went straight to the receiver
}

// ---- register access

namespace {
// The datasheet's names, by offset, for a read and a write, and with DLAB set.
constexpr const char* ReadNames[8] = {"RBR", "IER", "IIR", "LCR", "MCR", "LSR", "MSR", "SCR"};
constexpr const char* WriteNames[8] = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
const char* RegisterName(uint16_t offset, bool write, bool dlab) {
  if (dlab && offset == 0) return "DLL";
  if (dlab && offset == 1) return "DLM";
  return (write ? WriteNames : ReadNames)[offset & 7];
}
}  // namespace

uint8_t Uart::Read(uint16_t port) {
  if (trace_ != nullptr) return TracedRead(port);
  // The status registers are read all the time and mostly change nothing:
  // with nothing to clear, the last published status is the answer.
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  if (offset == UartReg::LSR || offset == UartReg::MSR || offset == UartReg::IIR) {
    const uint32_t status = status_.load(std::memory_order_acquire);
    if (offset == UartReg::LSR && (status & LsrClearedByReading) == 0)
      return static_cast<uint8_t>(status);
    if (offset == UartReg::MSR && (status >> 8 & MsrClearedByReading) == 0)
      return static_cast<uint8_t>(status >> 8);
    const uint8_t iir = static_cast<uint8_t>(status >> 16);
    if (offset == UartReg::IIR && (iir & 0x0F) != IIR::ThrEmpty && !(status & StatusStampOwed))
      return iir;
  }
  return ReadWithLock(offset);
}

// Read as it is, and recorded: the name needs DLAB, which the lock guards.
uint8_t Uart::TracedRead(uint16_t port) {
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  bool dlab;
  uint8_t value;
  After after;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stampOwed_ && offset != UartReg::RBR) PayStamp();
    dlab = (lcr_ & LCR::DLAB) != 0;
    value = ReadLocked(offset, after);
  }
  trace_->Register(source_ + 1, RegisterName(offset, false, dlab), false, value);
  if (after.Any()) RunAfter(after);
  return value;
}

// Kept out of Read, so that the status reads pay for none of it.
[[gnu::noinline]] uint8_t Uart::ReadWithLock(uint16_t offset) {
  After after;
  uint8_t value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stampOwed_ && offset != UartReg::RBR) PayStamp();
    value = ReadLocked(offset, after);
  }
  if (after.Any()) RunAfter(after);
  return value;
}

void Uart::Write(uint16_t port, uint8_t value) {
  After after;
  bool drained = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stampOwed_) PayStamp();
    if (trace_ != nullptr) {
      const uint16_t offset = static_cast<uint16_t>(port - base_);
      trace_->Register(source_ + 1, RegisterName(offset, true, (lcr_ & LCR::DLAB) != 0), true,
                       value);
    }
    WriteLocked(static_cast<uint16_t>(port - base_), value, after);
    // A THR byte goes on under the same lock when nothing has to go first.
    if (after.transmit && !after.handRun && !after.modemOutputs && !after.format) {
      after.transmit = false;
      drained = PumpLocked(lock);
    }
  }
  // The main flow's own write drained THR as it wrote: nothing it waits on changed.
  if (drained && Cpu::InInterruptHandler()) activity_.Notify();
  if (after.Any()) RunAfter(after);
}

bool Uart::IsStatusPort(uint16_t port) const {
  uint16_t offset = static_cast<uint16_t>(port - base_);
  return offset == UartReg::LSR || offset == UartReg::MSR;
}

uint8_t Uart::ReadLocked(uint16_t offset, After& after) {
  bool dlab = (lcr_ & LCR::DLAB) != 0;
  switch (offset) {
    case UartReg::RBR: {
      if (dlab) return dll_;
      if (rxCount_ == 0) return lastRbr_;
      // The line fills what it is offered: it hears of room only when it had none.
      after.roomGrew = rxCount_ == RxCapacity();
      lastRbr_ = rx_[rxHead_];
      rxHead_ = (rxHead_ + 1) % FifoSize;
      --rxCount_;
      activity_.ByteTaken();
      ReceiverRead();
      UpdateInterrupt();
      return lastRbr_;
    }
    case UartReg::IER:
      return dlab ? dlm_ : ier_;
    case UartReg::IIR: {
      uint8_t iir = ComputeIir();
      if ((iir & 0x0F) == IIR::ThrEmpty) {
        thrInterrupt_ = false;
        UpdateInterrupt();
      }
      return iir;
    }
    case UartReg::LCR:
      return lcr_;
    case UartReg::MCR:
      return mcr_;
    case UartReg::LSR: {
      uint8_t lsr = ComputeLsr();
      lsrErrors_ = 0;
      UpdateInterrupt();
      return lsr;
    }
    case UartReg::MSR: {
      uint8_t msr = static_cast<uint8_t>(msrLevels_ | msrDeltas_);
      msrDeltas_ = 0;
      UpdateInterrupt();
      return msr;
    }
    default:  // SCR: a chip without one leaves the bus floating
      return row_.scratch ? scr_ : 0xFF;
  }
}

void Uart::WriteLocked(uint16_t offset, uint8_t value, After& after) {
  bool dlab = (lcr_ & LCR::DLAB) != 0;
  // The line hears of the door's settings after what the door sent before them.
  if ((offset != UartReg::THR || dlab) && offset != UartReg::SCR) WantRunHandedOver(after);
  switch (offset) {
    case UartReg::THR:
      if (dlab) {
        dll_ = value;
        after.format = true;
      } else if (mcr_ & MCR::LOOP) {
        LoopbackTransmit(value);
        UpdateInterrupt();
        after.notify = true;
      } else if (!lineClocked_ && !pumping_ && !lineBusy_ && txCount_ == 0 &&
                 runCount_ < RunBytes) {
        // Through THR into the run at once: THRE never drops.
        run_[runCount_++] = value;
        thrInterrupt_ = true;
        if (ier_ & IER::ETBEI) UpdateInterrupt();
        after.transmit = runCount_ == RunBytes;
      } else {
        std::size_t capacity = fifoEnabled_ ? row_.fifoSize : 1;
        if (txCount_ < capacity) {
          tx_[(txHead_ + txCount_) % FifoSize] = value;
          ++txCount_;
        } else {
          tx_[(txHead_ + txCount_ - 1) % FifoSize] = value;  // overwrites the unsent byte
        }
        thrInterrupt_ = false;
        // Handed over in this same write, with no interrupt that could
        // change meanwhile: the status is published once, after.
        if (!lineClocked_ || pumping_ || lineBusy_ || (ier_ & IER::ETBEI)) UpdateInterrupt();
        after.transmit = true;
      }
      return;
    case UartReg::IER:
      if (dlab) {
        dlm_ = value;
        after.format = true;
      } else {
        bool wasEnabled = (ier_ & IER::ETBEI) != 0;
        ier_ = static_cast<uint8_t>(value & 0x0F);
        // Enabling the THR-empty interrupt with THR empty raises it at once.
        if (!wasEnabled && (ier_ & IER::ETBEI) && txCount_ == 0) thrInterrupt_ = true;
        UpdateInterrupt();
      }
      return;
    case UartReg::FCR:
      WriteFcr(value, after);
      return;
    case UartReg::LCR:
      lcr_ = value;
      after.format = true;
      return;
    case UartReg::MCR:
      WriteMcr(value, after);
      return;
    case UartReg::SCR:
      scr_ = value;
      return;
    default:  // LSR and MSR are read-only
      return;
  }
}

void Uart::WriteFcr(uint8_t value, After& after) {
  if (!HasFifoHardware()) return;  // offset 2 is read-only IIR on the older chips
  bool enable = (value & FCR::FifoEnable) != 0;
  if (enable != fifoEnabled_) {
    // Switching the FIFOs on or off empties them.
    ClearRx();
    ClearTx();
    fifoEnabled_ = enable;
    after.roomGrew = true;
  }
  if (enable) {
    if (value & FCR::RxReset) {
      ClearRx();
      after.roomGrew = true;
    }
    if (value & FCR::TxReset) ClearTx();
    trigger_ = row_.triggerLevels[(value & FCR::TriggerMask) >> 6];
  }
  UpdateInterrupt();
}

void Uart::WriteMcr(uint8_t value, After& after) {
  uint8_t old = mcr_;
  mcr_ = static_cast<uint8_t>(value & 0x1F);
  bool loop = (mcr_ & MCR::LOOP) != 0;
  if (loop || (old & MCR::LOOP)) {
    if (UpdateModemLevels(loop ? LevelsFromLoopback() : lineInputs_)) after.notify = true;
  }
  bool rtsRose = (mcr_ & MCR::RTS) && !(old & MCR::RTS);
  bool loopEnded = (old & MCR::LOOP) && !loop;
  if (rtsRose || loopEnded) after.roomGrew = true;
  if (loopEnded) after.transmit = true;
  after.modemOutputs = true;
  UpdateInterrupt();
}

// ---- after the lock: the line and the idle mechanism

void Uart::WantRunHandedOver(After& after) {
  if (runCount_ == 0) return;
  runWanted_ = true;
  after.handRun = true;
}

void Uart::RunAfter(const After& after) {
  if (after.handRun) PumpTransmitter();
  if (after.modemOutputs) PushModemOutputs();
  if (after.format) PushFormat();
  if (after.transmit) PumpTransmitter();
  if (after.roomGrew && line_ != nullptr) line_->ReceiveRoomChanged();
  if (after.notify) activity_.Notify();
}

void Uart::PushModemOutputs() {
  if (line_ == nullptr) return;
  // outputMutex_ keeps the line's view in the order of the register writes
  // when the main flow and the handler both change MCR.
  std::lock_guard<std::mutex> order(outputMutex_);
  bool dtr, rts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // In loop-back the outputs to the line are held inactive.
    bool loop = (mcr_ & MCR::LOOP) != 0;
    dtr = !loop && (mcr_ & MCR::DTR);
    rts = !loop && (mcr_ & MCR::RTS);
  }
  if (outputsSent_ && dtr == sentDtr_ && rts == sentRts_) return;
  if (trace_ != nullptr) {
    if (!outputsSent_ || dtr != sentDtr_) trace_->Modem(source_ + 1, "DTR", dtr);
    if (!outputsSent_ || rts != sentRts_) trace_->Modem(source_ + 1, "RTS", rts);
  }
  outputsSent_ = true;
  sentDtr_ = dtr;
  sentRts_ = rts;
  line_->SetModemOutputs(dtr, rts);
}

void Uart::PushFormat() {
  if (line_ == nullptr) return;
  std::lock_guard<std::mutex> order(outputMutex_);
  LineFormat format;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lcr_ & LCR::DLAB) return;  // the divisor is being changed: wait for DLAB to clear
    format = FormatLocked();
  }
  if (formatSent_ && format.bitsPerSecond == sentFormat_.bitsPerSecond &&
      format.dataBits == sentFormat_.dataBits && format.parity == sentFormat_.parity &&
      format.stopBits == sentFormat_.stopBits) {
    return;
  }
  formatSent_ = true;
  sentFormat_ = format;
  line_->SetFormat(format);
}

// ---- the transmitter's hand-over

void Uart::PumpTransmitter() {
  bool drained;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    drained = PumpLocked(lock);
  }
  if (drained) activity_.Notify();
}

// Hands bytes to the line, one flow at a time so they stay in order; the
// lock is let go for each call and held again on return. A byte the line
// refuses stays where it was (in THR for a line with a bit clock: THRE
// clear) until TransmitReady. Returns whether THR drained on the way.
bool Uart::PumpLocked(std::unique_lock<std::mutex>& lock) {
  if (pumping_) return false;  // the flow that is pumping will see what changed
  pumping_ = true;
  bool drained = false;
  Handover handover;
  for (;;) {
    if (!lineClocked_) drained = MoveThrToRunLocked() || drained;
    if (!NextHandoverLocked(handover)) break;
    readyDuringCall_ = false;
    lock.unlock();
    const std::size_t taken =
        line_ == nullptr ? handover.count : line_->TransmitRun(handover.bytes, handover.count);
    if (trace_ != nullptr && taken > 0) trace_->Bytes(source_ + 1, "out", handover.bytes, taken);
    lock.lock();
    if (taken < handover.count && !readyDuringCall_) lineBusy_ = true;
    drained = HandedLocked(handover, taken) || drained;
  }
  pumping_ = false;
  return drained;
}

// For a line without a bit clock: what waits in THR leaves for the run while
// the line takes bytes and the run has room.
bool Uart::MoveThrToRunLocked() {
  bool moved = false;
  while (txCount_ > 0 && runCount_ < RunBytes && !lineBusy_ && !(mcr_ & MCR::LOOP)) {
    run_[runCount_++] = tx_[txHead_];
    txHead_ = (txHead_ + 1) % FifoSize;
    --txCount_;
    moved = true;
  }
  if (!moved || txCount_ > 0) return false;
  thrInterrupt_ = true;
  UpdateInterrupt();
  return true;
}

// What the line is offered next: the run once it is wanted or full, or what
// THR holds for a line with a bit clock.
bool Uart::NextHandoverLocked(Handover& handover) {
  if (lineBusy_) return false;
  if (!lineClocked_) {
    if (runCount_ == 0 || !(runWanted_ || runCount_ == RunBytes)) return false;
    handover.bytes = run_.data();  // run_ is the pumping flow's until it lets go
    handover.count = runCount_;
    return true;
  }
  if (txCount_ == 0 || (mcr_ & MCR::LOOP)) return false;
  for (std::size_t i = 0; i < txCount_; ++i) handover.fromThr[i] = tx_[(txHead_ + i) % FifoSize];
  handover.bytes = handover.fromThr.data();
  handover.count = txCount_;
  handover.txResets = txResets_;
  return true;
}

bool Uart::HandedLocked(const Handover& handover, std::size_t taken) {
  if (!lineClocked_) {
    runCount_ -= taken;
    if (runCount_ > 0) std::memmove(run_.data(), run_.data() + taken, runCount_);
    if (runCount_ == 0 && txCount_ == 0) runWanted_ = false;
    return false;
  }
  if (handover.txResets != txResets_) return false;  // a TX FIFO reset voided what was offered
  const std::size_t sent = std::min(taken, txCount_);
  txHead_ = (txHead_ + sent) % FifoSize;
  txCount_ -= sent;
  const bool drained = sent > 0 && txCount_ == 0;
  if (drained) thrInterrupt_ = true;
  UpdateInterrupt();
  return drained;
}

bool Uart::SendGathered() {
  bool drained;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (lineClocked_ || (runCount_ == 0 && txCount_ == 0)) return false;
    runWanted_ = true;
    drained = PumpLocked(lock);
  }
  if (drained) activity_.Notify();
  return true;
}

// ---- LineSink

std::size_t Uart::ReceiveRoom() {
  std::lock_guard<std::mutex> lock(mutex_);
  if ((mcr_ & MCR::LOOP) || !(mcr_ & MCR::RTS)) return 0;
  return RxCapacity() - rxCount_;
}

std::size_t Uart::Receive(const uint8_t* bytes, std::size_t count) {
  std::size_t taken = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((mcr_ & MCR::LOOP) || !(mcr_ & MCR::RTS)) return 0;
    while (taken < count && rxCount_ < RxCapacity()) PushByte(bytes[taken++]);
    if (taken == 0) return 0;
    if (trace_ != nullptr) trace_->Bytes(source_ + 1, "in", bytes, taken);
    lineQuiet_ = false;
    TouchReceiver();
    UpdateInterrupt();
  }
  activity_.Notify();
  return taken;
}

void Uart::SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) {
  uint8_t levels = 0;
  if (cts) levels |= MSR::CTS;
  if (dsr) levels |= MSR::DSR;
  if (ri) levels |= MSR::RI;
  if (dcd) levels |= MSR::DCD;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (trace_ != nullptr) {
      const uint8_t moved = static_cast<uint8_t>(levels ^ lineInputs_);
      if (moved & MSR::DCD) trace_->Modem(source_ + 1, "DCD", dcd);
      if (moved & MSR::CTS) trace_->Modem(source_ + 1, "CTS", cts);
      if (moved & MSR::DSR) trace_->Modem(source_ + 1, "DSR", dsr);
      if (moved & MSR::RI) trace_->Modem(source_ + 1, "RI", ri);
    }
    lineInputs_ = levels;
    if (!(mcr_ & MCR::LOOP)) {
      changed = UpdateModemLevels(levels);
      UpdateInterrupt();
    }
  }
  if (changed) activity_.Notify();
}

void Uart::TransmitReady() {
  bool drained;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    lineBusy_ = false;
    readyDuringCall_ = true;
    drained = PumpLocked(lock);
  }
  if (drained) activity_.Notify();
}

void Uart::BurstEnded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lineQuiet_ = true;
    if (Clocked() || !fifoEnabled_ || rxCount_ == 0 || timeoutPending_) return;
    timeoutPending_ = true;
    UpdateInterrupt();
  }
  activity_.Notify();
}

void Uart::InjectLineError(uint8_t lsrBits) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lsrErrors_ |= static_cast<uint8_t>(lsrBits & (LSR::OE | LSR::PE | LSR::FE | LSR::BI));
    if (fifoEnabled_) lsrErrors_ |= LSR::FifoError;
    UpdateInterrupt();
  }
  activity_.Notify();
}

}  // namespace pc
