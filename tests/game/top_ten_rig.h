#pragma once
// The top-ten table on a test machine: a door built on a scratch directory,
// its visit state set as start-up leaves it, and the table operations called
// directly, with keys typed at chosen virtual times.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/temp_dir.h"
#include "pc/chips/clock.h"
#include "pc/testing/test_front_end.h"
#include "pc/testing/test_machine.h"
#include "visit/door.h"

namespace door::testing {

inline const std::string Title = ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<";
inline const std::string Heading = "             - Top Ten Review -";
inline const std::string Default = "  0% .................YOUR NAME COULD BE HERE";

// The bytes of a table file: the two heading lines, then the entries.
inline std::string TableBytes(const std::vector<std::string>& entries) {
  std::string bytes = Title + "\r\n" + Heading + "\r\n";
  for (const std::string& e : entries) bytes += e + "\r\n";
  return bytes;
}

// Ten entries from the given percentages, named by position (A, B, ...).
inline std::vector<std::string> Entries(const std::vector<int>& percentages) {
  std::vector<std::string> lines;
  char name = 'A';
  for (int p : percentages) {
    std::string digits = std::to_string(p);
    lines.push_back(std::string(3 - digits.size(), ' ') + digits + "% " + std::string(29, '.') +
                    name++ + "..01-02-26");
  }
  return lines;
}

class TopTenRig {
 public:
  static constexpr uint64_t Second = 1000000;

  // base: TopTenBase as the command line leaves it; pathGiven for /P.
  explicit TopTenRig(std::string base = "THKESTRV", bool pathGiven = false,
                     pc::DateTime start = {2026, 12, 22, 2, 12, 0, 0, 0},
                     const std::string* shared = nullptr) {
    pc::TestMachine::Options options;
    options.start = start;
    options.directory = shared ? *shared : dir.path();
    machine = pc::TestMachine::Make(options);
    door = std::make_unique<Door>(*machine);
    VisitState& v = door->visit;
    v.LocalMode = true;
    v.TopTenBase.Assign(base);
    v.TopTenPathGiven = pathGiven;
    v.TopTenExt.Assign(pathGiven ? ".BBS" : ".TOP");
    v.TopTenTitle.Assign(Title);
    v.Caller.UserName.Assign("John Doe");
    door->share.ShareAssign(door->topTenFile, base + (pathGiven ? ".BBS" : ".TOP"));
  }
  ~TopTenRig() {
    door.reset();
    machine->Shutdown();
  }

  VisitState& visit() { return door->visit; }
  TopTen& topTen() { return door->topTen; }
  pc::VirtualClock& clock() { return *machine->virtualClock(); }
  pc::TestFrontEnd& console() { return *machine->testConsole(); }
  const std::string& Shown() { return console().Shown(); }
  // A key that arrives after the prompt has flushed the keyboard.
  void KeyIn(double seconds, uint8_t key) {
    console().KeyAt(clock().Micros() + static_cast<uint64_t>(seconds * Second), key);
  }
  void Score(int16_t right, int16_t wrong) {
    visit().RightCount = right;
    visit().WrongCount = wrong;
  }
  // The start-of-visit review answered with n, then a game and its end.
  void PlayGame(int16_t right, int16_t wrong) {
    KeyIn(1, 'N');
    topTen().ShowTopTen(false, true);
    Score(right, wrong);
    KeyIn(1, '\r');
    topTen().EnterTopTen();
  }

  testing_files::TempDir dir;
  std::unique_ptr<pc::TestMachine> machine;
  std::unique_ptr<Door> door;
};

}  // namespace door::testing
