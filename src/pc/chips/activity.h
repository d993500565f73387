#pragma once
// How the machine turns the door's busy polling into short real waits.
//
// Every device change the door could see (a key, a received byte, a modem
// line, a transmitter that drained, an interrupt that ran) calls Notify().
// The main flow calls Poll() at each look at a device (the clock, the
// keyboard, a UART status register). After a run of looks with no change in
// between, Poll() idles on the clock until something changes. Bytes handed
// into the program's own memory (the receive ring the interrupt handler
// fills) are work it has yet to look at, where the machine cannot see:
// each one buys it a few more looks before its looking counts as idle.
//
// Work in flight on other threads (an interrupt about to be delivered) is
// announced with BeginWork/EndWork so the virtual clock does not jump past it.
//
// When the main flow turns to wait (the idle of a poll loop, a pause), the
// wait listeners hear it first: output gathered for the caller leaves then,
// not with whatever the door writes next. Back from a wait, the first look
// at the keyboard that finds output gathered lets that go too: the echo of
// the caller's key leaves before the screen the door writes after it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pc {

class Clock;

// Told on the main flow that what it gathered for the caller is to leave
// now; returns whether there was anything.
class WaitListener {
 public:
  virtual ~WaitListener() = default;
  virtual bool SendGathered() = 0;
  // Told before SendGathered when the main flow really turns to wait (not
  // at the first look at the keyboard after a wait).
  virtual void TurnsToWait() {}
};

class Activity {
 public:
  static constexpr int PollsBeforeIdle = 64;
  // Looks one received byte buys: a door that throws away what it cannot
  // use takes about four per byte.
  static constexpr int PollsPerByteTaken = 32;
  static constexpr int64_t MostCredit = 4096 * PollsPerByteTaken;

  explicit Activity(Clock& clock) : clock_(clock) {}

  void Notify();
  void Poll();
  // The program took a byte from a device into its own memory (any thread).
  void ByteTaken() {
    if (credit_.load(std::memory_order_relaxed) < MostCredit)
      credit_.fetch_add(PollsPerByteTaken, std::memory_order_relaxed);
  }
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // Run at a poll of the main flow, before anything else, once something
  // has called for its attention (the machine ends the program there on a
  // termination request): until then a poll costs it one relaxed load.
  void SetPollHook(void (*hook)(void*), void* context) {
    pollHook_ = hook;
    pollContext_ = context;
  }
  // Set from any thread, a signal handler too (a lock-free store); it stays
  // set: what called for attention ends the program.
  std::atomic<bool>& Attention() { return attention_; }

  // The main flow paused on purpose (a delay): that is no idle polling.
  void Paused() { quietPolls_ = 0; }
  // The main flow did work of its own between its looks (it wrote to the
  // screen): a door busy writing a screen is not idle, though no device
  // changed.
  void Worked() { quietPolls_ = 0; }

  // The main flow is about to wait: tells the listeners. Poll calls it
  // before it idles; a pause calls it itself, and Resumed after.
  void MainFlowWaits();
  void Resumed() { resumed_ = true; }
  // A look at the keyboard: a poll, and after a wait the first one that
  // finds output gathered lets it go.
  void KeyPoll();
  // Listeners come and go while no main flow runs, or from the main flow.
  // first: heard before the others (a chip that hands what it gathered to
  // a line that is a listener itself).
  void AddWaitListener(WaitListener* listener, bool first = false);
  void RemoveWaitListener(WaitListener* listener);

  void BeginWork();
  void EndWork();

  // Waits (real time) until the generation moves past seen or timeout passes.
  // Returns true when it moved.
  bool WaitChange(uint64_t seen, std::chrono::microseconds timeout);
  // Waits (real time) until no work is in flight and returns whether the
  // generation is still seen.
  bool WaitQuiet(uint64_t seen, std::chrono::microseconds timeout);

 private:
  Clock& clock_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<int> inFlight_{0};
  std::atomic<int> changeWaiters_{0};  // asleep in WaitChange on wakeWord_
  std::atomic<int> quietWaiters_{0};   // in WaitQuiet on cv_
  std::atomic<uint32_t> wakeWord_{0};  // moved by every change: the futex word
  std::atomic<bool> woken_{false};     // a futex wake is on its way to the sleeper
  std::atomic<int64_t> credit_{0};     // looks left before quiet looking counts
  std::mutex mutex_;
  std::condition_variable cv_;
  std::mutex listenersMutex_;
  struct Listener {
    WaitListener* listener = nullptr;
    bool first = false;
  };
  bool TellListeners(bool turnsToWait);
  std::array<Listener, 16> listeners_{};  // guarded by listenersMutex_
  std::atomic<bool> attention_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  // Main flow only.
  void (*pollHook_)(void*) = nullptr;
  void* pollContext_ = nullptr;
  uint64_t lastSeen_ = 0;
  int quietPolls_ = 0;
  bool resumed_ = false;  // back from a wait, nothing sent since
};

}  // namespace pc
