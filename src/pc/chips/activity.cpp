#include "pc/chips/activity.h"

#include <stdexcept>

#include "pc/chips/clock.h"

namespace pc {

// Most changes happen while nobody waits (the main flow is busy making
// them): those cost one atomic add. A waiter counts itself in before it
// looks at the generation, and both sides order their two steps totally,
// so a change either is seen by the waiter's look or finds it counted in.
void Activity::Notify() {
  generation_.fetch_add(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

void Activity::Poll() {
  if (attention_.load(std::memory_order_relaxed) && pollHook_) pollHook_(pollContext_);
  uint64_t g = Generation();
  if (g != lastSeen_) {
    lastSeen_ = g;
    quietPolls_ = 0;
    return;
  }
  if (credit_.load(std::memory_order_relaxed) > 0) {
    credit_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  if (++quietPolls_ < PollsBeforeIdle) return;
  quietPolls_ = 0;
  MainFlowWaits();
  clock_.Idle(*this, g);
  resumed_ = true;
}

void Activity::MainFlowWaits() {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  TellListeners(true);
  resumed_ = false;
}

void Activity::KeyPoll() {
  Poll();
  if (!resumed_) return;
  std::lock_guard<std::mutex> lock(listenersMutex_);
  if (TellListeners(false)) resumed_ = false;
}

// With listenersMutex_ held: the first ones, then the rest.
bool Activity::TellListeners(bool turnsToWait) {
  bool any = false;
  for (bool first : {true, false}) {
    for (const Listener& l : listeners_) {
      if (l.listener == nullptr || l.first != first) continue;
      if (turnsToWait) l.listener->TurnsToWait();
      if (l.listener->SendGathered()) any = true;
    }
  }
  return any;
}

void Activity::AddWaitListener(WaitListener* listener, bool first) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  for (Listener& slot : listeners_) {
    if (slot.listener == nullptr) {
      slot = Listener{listener, first};
      return;
    }
  }
  throw std::logic_error("Activity: too many wait listeners");
}

void Activity::RemoveWaitListener(WaitListener* listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  for (Listener& slot : listeners_) {
    if (slot.listener == listener) slot = Listener{};
  }
}

void Activity::BeginWork() { inFlight_.fetch_add(1, std::memory_order_acq_rel); }

void Activity::EndWork() {
  inFlight_.fetch_sub(1, std::memory_order_seq_cst);
  Notify();
}

bool Activity::WaitChange(uint64_t seen, std::chrono::microseconds timeout) {
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool changed;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed = cv_.wait_for(lock, timeout,
                           [&] { return generation_.load(std::memory_order_seq_cst) != seen; });
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return changed;
}

bool Activity::WaitQuiet(uint64_t seen, std::chrono::microseconds timeout) {
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return inFlight_.load(std::memory_order_seq_cst) == 0; });
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return Generation() == seen;
}

}  // namespace pc
