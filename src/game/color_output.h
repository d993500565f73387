#pragma once
// Colour message output: every message of the game, the banner and the
// farewell goes through ColorWrite or ColorWriteLn.

#include <string_view>

#include "state/visit_state.h"

namespace pc {
class Crt;
}

namespace door {

class DoorConsole;

class ColorOutput {
 public:
  ColorOutput(VisitState& visit, pc::Crt& crt, DoorConsole& console);
  void ColorWrite(std::string_view text, ColorCode code, bool blink);
  void ColorWriteLn(std::string_view text, ColorCode code, bool blink);

 private:
  VisitState& visit_;
  pc::Crt& crt_;
  DoorConsole& console_;
};

}  // namespace door
