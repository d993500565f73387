#pragma once
// The operator's time-limit table (THKESTRV.LMT) and the minutes remaining.

#include <cstdint>
#include <string_view>

#include "state/visit_state.h"

namespace pc {
class Dos;
class HostCalls;
}  // namespace pc

namespace door {

class TextFile;

class TimeLimits {
 public:
  static constexpr std::string_view LimitsName = "THKESTRV.LMT";

  TimeLimits(VisitState& visit, pc::Dos& dos, pc::HostCalls& host, TextFile& limitFile);
  void ReadTimeLimits();
  int16_t MinutesRemaining();
  // Whole minutes since StartTime, counted across midnight.
  int16_t MinutesPlayed();

 private:
  VisitState& visit_;
  pc::Dos& dos_;
  pc::HostCalls& host_;
  TextFile& file_;
};

}  // namespace door
