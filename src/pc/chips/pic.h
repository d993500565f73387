#pragma once
// The AT's two 8259A interrupt controllers: the first at 0x20-0x21 serves
// IRQ 0..7 (vectors 0x08..0x0F), the second at 0xA0-0xA1 serves IRQ 8..15
// (vectors 0x70..0x77) and is cascaded through IRQ 2 of the first.
//
// Request lines are level-sensitive, the way the UARTs drive them: a line is
// high while any of its sources holds it up, a request in service is not
// delivered again before its end-of-interrupt, and a level still high after
// the EOI is delivered again. Priorities are fixed (IRQ 0 highest) and fully
// nested. ICW1..ICW4 and OCW3 are accepted; OCW2 knows the EOI commands.
//
// Locking: the controller has one mutex, taken after the UART's (devices
// call SetRequest while holding their own lock). It never calls a device.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "pc/chips/io_bus.h"

namespace pc {

class Trace;

// Told when an interrupt may have become deliverable (the processor). Called
// with the controller's lock held: it must only signal, never call back.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void InterruptPending() = 0;
};

// The answer to an interrupt-acknowledge cycle.
struct InterruptAck {
  uint8_t irq = 0;     // 0..15
  uint8_t vector = 0;  // vector number the processor enters
};

class Pic final : public IoDevice {
 public:
  static constexpr uint16_t MasterCommand = 0x20, MasterData = 0x21;
  static constexpr uint16_t SlaveCommand = 0xA0, SlaveData = 0xA1;
  static constexpr uint8_t NonSpecificEoi = 0x20;
  static constexpr uint8_t CascadeIrq = 2;
  // What the BIOS leaves in the mask registers: timer, keyboard, cascade and
  // floppy open on the first controller; the serial lines masked.
  static constexpr uint8_t MasterImrAtBoot = 0xB8, SlaveImrAtBoot = 0xFF;

  Pic();

  // Claims 0x20-0x21 and 0xA0-0xA1.
  void MapOn(IoBus& bus);
  void SetSink(InterruptSink* sink);
  // Records the request lines rising and falling (null: nothing). Set while
  // no other thread uses the controllers.
  void SetTrace(Trace* trace) { trace_ = trace; }

  // Source `source` (0..31) drives line irq (0..15) to `level`.
  void SetRequest(uint8_t irq, uint8_t source, bool level);

  // The highest-priority request that is high, unmasked and not blocked by
  // one in service; marks it in service (and IRQ 2 of the first controller
  // for a line of the second). Nothing when no request qualifies.
  std::optional<InterruptAck> Acknowledge();

  // What a BIOS handler does with an interrupt nobody hooked: masks the line,
  // so a level nobody serves cannot storm, and ends the interrupt.
  void DefaultService(uint8_t irq);

  // For tests: chip 0 is the first controller, 1 the second.
  uint8_t Imr(int chip);
  uint8_t Isr(int chip);
  uint8_t Irr(int chip);

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  struct Chip {
    uint8_t imr = 0;
    uint8_t isr = 0;
    uint8_t vectorBase = 0;
    std::array<uint32_t, 8> sources{};  // per line: which sources hold it up
    uint8_t raised = 0;                 // the lines some source holds up
    int initStep = 0;                   // 0 ready; 2..4 the ICW awaited next
    bool expectIcw4 = false;
    bool single = false;
    bool readIsr = false;  // OCW3: a read of the command port gives ISR, else IRR
  };

  uint8_t IrrOf(int chip) const;
  static int HighestBit(uint8_t bits);
  int Deliverable(int chip) const;
  void WriteCommand(int chip, uint8_t value);
  void WriteData(int chip, uint8_t value);
  void NonSpecificEndOfInterrupt(int chip);
  void SignalIfDeliverable();

  std::mutex mutex_;
  std::array<Chip, 2> chips_;
  InterruptSink* sink_ = nullptr;
  Trace* trace_ = nullptr;
};

}  // namespace pc
