#include "pc/chips/cpu.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "pc/chips/activity.h"
#include "pc/chips/trace.h"

namespace pc {

namespace {
// A device thread inside ServedHere, and the processor it owes a delivery.
thread_local int servedHereDepth = 0;
thread_local Cpu* owedDelivery = nullptr;
}  // namespace

Cpu::ServedHere::ServedHere() { ++servedHereDepth; }

Cpu::ServedHere::~ServedHere() {
  if (--servedHereDepth > 0) return;
  if (Cpu* cpu = std::exchange(owedDelivery, nullptr)) cpu->ServeHere();
}

Cpu::Cpu(Pic& pic, Activity& activity, host::EventLoop* loop)
    : pic_(pic),
      activity_(activity),
      ownLoop_(loop == nullptr ? std::make_unique<host::EventLoop>() : nullptr),
      loop_(loop == nullptr ? *ownLoop_ : *loop) {
  delivery_.cpu = this;
  std::string why;
  if (ownLoop_ && !ownLoop_->Start(why)) throw std::runtime_error(why);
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
  // A program that ends between CLI and STI must not leave delivery waiting on the flag.
  EnableInterrupts();
  // A delivery under way on the loop finishes first; after this none starts,
  // as each looks at stopping_ first.
  loop_.Call([this] { loop_.Forget(&delivery_); });
  // A device's code delivering on its own finishes first too (it holds the flag).
  { std::lock_guard<std::mutex> flag(flag_); }
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (workAnnounced_) {
      workAnnounced_ = false;
      activity_.EndWork();
    }
  }
  if (ownLoop_) ownLoop_->Stop();
}

void Cpu::DisableInterrupts() {
  if (inHandler_ || !enabled_.load(std::memory_order_acquire)) return;
  // An interrupt already waiting at STI is taken before the next CLI.
  while (deliveryWaiting_.load(std::memory_order_acquire)) std::this_thread::yield();
  flag_.lock();
  enabled_.store(false, std::memory_order_release);
}

void Cpu::EnableInterrupts() {
  if (inHandler_ || enabled_.load(std::memory_order_acquire)) return;
  enabled_.store(true, std::memory_order_release);
  flag_.unlock();
}

bool Cpu::InterruptsEnabled() const {
  return !inHandler_ && enabled_.load(std::memory_order_acquire);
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
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (stopping_) return;
    wakePending_ = true;
    if (!workAnnounced_) {
      // Keeps the virtual clock from moving on before the handler has run.
      workAnnounced_ = true;
      activity_.BeginWork();
    }
    if (servedHereDepth > 0) {
      owedDelivery = this;  // the device's code serves it when it lets go
      return;
    }
  }
  loop_.Poke(&delivery_);
}

// At the end of ServedHere, with no locks of the device's own held: what it
// raised is delivered here, as the loop's next turn would.
void Cpu::ServeHere() {
  ++servedHereDepth;  // what the handler raises (by its EOI) is owed here too
  for (;;) {
    owedDelivery = nullptr;
    if (!flag_.try_lock()) {
      loop_.Poke(&delivery_);  // the main flow has interrupts off: the loop waits for it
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
      SettleWork();
      break;
    }
  }
  --servedHereDepth;
}

// On the loop's thread, poked: whatever the controllers present now.
void Cpu::DeliverPending() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (stopping_) return;
    wakePending_ = false;
  }
  DeliverAll();
  SettleWork();
}

// The work announced for the virtual clock is done once nothing more is pending.
void Cpu::SettleWork() {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  if (!wakePending_ && workAnnounced_) {
    workAnnounced_ = false;
    activity_.EndWork();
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
  if (trace_ != nullptr)
    trace_->Interrupt(vector.code ? "served" : "unhooked", ack.irq, ack.vector);
  if (vector.code == nullptr) {
    pic_.DefaultService(ack.irq);
    return;
  }
  inHandler_ = true;
  vector.code(vector.context);
  inHandler_ = false;
}

}  // namespace pc
