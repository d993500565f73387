// Timed key prompts, which look for a key and test the clock without ever
// blocking, and the small text operations of the game's screens.

#include "game/prompts.h"

#include "common/elapsed.h"
#include "console/door_console.h"
#include "pc/dos/dos.h"
#include "pc/screen/crt.h"

namespace door {

Prompts::Prompts(VisitState& visit, pc::Crt& crt, DoorConsole& console)
    : visit_(visit), crt_(crt), console_(console) {}

// When a local key and a received byte are both waiting, the later read wins.
char Prompts::PollKey() {
  char result = 0;
  if (crt_.KeyPressed()) result = static_cast<char>(console_.DoorReadKey());
  if (console_.RemoteKeyWaiting()) result = static_cast<char>(console_.DoorReadKey());
  return result;
}

void Prompts::TimedKey(char& key, std::string_view allowed) {
  const int32_t start = console_.ClockSeconds();
  key = 0;
  console_.FlushInput();  // keys typed before the prompt do not answer it
  for (;;) {
    key = common::UpperCase(PollKey());
    console_.StillOnline();
    if (key != 0 && allowed.find(key) != std::string_view::npos) return;
    // Counted from the start of the prompt, across midnight too.
    if (common::ElapsedSeconds(start, console_.ClockSeconds()) > visit_.AnswerSeconds) return;
  }
}

Text PadRight(std::string_view text, uint8_t width) {
  Text result(text);
  if (text.size() > width) return result;
  while (result.Length() <= width && !result.Full()) result.Append(' ');
  return result;
}

Text ZeroPad(std::string_view text) {
  Text result(text);
  while (result.Length() < 2) {
    Text padded("0");
    padded.Append(result);
    result = padded;
  }
  return result;
}

Text IntToText(int32_t n) {
  // Widened so that the most negative value has a magnitude too.
  int64_t magnitude = n < 0 ? -int64_t{n} : int64_t{n};
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  Text result;
  if (n < 0) result.Append('-');
  while (count > 0) result.Append(digits[--count]);
  return result;
}

Text DateText(pc::Dos& dos) {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, dayOfWeek = 0;
  dos.GetDate(year, month, day, dayOfWeek);
  Text result = ZeroPad(IntToText(month));
  result.Append('-');
  result.Append(ZeroPad(IntToText(day)));
  result.Append('-');
  result.Append(ZeroPad(IntToText(year % 100)));
  return result;
}

}  // namespace door
