#pragma once
// The processor as the serial driver sees it: the interrupt flag, the
// 256-entry interrupt vector table, and delivery of hardware interrupts on
// the machine's own interrupt thread.
//
// The interrupt flag is a real exclusion: DisableInterrupts() (CLI) takes a
// lock that delivery also takes, so a handler never runs while the main flow
// has interrupts off, and the main flow never runs inside a handler's
// critical section. Like CLI/STI they do not nest. Only the main flow calls
// them; inside a handler (which runs with the flag held) they do nothing.
//
// Lock order of the machine: interrupt flag -> UART -> PIC -> the
// processor's wake-up lock. The PIC never calls into a UART.
//
// A line's I/O thread that raises an interrupt (a byte for the UART) may
// run the handler itself once it has let go of its own locks (ServedHere),
// when the flag is free: that saves waking the interrupt thread for the
// commonest interrupt of all. The handler still runs with the flag held,
// exactly once per delivery.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pc/chips/pic.h"

namespace pc {

class Activity;

// A "far code address": an entry point and the data it works on.
struct InterruptVector {
  void (*code)(void* context) = nullptr;
  void* context = nullptr;
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};

class Cpu final : public InterruptSink {
 public:
  // Starts the interrupt thread. The PIC and activity must outlive Stop().
  Cpu(Pic& pic, Activity& activity);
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

  // Ends delivery and joins the interrupt thread; the destructor does it too.
  // Call it from the main flow, before the devices a handler touches go away.
  void Stop();

  // True on the interrupt thread while a handler runs.
  static bool InInterruptHandler();

  // How many interrupts have been delivered (tests, benchmarks).
  uint64_t Deliveries() const { return deliveries_.load(std::memory_order_acquire); }

  // From the PIC: something may be deliverable.
  void InterruptPending() override;

  // Held by a device thread around its calls into the chips, which it makes
  // with locks of its own held. An interrupt raised meanwhile waits for the
  // end of the scope, and the locks with it: then the handler runs on this
  // thread if the flag is free, and on the interrupt thread if not.
  class ServedHere {
   public:
    ServedHere();
    ~ServedHere();
    ServedHere(const ServedHere&) = delete;
    ServedHere& operator=(const ServedHere&) = delete;
  };

 private:
  void DeliveryLoop();
  void DeliverAll();
  void ServeHere();
  void Deliver(const InterruptAck& ack);

  Pic& pic_;
  Activity& activity_;

  // The interrupt flag. Held by the main flow between CLI and STI, and by
  // the interrupt thread while a handler runs.
  std::mutex flag_;
  std::atomic<bool> enabled_{true};
  // Set while the interrupt thread waits for the flag, so a CLI right after
  // STI lets a pending interrupt in first, as the processor would.
  std::atomic<bool> deliveryWaiting_{false};

  mutable std::mutex vectorMutex_;
  std::array<InterruptVector, 256> vectors_{};

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool wakePending_ = false;    // guarded by wakeMutex_
  bool workAnnounced_ = false;  // guarded by wakeMutex_: Activity::BeginWork is outstanding
  bool stopping_ = false;       // guarded by wakeMutex_

  std::atomic<uint64_t> deliveries_{0};
  std::thread thread_;
};

}  // namespace pc
