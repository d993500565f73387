#include "pc/chips/cpu.h"

#include <utility>

#include "pc/chips/activity.h"

namespace pc {

namespace {
thread_local bool inHandler = false;
// A device thread inside ServedHere, and the processor it owes a delivery.
thread_local int servedHereDepth = 0;
thread_local Cpu* owedDelivery = nullptr;
}  // namespace

Cpu::ServedHere::ServedHere() { ++servedHereDepth; }

Cpu::ServedHere::~ServedHere() {
  if (--servedHereDepth > 0) return;
  if (Cpu* cpu = std::exchange(owedDelivery, nullptr)) cpu->ServeHere();
}

Cpu::Cpu(Pic& pic, Activity& activity) : pic_(pic), activity_(activity) {
  thread_ = std::thread([this] { DeliveryLoop(); });
  pic_.SetSink(this);
}

Cpu::~Cpu() { Stop(); }

void Cpu::Stop() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  pic_.SetSink(nullptr);
  // A program that ends between CLI and STI must not leave the thread waiting on the flag.
  EnableInterrupts();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // A device thread delivering on its own finishes first; after this none
  // starts, as each looks at stopping_ with the flag held.
  { std::lock_guard<std::mutex> flag(flag_); }
  std::lock_guard<std::mutex> lock(wakeMutex_);
  if (workAnnounced_) {
    workAnnounced_ = false;
    activity_.EndWork();
  }
}

bool Cpu::InInterruptHandler() { return inHandler; }

void Cpu::DisableInterrupts() {
  if (inHandler || !enabled_.load(std::memory_order_acquire)) return;
  // An interrupt already waiting at STI is taken before the next CLI.
  while (deliveryWaiting_.load(std::memory_order_acquire)) std::this_thread::yield();
  flag_.lock();
  enabled_.store(false, std::memory_order_release);
}

void Cpu::EnableInterrupts() {
  if (inHandler || enabled_.load(std::memory_order_acquire)) return;
  enabled_.store(true, std::memory_order_release);
  flag_.unlock();
}

bool Cpu::InterruptsEnabled() const {
  return !inHandler && enabled_.load(std::memory_order_acquire);
}

InterruptVector Cpu::GetVector(uint8_t number) const {
  std::lock_guard<std::mutex> lock(vectorMutex_);
  return vectors_[number];
}

void Cpu::SetVector(uint8_t number, InterruptVector vector) {
  std::lock_guard<std::mutex> lock(vectorMutex_);
  vectors_[number] = vector;
}

void Cpu::InterruptPending() {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  if (stopping_) return;
  wakePending_ = true;
  if (!workAnnounced_) {
    // Keeps the virtual clock from moving on before the handler has run.
    workAnnounced_ = true;
    activity_.BeginWork();
  }
  if (servedHereDepth > 0) {
    owedDelivery = this;  // the device thread serves it when it lets go
    return;
  }
  wake_.notify_one();
}

// On a device thread at the end of ServedHere, with no locks of its own
// held: what it raised is delivered here, as the interrupt thread would.
void Cpu::ServeHere() {
  ++servedHereDepth;  // what the handler raises (by its EOI) is owed here too
  for (;;) {
    owedDelivery = nullptr;
    if (!flag_.try_lock()) {
      std::lock_guard<std::mutex> lock(wakeMutex_);
      wake_.notify_one();  // the main flow has interrupts off: the usual way
      break;
    }
    {
      std::lock_guard<std::mutex> lock(wakeMutex_);
      if (stopping_) {
        flag_.unlock();
        break;
      }
      wakePending_ = false;
    }
    uint64_t delivered = 0;
    while (std::optional<InterruptAck> ack = pic_.Acknowledge()) {
      Deliver(*ack);
      ++delivered;
    }
    flag_.unlock();
    if (delivered > 0) {
      deliveries_.fetch_add(delivered, std::memory_order_acq_rel);
      activity_.Notify();
    }
    if (owedDelivery == nullptr) {
      std::lock_guard<std::mutex> lock(wakeMutex_);
      if (!wakePending_ && workAnnounced_) {
        workAnnounced_ = false;
        activity_.EndWork();
      }
      break;
    }
  }
  --servedHereDepth;
}

void Cpu::DeliveryLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wakeMutex_);
      wake_.wait(lock, [this] { return wakePending_ || stopping_; });
      if (stopping_) return;
      wakePending_ = false;
    }
    DeliverAll();
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (!wakePending_ && workAnnounced_) {
      workAnnounced_ = false;
      activity_.EndWork();
    }
  }
}

// Takes interrupts until the controllers have nothing more to present.
void Cpu::DeliverAll() {
  for (;;) {
    deliveryWaiting_.store(true, std::memory_order_release);
    std::unique_lock<std::mutex> flag(flag_);
    deliveryWaiting_.store(false, std::memory_order_release);
    std::optional<InterruptAck> ack = pic_.Acknowledge();
    if (!ack) return;
    Deliver(*ack);
    flag.unlock();
    deliveries_.fetch_add(1, std::memory_order_acq_rel);
    activity_.Notify();
  }
}

void Cpu::Deliver(const InterruptAck& ack) {
  InterruptVector vector = GetVector(ack.vector);
  if (vector.code == nullptr) {
    pic_.DefaultService(ack.irq);
    return;
  }
  inHandler = true;
  vector.code(vector.context);
  inHandler = false;
}

}  // namespace pc
