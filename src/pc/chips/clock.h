#pragma once
// The machine's one source of time. The system clock follows the host; the
// virtual clock, for tests, jumps to the next scheduled event whenever the
// program is idle, so minutes of waiting pass in milliseconds.

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/event_loop.h"

namespace pc {

class Activity;

struct DateTime {
  uint16_t year = 2000;
  uint8_t month = 1, day = 1;
  uint8_t dayOfWeek = 0;  // 0 Sunday
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

// The C library's broken-down time as the clock's date and time.
DateTime DateTimeOf(const std::tm& tm, uint8_t hundredths = 0);

class Clock {
 public:
  using Callback = std::function<void()>;
  using TimerId = uint64_t;

  virtual ~Clock() = default;
  // Monotonic microseconds since the clock was made.
  virtual uint64_t Micros() = 0;
  // Local wall time.
  virtual DateTime Now() = 0;
  // A pause of the calling flow.
  virtual void Sleep(uint32_t ms) = 0;
  // The main flow has polled for a while with nothing changing: wait until
  // `activity` moves past `seen` or the wall clock reaches its next second.
  virtual void Idle(Activity& activity, uint64_t seen) = 0;
  // Runs fn at Micros() >= at: on the host's event loop (system clock) or
  // inside Idle/Sleep of the main flow (virtual clock).
  virtual TimerId Schedule(uint64_t at, Callback fn) = 0;
  virtual void Cancel(TimerId id) = 0;
  virtual bool IsVirtual() const = 0;
  // The host's event loop, where the machine's lines wait for their
  // descriptors (their deadlines are this clock's timers).
  virtual host::EventLoop& HostLoop() = 0;
};

class SystemClock final : public Clock {
 public:
  // Timers run on loop, which must outlive the clock; without one the clock
  // keeps a loop of its own (a clock used on its own, in tests and tools).
  explicit SystemClock(host::EventLoop* loop = nullptr);
  ~SystemClock() override;
  uint64_t Micros() override;
  DateTime Now() override;
  void Sleep(uint32_t ms) override;
  void Idle(Activity& activity, uint64_t seen) override;
  TimerId Schedule(uint64_t at, Callback fn) override;
  void Cancel(TimerId id) override;
  bool IsVirtual() const override { return false; }
  host::EventLoop& HostLoop() override { return loop_; }

 private:
  uint64_t origin_;  // the loop's monotonic time at Micros() == 0
  std::unique_ptr<host::EventLoop> ownLoop_;
  host::EventLoop& loop_;
};

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(DateTime start = DateTime{2026, 12, 22, 2, 12, 0, 0, 0});
  uint64_t Micros() override;
  DateTime Now() override;
  void Sleep(uint32_t ms) override;
  void Idle(Activity& activity, uint64_t seen) override;
  TimerId Schedule(uint64_t at, Callback fn) override;
  void Cancel(TimerId id) override;
  bool IsVirtual() const override { return true; }
  // Made at first need: a virtual machine's lines are test doubles that
  // wait for nothing, but a host line on virtual time still has descriptors.
  host::EventLoop& HostLoop() override;

  // Moves time forward by us, running every event that falls due on the way.
  void Advance(uint64_t us);
  // Sets the wall time that Micros() == now corresponds to.
  void SetNow(DateTime t);
  // The machine's activity: pauses let work in flight land before time moves on.
  void SetActivity(Activity* activity) { activity_ = activity; }

 private:
  void AdvanceTo(uint64_t target);
  std::mutex mutex_;
  uint64_t now_ = 0;        // guarded by mutex_
  int64_t wallAtZero_ = 0;  // seconds since the epoch (UTC-like) at now_ == 0
  std::multimap<uint64_t, std::pair<TimerId, Callback>> events_;
  TimerId nextId_ = 1;
  Activity* activity_ = nullptr;
  std::once_flag loopMade_;
  std::unique_ptr<host::EventLoop> loop_;
};

}  // namespace pc
