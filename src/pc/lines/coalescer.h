#pragma once
// Decides when bytes waiting for a socket go out. The UART hands them over
// one at a time; sent at once they would leave as one packet each, held too
// long the caller would see the delay. So a batch leaves when the door turns
// to wait for the caller (the machine tells the line), when enough has
// gathered, or, while the door goes on writing, 20 ms after its first byte.
// A line thread that finds a batch waiting also lets it go once the
// transmitter has been idle for two character times (1 ms at least).
// Times are microseconds.

#include <cstddef>
#include <cstdint>

namespace pc {

class Coalescer {
 public:
  static constexpr uint64_t MinIdleMicros = 1000;
  static constexpr uint64_t DeadlineMicros = 20'000;
  static constexpr std::size_t BatchBytes = 1024;

  // The line rate the door programmed; 0 leaves the minimum idle time.
  void SetRate(uint32_t bitsPerSecond);
  // A byte was queued at now.
  void Added(uint64_t now);
  // Everything waiting went out.
  void Sent() { waiting_ = false; }
  // Whether what waits should go out now.
  bool Due(uint64_t now, std::size_t pending) const;
  // Whether it must go out although the door is still writing: a full
  // batch, or the first byte has waited the longest a byte may.
  bool Overdue(uint64_t now, std::size_t pending) const;
  // When Due next turns true if nothing more is added; 0 when nothing waits.
  uint64_t Deadline() const;

 private:
  uint64_t idleMicros_ = MinIdleMicros;
  bool waiting_ = false;
  uint64_t first_ = 0;
  uint64_t last_ = 0;
};

}  // namespace pc
