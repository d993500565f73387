// The time-limit table and the minutes of a visit, on a test machine.

#include "caller/time_limits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/temp_dir.h"
#include "pc/chips/clock.h"
#include "pc/testing/test_host_calls.h"
#include "pc/testing/test_machine.h"
#include "visit/door.h"

namespace door {
namespace {

// The virtual clock advances in microseconds; a minute is 60 * Second.
constexpr uint64_t Second = 1000000;

// A door whose limit file is tied to the table's name in a directory of its own. The file need not
// exist yet: each test puts it there, or leaves it out, after the rig is built.
struct LimitsRig {
  explicit LimitsRig(pc::DateTime start = {2026, 12, 22, 2, 12, 0, 0, 0}) {
    pc::TestMachine::Options options;
    options.start = start;
    options.directory = dir.path();
    machine = pc::TestMachine::Make(options);
    door = std::make_unique<Door>(*machine);
    door->share.ShareAssign(door->limitFile, "THKESTRV.LMT");
    // The visit's minutes are counted from this value, the seconds since midnight, so it is taken
    // before a test moves the clock. The default start of 2:12 gives 2 * 3600 + 12 * 60 = 7920.
    door->visit.StartTime = door->console.ClockSeconds();
  }
  ~LimitsRig() {
    door.reset();
    machine->Shutdown();
  }
  testing_files::TempDir dir;
  std::unique_ptr<pc::TestMachine> machine;
  std::unique_ptr<Door> door;
};

// A line counts when it has exactly one comma, a number on both sides and the caller's level on
// the left; the first such line decides. Numbers keep their low 16 bits: 65546 - 65536 is level
// 10, and 65566 - 65536 is 30 minutes. Lines joined by a bare LF are read as one with two commas,
// which is refused.
TEST(TimeLimits, TableLines) {
  struct Case {
    const char* what;
    // A std::string, because one table holds a zero byte; that case gives its length, 12, so the
    // text does not end at the zero.
    std::string table;
    int16_t security;
    int16_t expected;  // the drop file gave 20
  } cases[] = {
      {"level found after another", "5,15\r\n10,30\r\n", 10, 30},
      {"minutes not a number: a later line counts", "10,abc\r\n10,45\r\n", 10, 45},
      {"first valid line wins", "10,30\r\n10,40\r\n", 10, 30},
      {"space before the comma", "10 ,30\r\n", 10, 20},
      {"space after the comma", "10, 30\r\n", 10, 30},
      {"spaces at the ends trimmed", "   10,30   \r\n", 10, 30},
      {"second comma", "10,30,5\r\n", 10, 20},
      {"zero minutes", "10,0\r\n", 10, 0},
      {"negative minutes", "10,-5\r\n", 10, -5},
      {"security by its low 16 bits", "65546,25\r\n", 10, 25},
      {"minutes by their low 16 bits", "10,65566\r\n", 10, 30},
      {"hexadecimal and signs", "$a,+$1E\r\n", 10, 30},
      {"negative level", "-5,9\r\n", -5, 9},
      {"no comma, empty parts", "10\r\n,10\r\n10,\r\n\r\n", 10, 20},
      {"minutes too big for 32 bits", "10,99999999999\r\n10,12\r\n", 10, 12},
      {"overlong line cut and skipped", std::string(300, '9') + ",5\r\n10,6\r\n", 10, 6},
      {"last line without its end", "5,15\r\n10,7", 10, 7},
      {"LF alone does not end a line", "5,15\n10,30\n", 10, 20},
      {"byte 26 ends the table",
       "5,15\r\n\x1a"
       "10,30\r\n",
       10, 20},
      {"binary bytes", std::string("\0\xff,\x01\r\n10,8\r\n", 12), 10, 8},
      {"empty table", "", 10, 20},
  };
  for (const Case& c : cases) {
    LimitsRig rig;
    rig.dir.Put("THKESTRV.LMT", c.table);
    rig.door->visit.Caller.SecurityLevel = c.security;
    // None of the tables offers 20 minutes, so a 20 afterwards can only mean that no line was
    // taken.
    rig.door->visit.Caller.TimeLimit = 20;
    rig.door->limits.ReadTimeLimits();
    EXPECT_EQ(rig.door->visit.Caller.TimeLimit, c.expected) << c.what;
    // The file must be closed however the reading ended: at a match, at byte 26, or at the end
    // without a match.
    EXPECT_EQ(rig.door->limitFile.Mode, FileMode::Closed) << c.what;
  }
}

// No table leaves the allowance quietly; one that is no file (a directory, a
// link to a device, a FIFO) leaves it too, and the sysop learns why.
TEST(TimeLimits, TableMissingOrNotAFile) {
  struct Case {
    const char* what;
    // Returns void because ASSERT_EQ can only be used in such a function. The path is in the rig's
    // own directory, so nothing is left for the next case.
    void (*prepare)(const std::string& path);
  } cases[] = {
      {"missing", [](const std::string&) {}},
      {"a directory", [](const std::string& p) { std::filesystem::create_directories(p); }},
      {"a link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitsRig rig;
    c.prepare(rig.dir / "THKESTRV.LMT");
    rig.door->visit.Caller.SecurityLevel = 10;
    rig.door->visit.Caller.TimeLimit = 20;
    // Reading /dev/zero would never come to an end, and opening a FIFO normally waits for a
    // writer. The kind of file therefore has to be found out before any reading, or this call
    // would hang.
    rig.door->limits.ReadTimeLimits();
    EXPECT_EQ(rig.door->visit.Caller.TimeLimit, 20);
    const std::vector<std::string>& told = rig.machine->testHost()->troubles;
    // Compared as a string_view so that the text decides and not the address of the literal.
    if (std::string_view(c.what) == "missing") {
      EXPECT_TRUE(told.empty());
    } else {
      // An ASSERT, since the next lines read told[0].
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find("time-limit table"), std::string::npos) << told[0];
      EXPECT_NE(told[0].find("not a regular file"), std::string::npos) << told[0];
    }
  }
}

// Only full minutes count, and played plus remaining gives the allowance in every case: 725
// seconds are 12 full minutes, so 10 - 12 leaves -2. From 23:59:00, 120 seconds bring the clock
// from 86340 round to 60, which must still count as 2 minutes. In the last case the clock has only
// reached 23:59:31, but the allowance itself ends at 00:01:30.
TEST(TimeLimits, MinutesRemainingAndPlayed) {
  struct Case {
    const char* what;
    pc::DateTime start;
    int16_t limit;
    uint64_t seconds;
    int16_t remaining, played;
  } cases[] = {
      {"at the start", {2026, 12, 22, 2, 12, 0, 0, 0}, 3, 0, 3, 0},
      {"a minute not yet full", {2026, 12, 22, 2, 12, 0, 0, 0}, 3, 59, 3, 0},
      {"one minute", {2026, 12, 22, 2, 12, 0, 0, 0}, 3, 60, 2, 1},
      {"all of it used", {2026, 12, 22, 2, 12, 0, 0, 0}, 10, 725, -2, 12},
      {"negative allowance", {2026, 12, 22, 2, 12, 0, 0, 0}, -5, 0, -5, 0},
      {"across midnight", {2026, 12, 22, 23, 59, 0, 0, 0}, 30, 120, 28, 2},
      {"ends across midnight", {2026, 12, 22, 23, 58, 30, 0, 0}, 3, 61, 2, 1},
  };
  for (const Case& c : cases) {
    LimitsRig rig(c.start);
    rig.door->visit.Caller.TimeLimit = c.limit;
    // Moves the clock without real waiting. The rig has already noted the start, so the whole step
    // counts as time spent.
    rig.machine->virtualClock()->Advance(c.seconds * Second);
    EXPECT_EQ(rig.door->limits.MinutesRemaining(), c.remaining) << c.what;
    EXPECT_EQ(rig.door->limits.MinutesPlayed(), c.played) << c.what;
  }
}

}  // namespace
}  // namespace door
