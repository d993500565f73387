#pragma once
// A descriptor written on the event loop without ever waiting in a write:
// standard error or a log that nobody may be reading. A pipe or a terminal
// is written through a non-blocking description of the outlet's own (the
// host's stays as it is), a socket with sends that do not wait; a regular
// file never keeps a write waiting. What the descriptor cannot take yet
// waits for it to drain, up to a bound past which whole lines are dropped.
// Lines go in writes of at most one pipe buffer that end at a line's end, so
// a pipe shared with others takes each whole or not at all.
//
// Everything here runs on the loop's thread (or on any one thread while the
// loop is not running).

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/event_loop.h"

namespace host {

class Outlet final : private EventLoop::Source {
 public:
  // fd -1 takes nothing. The loop must outlive the outlet.
  Outlet(int fd, EventLoop& loop, std::size_t mostOwed);
  ~Outlet() override;
  Outlet(const Outlet&) = delete;
  Outlet& operator=(const Outlet&) = delete;

  // A regular file: a write there never waits, so any one thread may write
  // at once instead of handing the bytes to the loop.
  bool NeverWaits() const { return regular_; }
  // Whole lines; false when they did not fit what may be owed and were dropped.
  bool Write(const char* data, std::size_t size);
  std::size_t Owed() const { return owed_.size(); }
  // Called after every write that moved something, and when all is written.
  void SetDrained(void (*drained)(void*), void* context) {
    drained_ = drained;
    drainedContext_ = context;
  }

 private:
  void Ready(int fd, uint32_t events) override;
  void Flush();

  EventLoop& loop_;
  const std::size_t mostOwed_;
  int fd_ = -1;
  bool own_ = false, socket_ = false, regular_ = false, watching_ = false;
  std::string owed_;
  void (*drained_)(void*) = nullptr;
  void* drainedContext_ = nullptr;
};

}  // namespace host
