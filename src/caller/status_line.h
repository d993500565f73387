#pragma once
// The operator's status line on screen row 25.

#include "state/visit_state.h"

namespace pc {
class Crt;
}

namespace door {

class StatusLine {
 public:
  StatusLine(VisitState& visit, pc::Crt& crt);
  void DrawStatusLine();
  bool GraphicsAdapterPresent();

 private:
  VisitState& visit_;
  pc::Crt& crt_;
};

}  // namespace door
