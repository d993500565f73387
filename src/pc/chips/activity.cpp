#include "pc/chips/activity.h"

#include <time.h>

#include <climits>
#include <stdexcept>

#include "host/system_calls.h"
#include "pc/chips/clock.h"

namespace pc {

// Most changes happen while nobody waits (the main flow is busy making
// them): those cost two atomic adds. A waiter counts itself in before it
// looks at the generation, and both sides order their steps totally, so a
// change either is seen by the waiter's look or finds it counted in.
void Activity::Notify() {
  generation_.fetch_add(1, std::memory_order_seq_cst);
  wakeWord_.fetch_add(1, std::memory_order_seq_cst);
  // The main flow asleep in WaitChange: one futex wake per sleep, however
  // many changes come before it looks again.
  if (changeWaiters_.load(std::memory_order_seq_cst) > 0 &&
      !woken_.exchange(true, std::memory_order_seq_cst)) {
    host::sys::FutexWake(&wakeWord_, INT_MAX);
  }
  if (quietWaiters_.load(std::memory_order_seq_cst) == 0) return;
  // Passing through the lock puts the waiter either before its look or in
  // its wait; told after the lock is let go, it wakes to a free lock.
  { std::lock_guard<std::mutex> lock(mutex_); }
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

// A futex on wakeWord_, which every change moves: nothing is locked on the
// way in or out. The word is read before the generation is looked at, and a
// change moves the generation before the word, so a change the look missed
// makes the futex wait return at once.
bool Activity::WaitChange(uint64_t seen, std::chrono::microseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  changeWaiters_.fetch_add(1, std::memory_order_seq_cst);
  bool changed = false;
  for (;;) {
    woken_.store(false, std::memory_order_seq_cst);
    const uint32_t word = wakeWord_.load(std::memory_order_seq_cst);
    if (generation_.load(std::memory_order_seq_cst) != seen) {
      changed = true;
      break;
    }
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    host::sys::FutexWait(&wakeWord_, word, &wait);
  }
  changeWaiters_.fetch_sub(1, std::memory_order_seq_cst);
  return changed;
}

bool Activity::WaitQuiet(uint64_t seen, std::chrono::microseconds timeout) {
  quietWaiters_.fetch_add(1, std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return inFlight_.load(std::memory_order_seq_cst) == 0; });
  }
  quietWaiters_.fetch_sub(1, std::memory_order_seq_cst);
  return Generation() == seen;
}

}  // namespace pc
