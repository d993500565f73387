#pragma once
// Timed key prompts and the small text operations of the game's screens.

#include <cstdint>
#include <string_view>

#include "common/counted_string.h"
#include "state/visit_state.h"

namespace pc {
class Crt;
class Dos;
}  // namespace pc

namespace door {

class DoorConsole;

class Prompts {
 public:
  Prompts(VisitState& visit, pc::Crt& crt, DoorConsole& console);
  char PollKey();
  void TimedKey(char& key, std::string_view allowed);

 private:
  VisitState& visit_;
  pc::Crt& crt_;
  DoorConsole& console_;
};

Text PadRight(std::string_view text, uint8_t width);
Text ZeroPad(std::string_view text);
Text IntToText(int32_t n);
// Today's date as MM-DD-YY.
Text DateText(pc::Dos& dos);

}  // namespace door
