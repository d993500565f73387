// Colour message output: ANSI colour for the caller's terminal and the
// matching text attribute on the local screen.

#include "game/color_output.h"

#include <array>

#include "common/number.h"
#include "common/text_colors.h"
#include "console/door_console.h"
#include "pc/screen/crt.h"

namespace door {

namespace {

struct CodeColors {
  std::string_view sequence;  // sent to the caller: that foreground, black background, bold
  uint8_t localForeground;
};

// Entries 1..7; the caller always gets the bright form, the local screen
// the normal colours for 1..5 and the bright ones for yellow and white.
constexpr std::array<CodeColors, 8> Colors{{
    {"", common::color::LightGrey},
    {"\x1b[34;40;1m", common::color::Blue},
    {"\x1b[32;40;1m", common::color::Green},
    {"\x1b[36;40;1m", common::color::Cyan},
    {"\x1b[31;40;1m", common::color::Red},
    {"\x1b[35;40;1m", common::color::Magenta},
    {"\x1b[33;40;1m", common::color::Yellow},
    {"\x1b[37;40;1m", common::color::White},
}};
// No empty last parameter: terminals read one as 0, a reset that undoes the
// colour just set.
constexpr std::string_view BlinkSequence = "\x1b[5m";
constexpr std::string_view ResetSequence = "\x1b[00;40m";
constexpr ColorCode LastColor = color_code::White;
using common::color::LightGrey, common::color::Black, common::color::Blink;

}  // namespace

ColorOutput::ColorOutput(VisitState& visit, pc::Crt& crt, DoorConsole& console)
    : visit_(visit), crt_(crt), console_(console) {}

void ColorOutput::ColorWrite(std::string_view text, ColorCode code, bool blink) {
  Text output;
  if (visit_.AnsiEnabled && code != 0) {
    crt_.TextBackground(Black);
    if (code <= LastColor) {
      const CodeColors& colors = Colors[code];
      output.Append(colors.sequence);
      if (blink) output.Append(BlinkSequence);
      output.Append(text);
      output.Append(ResetSequence);  // cut with the rest when the text is too long
      crt_.TextColor(common::Low8(colors.localForeground + (blink ? Blink : 0)));
    } else {
      output.Append(text);
    }
  } else {
    output.Append(text);
    crt_.TextColor(LightGrey);
  }
  console_.DoorWrite(output);
}

void ColorOutput::ColorWriteLn(std::string_view text, ColorCode code, bool blink) {
  Text line(text);
  line.Append("\r\n");
  ColorWrite(line, code, blink);
}

}  // namespace door
