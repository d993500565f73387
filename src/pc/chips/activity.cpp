#include "pc/chips/activity.h"

#include <stdexcept>

#include "pc/chips/clock.h"

namespace pc {

void Activity::Notify() {
  generation_.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

void Activity::Poll() {
  if (pollHook_) pollHook_(pollContext_);
  uint64_t g = Generation();
  if (g != lastSeen_) {
    lastSeen_ = g;
    quietPolls_ = 0;
    return;
  }
  if (++quietPolls_ < PollsBeforeIdle) return;
  quietPolls_ = 0;
  MainFlowWaits();
  clock_.Idle(*this, g);
}

void Activity::MainFlowWaits() {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  for (WaitListener* listener : listeners_) {
    if (listener != nullptr) listener->MainFlowWaits();
  }
}

void Activity::AddWaitListener(WaitListener* listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  for (WaitListener*& slot : listeners_) {
    if (slot == nullptr) {
      slot = listener;
      return;
    }
  }
  throw std::logic_error("Activity: too many wait listeners");
}

void Activity::RemoveWaitListener(WaitListener* listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  for (WaitListener*& slot : listeners_) {
    if (slot == listener) slot = nullptr;
  }
}

void Activity::BeginWork() { inFlight_.fetch_add(1, std::memory_order_acq_rel); }

void Activity::EndWork() {
  inFlight_.fetch_sub(1, std::memory_order_acq_rel);
  Notify();
}

bool Activity::WaitChange(uint64_t seen, std::chrono::microseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return Generation() != seen; });
}

bool Activity::WaitQuiet(uint64_t seen, std::chrono::microseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return inFlight_.load(std::memory_order_acquire) == 0; });
  return Generation() == seen;
}

}  // namespace pc
