#pragma once
// Small pieces the host lines share: what wakes a line's I/O, error texts,
// and the process's termination signals.

#include <atomic>
#include <string>

#include "host/event_loop.h"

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
