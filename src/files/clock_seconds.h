#pragma once
// The clock in seconds: seconds since midnight from DOS's time of day
// (hundredths ignored), 0 up to 24 * 3600 - 1. Every elapsed-time test of
// the door is a difference of two such readings.

#include <cstdint>

#include "pc/dos/dos.h"

namespace door {

inline int32_t ClockSeconds(pc::Dos& dos) {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
  dos.GetTime(hour, minute, second, hundredths);
  return int32_t{hour} * 3600 + int32_t{minute} * 60 + int32_t{second};
}

}  // namespace door
