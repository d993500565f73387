// Switches are tested on the upper-cased argument, so letter case never
// matters, and an argument is tested for every switch in turn.

#include "visit/command_line.h"

#include "common/number.h"
#include "pc/dos/dos.h"

namespace door {

namespace {

constexpr int16_t DefaultAnswerSeconds = 10;
constexpr std::size_t MaxDirectory = 67;
constexpr std::size_t MaxName = 8;

Text UpperCased(std::string_view text) {
  Text result(text);
  for (std::size_t i = 0; i < result.Length(); ++i) {
    result[i] = common::UpperCase(result[i]);
  }
  return result;
}

bool Contains(const Text& text, std::string_view what) {
  return text.View().find(what) != std::string_view::npos;
}

// Whatever stands before "/D" counts as the first two characters.
int16_t AnswerSecondsFrom(const Text& argument) {
  common::ParsedNumber number = common::ParseNumber(argument.Substr(2).View());
  return number.Ok() ? common::Low16(number.value) : DefaultAnswerSeconds;
}

// Directory and name of the path; its extension is dropped.
CountedString<79> TopTenBaseFrom(std::string_view argument) {
  CountedString<79> path(UpperCased(argument).View());
  pc::SplitPath split = pc::FSplit(path.View());
  CountedString<79> base(std::string_view(split.dir).substr(0, MaxDirectory));
  base.Append(std::string_view(split.name).substr(0, MaxName));
  return base;
}

}  // namespace

void ScanCommandLine(VisitState& visit, pc::Dos& dos) {
  const int count = dos.ParamCount();
  for (int i = 1; i <= count; ++i) {
    Text argument = UpperCased(dos.ParamStr(i));
    if (Contains(argument, "/L") || Contains(argument, "LOCAL")) visit.LocalMode = true;
    if (Contains(argument, "/D")) visit.AnswerSeconds = AnswerSecondsFrom(argument);
    if (argument == "/P" && i < count && !dos.ParamStr(i + 1).empty()) {
      visit.TopTenBase = TopTenBaseFrom(dos.ParamStr(i + 1));
    }
  }
}

void CompleteFileNames(VisitState& visit) {
  if (visit.TopTenBase.Empty()) {
    visit.TopTenPathGiven = false;
    visit.TopTenBase.Assign("THKESTRV");
    visit.TopTenExt.Assign(".TOP");
  } else {
    visit.TopTenExt.Assign(".BBS");
  }
  visit.TopTenTitle.Assign(">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<");
  visit.UsageLine.Assign("THKESTRV /L /P C:\\TH\\DISPLAY\\DORBUL1");
}

}  // namespace door
