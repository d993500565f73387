#pragma once
// The operator's time-limit table (THKESTRV.LMT) and the minutes remaining.

#include <cstdint>

#include "common/visit_state.h"

namespace door {

class DoorConsole;
class TextFile;

class TimeLimits {
 public:
  TimeLimits(VisitState& visit, DoorConsole& console, TextFile& limitFile);
  void ReadTimeLimits();
  int16_t MinutesRemaining();
  // Whole minutes since StartTime, counted across midnight.
  int16_t MinutesPlayed();

 private:
  VisitState& visit_;
  DoorConsole& console_;
  TextFile& file_;
};

}  // namespace door
