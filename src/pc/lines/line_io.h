#pragma once
// Small pieces the host lines share: what wakes a line's I/O, its timer for
// the next look, error texts, and the process's termination signals.

#include <atomic>
#include <string>

#include "host/event_loop.h"
#include "pc/chips/clock.h"

namespace pc {

// What a line's I/O is woken by when something it waits on changes.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void Wake() = 0;
};

// A line served by the host's event loop: a wake pokes its source there.
class LoopWaker final : public Waker {
 public:
  LoopWaker(host::EventLoop& loop, host::EventLoop::Source& source)
      : loop_(loop), source_(source) {}
  void Wake() override { loop_.Poke(&source_); }

 private:
  host::EventLoop& loop_;
  host::EventLoop::Source& source_;
};

// A line's one timer on the clock: when the line next looks at its
// deadlines (the modem's, the coalescer's). Used on the host loop only, and
// cancelled there before the line goes.
class LookTimer {
 public:
  LookTimer(Clock& clock, host::EventLoop& loop, host::EventLoop::Source& source)
      : clock_(clock), loop_(loop), source_(source) {}
  LookTimer(const LookTimer&) = delete;
  LookTimer& operator=(const LookTimer&) = delete;

  // Looks again at Micros() >= at; 0 for no timer.
  void At(uint64_t at) {
    if (at == at_) return;
    Cancel();
    at_ = at;
    if (at == 0) return;
    // The timer only pokes: a virtual clock runs it on the door's flow.
    id_ = clock_.Schedule(at, [this] { loop_.Poke(&source_); });
  }
  void Cancel() {
    if (at_ != 0) clock_.Cancel(id_);
    at_ = 0;
  }
  // At the start of a look: a timer that has fired is set no more.
  void Fired(uint64_t now) {
    if (at_ != 0 && now >= at_) at_ = 0;
  }

 private:
  Clock& clock_;
  host::EventLoop& loop_;
  host::EventLoop::Source& source_;
  uint64_t at_ = 0;
  Clock::TimerId id_ = 0;
};

// Writes one byte to wake a poll(); repeated wakes before the reader drains
// cost nothing.
class WakePipe final : public Waker {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  int ReadFd() const { return fds_[0]; }
  // No pipe could be made (no descriptor left): a thread that waits on it
  // must look again by itself now and then, or it would never be woken.
  bool Ok() const { return fds_[0] >= 0; }
  static constexpr int LookAgainMillis = 20;
  void Wake() override;
  void Drain();

 private:
  int fds_[2] = {-1, -1};
  std::atomic<bool> pending_{false};
};

// strerror for errno, thread-safe.
std::string ErrnoText(int error);

// The descriptor that turns readable when SIGHUP or SIGTERM arrives (-1
// when the machine has no signal handling set up), and whether one has.
int TerminationFd();
bool TerminationSeen();

// A write to a peer that has gone must be an error, not the end of the program.
void IgnoreBrokenPipe();

}  // namespace pc
