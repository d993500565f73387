#pragma once
// Every elapsed-seconds test of the door goes through here. Seconds-of-day
// readings restart at 0 at midnight, so the difference is taken modulo one
// day: a wait that spans midnight still ends within its limit.

#include <cstdint>

namespace common {

constexpr int32_t SecondsPerDay = 24 * 3600;

inline int32_t ElapsedSeconds(int32_t start, int32_t now) {
  int32_t d = (now - start) % SecondsPerDay;
  return d < 0 ? d + SecondsPerDay : d;
}

}  // namespace common
