/*
 * Keeps the times of a batch's first and latest byte and answers from them when to send; the
 * caller passes now and the pending count.
 */
#include "pc/lines/coalescer.h"

#include <algorithm>

namespace pc {

void Coalescer::SetRate(uint32_t bitsPerSecond) {
  // Ten bits a character (start, eight data, stop).
  uint64_t twoChars = bitsPerSecond == 0 ? 0 : 2 * 10 * 1'000'000ULL / bitsPerSecond;
  // 9600 bps gives 2083; 300 bps would give 66,666 and is cut to 20,000.
  idleMicros_ = std::clamp<uint64_t>(twoChars, MinIdleMicros, DeadlineMicros);
}

void Coalescer::Added(uint64_t now) {
  if (!waiting_) {
    waiting_ = true;
    first_ = now;
  }
  last_ = now;
}

bool Coalescer::Due(uint64_t now, std::size_t pending) const {
  if (pending == 0) return false;
  // Bytes with no recorded start time have nothing to wait for.
  if (!waiting_ || pending >= BatchBytes) return true;
  return now - last_ >= idleMicros_ || now - first_ >= DeadlineMicros;
}

bool Coalescer::Overdue(uint64_t now, std::size_t pending) const {
  return pending >= BatchBytes || (pending > 0 && waiting_ && now - first_ >= DeadlineMicros);
}

uint64_t Coalescer::Deadline() const {
  if (!waiting_) return 0;
  return std::min(last_ + idleMicros_, first_ + DeadlineMicros);
}

}  // namespace pc
