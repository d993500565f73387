#pragma once
// The processor as the serial driver sees it: the interrupt flag, the
// 256-entry interrupt vector table, and delivery of hardware interrupts on
// the machine's own interrupt thread.
//
// The interrupt flag is a real exclusion: DisableInterrupts() (CLI) takes a
// lock that delivery also takes, so a handler never runs while the main flow
// has interrupts off, and the main flow never runs inside a handler's
// critical section. Like CLI/STI they do not nest.

#include <cstdint>

namespace pc {

// A "far code address": an entry point and the data it works on.
struct InterruptVector {
  void (*code)(void* context) = nullptr;
  void* context = nullptr;
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};

}  // namespace pc
