#include "pc/chips/pic.h"

#include <bit>

#include "pc/chips/trace.h"

namespace pc {

namespace {
constexpr int Master = 0, Slave = 1;

// ICW1 is a command-port write with bit 4 set; OCW3 has bits 4..3 = 01.
constexpr uint8_t Icw1Flag = 0x10, Icw1NeedsIcw4 = 0x01, Icw1Single = 0x02;
constexpr uint8_t Ocw3Flag = 0x08, Ocw3ReadRegister = 0x02, Ocw3ReadIsr = 0x01;
// OCW2 command bits 7..5.
constexpr uint8_t Ocw2NonSpecificEoi = 1, Ocw2SpecificEoi = 3, Ocw2RotateNonSpecific = 5,
                  Ocw2RotateSpecific = 7;

int ChipOf(uint8_t irq) { return irq < 8 ? Master : Slave; }
uint8_t BitOf(uint8_t irq) { return static_cast<uint8_t>(1u << (irq & 7u)); }
}  // namespace

Pic::Pic() {
  chips_[Master].imr = MasterImrAtBoot;
  chips_[Master].vectorBase = 0x08;
  chips_[Slave].imr = SlaveImrAtBoot;
  chips_[Slave].vectorBase = 0x70;
}

void Pic::MapOn(IoBus& bus) {
  bus.Map(MasterCommand, MasterData, this);
  bus.Map(SlaveCommand, SlaveData, this);
}

void Pic::SetSink(InterruptSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = sink;
  SignalIfDeliverable();
}

void Pic::SetRequest(uint8_t irq, uint8_t source, bool level) {
  if (irq > 15 || source > 31) return;
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t& sources = chips_[ChipOf(irq)].sources[irq & 7u];
  uint32_t mask = 1u << source;
  if (level) {
    sources |= mask;
  } else {
    sources &= ~mask;
  }
  Chip& chip = chips_[ChipOf(irq)];
  const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7u));
  const uint8_t was = chip.raised;
  chip.raised = static_cast<uint8_t>(sources != 0 ? chip.raised | bit : chip.raised & ~bit);
  if (trace_ != nullptr && ((was ^ chip.raised) & bit))
    trace_->Interrupt(level ? "raised" : "lowered", irq);
  if (level) SignalIfDeliverable();
}

uint8_t Pic::IrrOf(int chip) const {
  uint8_t irr = chips_[chip].raised;
  // The second controller's INT output is the first controller's IRQ 2.
  if (chip == Master && Deliverable(Slave) >= 0)
    irr = static_cast<uint8_t>(irr | BitOf(CascadeIrq));
  return irr;
}

int Pic::HighestBit(uint8_t bits) { return bits == 0 ? -1 : std::countr_zero(bits); }

// The line this chip would present now, or -1: highest request that is high
// and unmasked, provided no line of the same or higher priority is in service.
int Pic::Deliverable(int chip) const {
  const Chip& c = chips_[chip];
  int request = HighestBit(static_cast<uint8_t>(IrrOf(chip) & ~c.imr));
  if (request < 0) return -1;
  int inService = HighestBit(c.isr);
  if (inService >= 0 && inService <= request) return -1;
  return request;
}

std::optional<InterruptAck> Pic::Acknowledge() {
  std::lock_guard<std::mutex> lock(mutex_);
  int line = Deliverable(Master);
  if (line < 0) return std::nullopt;
  Chip& master = chips_[Master];
  master.isr = static_cast<uint8_t>(master.isr | (1u << line));
  if (line != CascadeIrq) {
    return InterruptAck{static_cast<uint8_t>(line), static_cast<uint8_t>(master.vectorBase + line)};
  }
  int slaveLine = Deliverable(Slave);  // still there: the master saw it under this lock
  Chip& slave = chips_[Slave];
  slave.isr = static_cast<uint8_t>(slave.isr | (1u << slaveLine));
  return InterruptAck{static_cast<uint8_t>(8 + slaveLine),
                      static_cast<uint8_t>(slave.vectorBase + slaveLine)};
}

void Pic::DefaultService(uint8_t irq) {
  if (irq > 15) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Chip& chip = chips_[ChipOf(irq)];
  chip.imr = static_cast<uint8_t>(chip.imr | BitOf(irq));
  if (irq >= 8) NonSpecificEndOfInterrupt(Slave);
  NonSpecificEndOfInterrupt(Master);
  SignalIfDeliverable();
}

uint8_t Pic::Imr(int chip) {
  std::lock_guard<std::mutex> lock(mutex_);
  return chips_[chip & 1].imr;
}

uint8_t Pic::Isr(int chip) {
  std::lock_guard<std::mutex> lock(mutex_);
  return chips_[chip & 1].isr;
}

uint8_t Pic::Irr(int chip) {
  std::lock_guard<std::mutex> lock(mutex_);
  return IrrOf(chip & 1);
}

uint8_t Pic::Read(uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  int chip = (port & 0xF0) == (SlaveCommand & 0xF0) ? Slave : Master;
  if (port & 1) return chips_[chip].imr;
  return chips_[chip].readIsr ? chips_[chip].isr : IrrOf(chip);
}

void Pic::Write(uint16_t port, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  int chip = (port & 0xF0) == (SlaveCommand & 0xF0) ? Slave : Master;
  if (port & 1) {
    WriteData(chip, value);
  } else {
    WriteCommand(chip, value);
  }
  SignalIfDeliverable();
}

void Pic::WriteCommand(int chip, uint8_t value) {
  Chip& c = chips_[chip];
  if (value & Icw1Flag) {
    // ICW1 starts initialisation: mask and in-service cleared, ICW2 next.
    c.imr = 0;
    c.isr = 0;
    c.readIsr = false;
    c.expectIcw4 = (value & Icw1NeedsIcw4) != 0;
    c.single = (value & Icw1Single) != 0;  // no ICW3 in single mode
    c.initStep = 2;
    return;
  }
  if (value & Ocw3Flag) {
    if (value & Ocw3ReadRegister) c.readIsr = (value & Ocw3ReadIsr) != 0;
    return;
  }
  uint8_t command = static_cast<uint8_t>(value >> 5);
  if (command == Ocw2NonSpecificEoi || command == Ocw2RotateNonSpecific) {
    NonSpecificEndOfInterrupt(chip);
  } else if (command == Ocw2SpecificEoi || command == Ocw2RotateSpecific) {
    c.isr = static_cast<uint8_t>(c.isr & ~(1u << (value & 7u)));
  }
  // Priority rotation and the automatic-EOI rotate commands are not modelled.
}

void Pic::WriteData(int chip, uint8_t value) {
  Chip& c = chips_[chip];
  switch (c.initStep) {
    case 2:  // ICW2: vector base, low three bits from the line number
      c.vectorBase = static_cast<uint8_t>(value & 0xF8);
      c.initStep = c.single ? (c.expectIcw4 ? 4 : 0) : 3;
      return;
    case 3:  // ICW3: the cascade wiring is fixed on the AT
      c.initStep = c.expectIcw4 ? 4 : 0;
      return;
    case 4:  // ICW4: 8086 mode assumed; auto-EOI and buffering not modelled
      c.initStep = 0;
      return;
    default:  // OCW1: the mask register
      c.imr = value;
      return;
  }
}

void Pic::NonSpecificEndOfInterrupt(int chip) {
  Chip& c = chips_[chip];
  int line = HighestBit(c.isr);
  if (line >= 0) c.isr = static_cast<uint8_t>(c.isr & ~(1u << line));
}

void Pic::SignalIfDeliverable() {
  if (sink_ != nullptr && Deliverable(Master) >= 0) sink_->InterruptPending();
}

}  // namespace pc
