// The top-ten table file as the door reads and rewrites it: the review reads
// what the file holds, and an entry writes exactly the old entries and the
// new one, best first, to a whole table file and a whole colour bulletin,
// leaving no temporary file behind.

#include "game/top_ten.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_rig.h"
#include "pc/testing/test_front_end.h"

namespace {

const std::string Title = ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<";

struct Entry {
  std::string line;
  uint8_t percentage;
};

std::vector<Entry> EntriesOf(const std::string& bytes) {
  std::vector<std::string> lines = fuzz::TextLines(bytes);
  std::vector<Entry> entries;
  for (std::size_t i = 2; i < lines.size() && entries.size() < 10; ++i)
    entries.push_back({lines[i], door::PercentageOfLine(lines[i])});
  while (entries.size() < 10) entries.push_back({std::string(door::TopTen::DefaultLine), 0});
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The right and wrong answers, the caller's name up to a NUL, then the table file.
  if (size < 2) return 0;
  const auto right = static_cast<int16_t>(data[0] % 31);
  const auto wrong = static_cast<int16_t>(data[1] % 31);
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t nul = std::min(rest.find('\0'), rest.size());
  const std::string name = rest.substr(0, std::min<std::size_t>(nul, 255));
  const std::string table = rest.substr(std::min(nul + 1, rest.size()));

  const fuzz::Scratch& scratch = fuzz::Scratch::Get();
  scratch.Clear();
  scratch.Put("THKESTRV.TOP", table);
  fuzz::DoorRig rig;
  door::Door& d = *rig.door;
  door::VisitState& v = d.visit;
  v.LocalMode = true;
  v.TopTenBase.Assign("THKESTRV");
  v.TopTenPathGiven = false;
  v.TopTenExt.Assign(".TOP");
  v.TopTenTitle.Assign(Title);
  v.Caller.UserName.Assign(name);
  d.share.ShareAssign(d.topTenFile, "THKESTRV.TOP");

  // The caller answers each prompt a second after it shows, rather than let
  // it wait out its 45 seconds.
  pc::TestFrontEnd& keys = *rig.machine.testConsole();
  pc::VirtualClock& clock = *rig.machine.virtualClock();
  keys.KeyAt(clock.Micros() + 1'000'000, 'N');
  for (uint64_t s = 2; s <= 4; ++s) keys.KeyAt(clock.Micros() + s * 1'000'000, '\r');
  FUZZ_CHECK(rig.Run([&] { d.topTen.ShowTopTen(false, true); }));
  std::vector<Entry> expected = EntriesOf(table);
  for (std::size_t i = 0; i < 10; ++i) {
    FUZZ_CHECK(d.topTen.Table()[i].Line.View() == expected[i].line);
    FUZZ_CHECK(d.topTen.Table()[i].Percentage == expected[i].percentage);
  }
  if (right + wrong < 20) return 0;

  v.RightCount = right;
  v.WrongCount = wrong;
  const auto percentage = static_cast<uint8_t>(right * 100 / (right + wrong));
  const std::string line(d.topTen.EntryLine(percentage).View());
  FUZZ_CHECK(rig.Run([&] { d.topTen.EnterTopTen(); }));
  const bool qualifies = std::any_of(expected.begin(), expected.end(),
                                     [&](const Entry& e) { return e.percentage < percentage; });
  FUZZ_CHECK(!scratch.Has("THKESTRV.$$T") && !scratch.Has("THKESTRV.$$C"));
  if (!qualifies) {
    FUZZ_CHECK(scratch.Read("THKESTRV.TOP") == table);
    return 0;
  }
  expected[9] = {line, percentage};
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Entry& a, const Entry& b) { return a.percentage > b.percentage; });
  std::string file = Title + "\r\n" + std::string(door::TopTen::Heading) + "\r\n";
  for (const Entry& e : expected) file += e.line + "\r\n";
  FUZZ_CHECK(scratch.Read("THKESTRV.TOP") == file);

  // The colour copy: the same lines, each in one colour and reset after it.
  const std::vector<std::string> plain = fuzz::TextLines(file);
  const std::vector<std::string> colour = fuzz::TextLines(scratch.Read("THKESTRV.CLR"), 1000);
  FUZZ_CHECK(colour.size() == plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const std::string& c = colour[i];
    FUZZ_CHECK(c.size() == plain[i].size() + 17);
    FUZZ_CHECK(c.compare(0, 3, "\x1b[3") == 0 && c[3] >= '1' && c[3] <= '7' &&
               c.compare(4, 6, ";40;1m") == 0);
    FUZZ_CHECK(c.compare(10, plain[i].size(), plain[i]) == 0);
    FUZZ_CHECK(c.compare(10 + plain[i].size(), 7, "\x1b[0;40m") == 0);
  }
  return 0;
}
