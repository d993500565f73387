#pragma once
// The processor as the serial driver sees it: the interrupt flag, the
// 256-entry interrupt vector table, and delivery of hardware interrupts on
// the host's event loop, the machine's second flow of control beside the
// main flow.
//
// The interrupt flag is a real exclusion: DisableInterrupts() (CLI) takes a
// lock that delivery also takes, so a handler never runs while the main flow
// has interrupts off, and the main flow never runs inside a handler's
// critical section. Like CLI/STI they do not nest. Only the main flow calls
// them; inside a handler (which runs with the flag held) they do nothing.
//
// Lock order of the machine: interrupt flag -> the activity's wait
// listeners -> UART -> PIC -> the processor's wake-up lock -> the event
// loop's own. The PIC never calls into a UART; a UART calls its line with
// none of its own held.
//
// An interrupt raised on the loop's thread (a byte a line handed the UART)
// is served there at once, once the line has let go of its own locks
// (ServedHere), if the flag is free; one raised elsewhere, or while the
// main flow has interrupts off, is served on the loop's next turn, which
// then waits for the flag. The handler always runs with the flag held,
// exactly once per delivery. The main flow never waits for the loop while
// it holds the flag.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/event_loop.h"
#include "pc/chips/pic.h"

namespace pc {

class Activity;
class Trace;

// A "far code address": an entry point and the data it works on.
struct InterruptVector {
  void (*code)(void* context) = nullptr;
  void* context = nullptr;
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};

class Cpu final : public InterruptSink {
 public:
  // Delivers on loop, which must outlive the processor; without one the
  // processor keeps a loop of its own (tests of the chips). The PIC and
  // activity must outlive Stop().
  Cpu(Pic& pic, Activity& activity, host::EventLoop* loop = nullptr);
  ~Cpu() override;
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // CLI / STI.
  void DisableInterrupts();
  void EnableInterrupts();
  // The flag as the calling flow sees it (false inside a handler).
  bool InterruptsEnabled() const;

  // The vector table (DOS functions 35h and 25h). Any thread.
  InterruptVector GetVector(uint8_t number) const;
  void SetVector(uint8_t number, InterruptVector vector);

  // Ends delivery: no handler runs after it returns. The destructor does it
  // too. Call it from the main flow, before the devices a handler touches
  // go away.
  void Stop();

  // True on the thread that runs a handler, while it runs.
  static bool InInterruptHandler() { return inHandler_; }

  // Records each interrupt served (null: nothing); set before any is raised.
  void SetTrace(Trace* trace) { trace_ = trace; }

  // How many interrupts have been delivered (tests, benchmarks).
  uint64_t Deliveries() const { return deliveries_.load(std::memory_order_acquire); }
  // Whether the interrupt thread is waiting for the flag (tests).
  bool DeliveryWaiting() const { return deliveryWaiting_.load(std::memory_order_acquire); }

  // From the PIC: something may be deliverable.
  void InterruptPending() override;

  // Held by a device's code around its calls into the chips, which it makes
  // with locks of its own held. An interrupt raised meanwhile waits for the
  // end of the scope, and the locks with it: then the handler runs on this
  // thread if the flag is free, and on the loop's next turn if not.
  class ServedHere {
   public:
    ServedHere();
    ~ServedHere();
    ServedHere(const ServedHere&) = delete;
    ServedHere& operator=(const ServedHere&) = delete;
  };

 private:
  static inline thread_local bool inHandler_ = false;

  // The loop's side: a poke means something may be deliverable.
  struct Delivery final : host::EventLoop::Source {
    Cpu* cpu = nullptr;
    void Poked() override { cpu->DeliverPending(); }
  };

  void DeliverPending();
  void DeliverAll();
  void ServeHere();
  void Deliver(const InterruptAck& ack);
  void SettleWork();

  Pic& pic_;
  Activity& activity_;
  std::unique_ptr<host::EventLoop> ownLoop_;
  host::EventLoop& loop_;
  Delivery delivery_;

  // The interrupt flag. Held by the main flow between CLI and STI, and by
  // the interrupt thread while a handler runs.
  std::mutex flag_;
  std::atomic<bool> enabled_{true};
  // Set while delivery waits for the flag, so a CLI right after STI lets a
  // pending interrupt in first, as the processor would.
  std::atomic<bool> deliveryWaiting_{false};

  mutable std::mutex vectorMutex_;
  std::array<InterruptVector, 256> vectors_{};

  std::mutex wakeMutex_;
  bool wakePending_ = false;    // guarded by wakeMutex_
  bool workAnnounced_ = false;  // guarded by wakeMutex_: Activity::BeginWork is outstanding
  bool stopping_ = false;       // guarded by wakeMutex_

  std::atomic<uint64_t> deliveries_{0};
  Trace* trace_ = nullptr;
};

}  // namespace pc
