#include "pc/chips/clock.h"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>

#include "pc/chips/activity.h"

namespace pc {

namespace {

// How long a virtual-clock pause waits for interrupt work in flight. The work
// lands in microseconds; the bound only keeps time moving should a handler
// be unable to run, and is long enough for a sanitizer build on a loaded
// machine, where the interrupt thread can wait a while for a processor.
constexpr std::chrono::milliseconds LandingPatience{1000};

// The virtual clock keeps its timers in one time-ordered queue.
template <class Queue>
void EraseTimer(Queue& queue, Clock::TimerId id) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->second.first == id) {
      queue.erase(it);
      return;
    }
  }
}

}  // namespace

DateTime DateTimeOf(const std::tm& tm, uint8_t hundredths) {
  DateTime d;
  d.year = static_cast<uint16_t>(tm.tm_year + 1900);
  d.month = static_cast<uint8_t>(tm.tm_mon + 1);
  d.day = static_cast<uint8_t>(tm.tm_mday);
  d.dayOfWeek = static_cast<uint8_t>(tm.tm_wday);
  d.hour = static_cast<uint8_t>(tm.tm_hour);
  d.minute = static_cast<uint8_t>(tm.tm_min);
  d.second = static_cast<uint8_t>(tm.tm_sec);
  d.hundredths = hundredths;
  return d;
}

// ---- system clock

// The time zone is loaded here, before the visit, not at the first reading.
// A loop of its own starts with the clock, before any visit: started on
// first use it could be a line's thread that finds no thread can be had,
// and nothing there could end the program in order.
SystemClock::SystemClock(host::EventLoop* loop)
    : origin_(host::EventLoop::MonotonicMicros()),
      ownLoop_(loop == nullptr ? std::make_unique<host::EventLoop>() : nullptr),
      loop_(loop == nullptr ? *ownLoop_ : *loop) {
  tzset();
  std::string why;
  if (ownLoop_ && !ownLoop_->Start(why)) throw std::runtime_error(why);
}

SystemClock::~SystemClock() {
  if (ownLoop_) ownLoop_->Stop();
}

uint64_t SystemClock::Micros() { return host::EventLoop::MonotonicMicros() - origin_; }

DateTime SystemClock::Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // The door asks for the time at every look of a timed prompt; the local
  // date and time change only with the second, so each flow converts once a
  // second.
  thread_local std::time_t convertedAt = -1;
  thread_local std::tm tm{};
  if (t != convertedAt) {
    localtime_r(&t, &tm);
    convertedAt = t;
  }
  return DateTimeOf(tm, static_cast<uint8_t>((us % 1000000) / 10000));
}

void SystemClock::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SystemClock::Idle(Activity& activity, uint64_t seen) {
  // Every change the door can see is announced (a key, a byte, a modem
  // line, the transmitter, an interrupt, a timer of the machine's); the one
  // thing that is not is the clock itself, whose seconds the door counts:
  // so wake at the next change of the seconds count at the latest.
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  activity.WaitChange(seen, std::chrono::microseconds(1000000 - us % 1000000 + 200));
}

Clock::TimerId SystemClock::Schedule(uint64_t at, Callback fn) {
  return loop_.At(origin_ + at, std::move(fn));
}

void SystemClock::Cancel(TimerId id) { loop_.Cancel(id); }

// ---- virtual clock

VirtualClock::VirtualClock(DateTime start) { SetNow(start); }

uint64_t VirtualClock::Micros() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void VirtualClock::SetNow(DateTime t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  std::lock_guard<std::mutex> lock(mutex_);
  wallAtZero_ = static_cast<int64_t>(timegm(&tm)) * 1000000 + t.hundredths * 10000 -
                static_cast<int64_t>(now_);
}

DateTime VirtualClock::Now() {
  int64_t wall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wall = wallAtZero_ + static_cast<int64_t>(now_);
  }
  std::time_t secs = static_cast<std::time_t>(wall / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return DateTimeOf(tm, static_cast<uint8_t>((wall % 1000000) / 10000));
}

void VirtualClock::Sleep(uint32_t ms) {
  if (activity_ != nullptr) {
    activity_->Paused();
    // An interrupt raised just before the pause is served before time moves.
    activity_->WaitQuiet(activity_->Generation(), LandingPatience);
  }
  Advance(static_cast<uint64_t>(ms) * 1000);
  if (activity_ != nullptr) activity_->WaitQuiet(activity_->Generation(), LandingPatience);
}

void VirtualClock::Idle(Activity& activity, uint64_t seen) {
  // Let work in flight on other threads land before time moves on.
  if (!activity.WaitQuiet(seen, LandingPatience)) return;
  uint64_t target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t wall = wallAtZero_ + static_cast<int64_t>(now_);
    target = now_ + static_cast<uint64_t>(1000000 - wall % 1000000);
    if (!events_.empty() && events_.begin()->first < target)
      target = std::max(now_, events_.begin()->first);
  }
  AdvanceTo(target);
  // An interrupt raised by an event on the way (a byte arriving at its time)
  // is served whole before the main flow looks again, as on the real machine
  // the handler runs before the next instruction: the main flow must never
  // see half of what one handler call takes in.
  activity.WaitQuiet(activity.Generation(), LandingPatience);
}

void VirtualClock::Advance(uint64_t us) {
  uint64_t target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = now_ + us;
  }
  AdvanceTo(target);
}

void VirtualClock::AdvanceTo(uint64_t target) {
  for (;;) {
    Callback fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (events_.empty() || events_.begin()->first > target) {
        if (target > now_) now_ = target;
        return;
      }
      auto it = events_.begin();
      if (it->first > now_) now_ = it->first;
      fn = std::move(it->second.second);
      events_.erase(it);
    }
    fn();
  }
}

Clock::TimerId VirtualClock::Schedule(uint64_t at, Callback fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimerId id = nextId_++;
  events_.emplace(at, std::make_pair(id, std::move(fn)));
  return id;
}

host::EventLoop& VirtualClock::HostLoop() {
  std::call_once(loopMade_, [this] {
    loop_ = std::make_unique<host::EventLoop>();
    std::string why;
    if (!loop_->Start(why)) throw std::runtime_error(why);
  });
  return *loop_;
}

void VirtualClock::Cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseTimer(events_, id);
}

}  // namespace pc
