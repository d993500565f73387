#pragma once
// The operator's time-limit table (THKESTRV.LMT) and the minutes remaining.

#include <cstdint>

#include "common/visit_state.h"

namespace pc {
class Dos;
}

namespace door {

class TextFile;

class TimeLimits {
 public:
  TimeLimits(VisitState& visit, pc::Dos& dos, TextFile& limitFile);
  void ReadTimeLimits();
  int16_t MinutesRemaining();
  // Whole minutes since StartTime, counted across midnight.
  int16_t MinutesPlayed();

 private:
  VisitState& visit_;
  pc::Dos& dos_;
  TextFile& file_;
};

}  // namespace door
