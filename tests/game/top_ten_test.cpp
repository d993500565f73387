// The top-ten table: entry lines, the review and its prompts, the entry and
// the two bulletins as bytes, bad table files, and nodes that share them.

#include "game/top_ten.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/ordinary_user.h"
#include "files/system_call_faults.h"
#include "game/top_ten_rig.h"
#include "pc/dos/dos.h"
#include "pc/testing/test_host_calls.h"

namespace door::testing {
namespace {

using testing_files::FdPath;
using testing_files::OrdinaryUser;
using testing_files::SystemCallFaults;

// The names in a directory, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to compare equal to a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Cuts the bytes at each CR LF and drops the two bytes; a CR or LF alone stays inside its line.
// For "a\r\nb\r\n" the cuts leave from at 3 and then at 6, the size, so the check after the loop
// passes. Empty input gives no lines and passes too.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", from)) {
    lines.push_back(bytes.substr(from, at - from));
    from = at + 2;
  }
  // A tail without CR LF is reported here but not added to the result; the check does not stop the
  // caller, which may then see one line fewer than the file seems to hold.
  EXPECT_EQ(from, bytes.size()) << "the last line is not ended by CR LF";
  return lines;
}

// The colour bulletin holds the table's lines, each wrapped in a random colour.
void ExpectColourCopyOf(const std::string& colour, const std::string& table) {
  const std::vector<std::string> wrapped = SplitLines(colour);
  const std::vector<std::string> plain = SplitLines(table);
  // Twelve is two heading lines and ten entries. A failed ASSERT leaves only this helper; the
  // calling test goes on after it.
  ASSERT_EQ(wrapped.size(), 12u);
  ASSERT_EQ(plain.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    // Guards the indexing below: the colour sequence takes 10 bytes (ESC, "[3", a digit, ";40;1m")
    // and the reset after the text 7, so even an empty table line comes out longer than this.
    ASSERT_GE(wrapped[i].size(), 16u);
    EXPECT_EQ(wrapped[i].substr(0, 3), "\x1b[3");
    // The digit is the ANSI foreground colour. 0 is left out because it would be black on the
    // black background that 40 sets.
    EXPECT_GE(wrapped[i][3], '1');
    EXPECT_LE(wrapped[i][3], '7');
    EXPECT_EQ(wrapped[i].substr(4, 6), ";40;1m");
    EXPECT_EQ(wrapped[i].substr(10), plain[i] + "\x1b[0;40m");
  }
}

// The expected lines share one layout: three columns of percentage, "% ", the name in capitals
// filled with dots on the left to 30 columns, two dots and the date, so 3 + 2 + 30 + 2 + 8 = 45.
// The name is cut at 25, which leaves at least five dots. Bytes above 127 pass unchanged, while
// control characters and 127 become question marks.
TEST(TopTenEntryLine, Format) {
  struct Case {
    uint8_t percentage;
    std::string name, expected;
  } cases[] = {
      {75, "John Doe", " 75% ......................JOHN DOE..12-22-26"},
      {100, "ab", "100% ............................AB..12-22-26"},
      {0, "x", "  0% .............................X..12-22-26"},
      {5, "Abcdefghij", "  5% ....................ABCDEFGHIJ..12-22-26"},
      // Cut to 25 characters, then five dots in front.
      {50, "abcdefghijklmnopqrstuvwxyz1234", " 50% .....ABCDEFGHIJKLMNOPQRSTUVWXY..12-22-26"},
      // Control characters would reach every later reader of the bulletin.
      {60,
       "Evil\x1b[2J\x07\x7f"
       "e",
       " 60% ...................EVIL?[2J??E..12-22-26"},
      {61, "\xe9l\xe8ve", " 61% .........................\xe9L\xe8VE..12-22-26"},
  };
  for (const Case& c : cases) {
    TopTenRig rig;
    rig.visit().Caller.UserName.Assign(c.name);
    // The date in the line comes from the machine's virtual clock, which the rig starts on 22
    // December 2026, so the expected text does not depend on the day the test runs.
    const Text line = rig.topTen().EntryLine(c.percentage);
    EXPECT_EQ(line.View(), c.expected) << c.name;
    EXPECT_EQ(line.Length(), 45u) << c.name;
  }
}

TEST(TopTenEntryLine, PercentageFromTheFirstThreeCharacters) {
  // The three characters are read as one number, and what is not a number counts as 0: "85% NAME"
  // gives "85%", which fails, so the leading blank matters. "$FF" is read as hexadecimal. The
  // result is kept in one byte, so 999 comes out as 999 - 3 * 256 = 231 and -1 as 255.
  struct Case {
    std::string line;
    uint8_t expected;
  } cases[] = {{" 85% NAME", 85}, {"85% NAME", 0}, {"100% X", 100}, {"  0% .", 0}, {"7", 7},
               {"", 0},           {"abc", 0},      {"$FF%", 255},   {" -1", 255},  {"999", 231}};
  for (const Case& c : cases) EXPECT_EQ(TopTen::PercentageOf(c.line), c.expected) << c.line;
}

TEST(TopTenReview, FirstVisitCreatesAnEmptyTableAndShowsDefaults) {
  TopTenRig rig;
  // The key is put on the virtual clock before the call, because ShowTopTen does not return until
  // the question is answered or its wait runs out.
  rig.KeyIn(2, 'n');
  rig.topTen().ShowTopTen(false, true);
  EXPECT_TRUE(rig.dir.Has("THKESTRV.TOP"));
  // The review creates the file with no bytes in it. The headings and the ten default lines on the
  // screen therefore come from the door and not from the file.
  EXPECT_EQ(rig.dir.Get("THKESTRV.TOP"), "");
  std::string expected = "\r\n" + Title + "\r\n" + Heading + "\r\n";
  for (int i = 0; i < 10; ++i) expected += Default + "\r\n";
  expected +=
      "\r\n  You must answer at least 20 questions to\r\n   be eligible to be a top ten "
      "winner!\r\n\r\n"
      "     Do you want ANSI/GRAPHICS? [y/n] \r\n";
  EXPECT_EQ(rig.Shown(), expected);
  // The key was typed as a small n; the visit state keeps it as a capital.
  EXPECT_EQ(rig.visit().LastKey, 'N');
  EXPECT_FALSE(rig.dir.Has("THKESTRV.LCK.$$T"));
  // A score must be greater than the lowest entry, not equal to it. The defaults stand at 0%, so 1
  // gets in and 0 does not.
  EXPECT_TRUE(rig.topTen().QualifiesForTopTen(1));
  EXPECT_FALSE(rig.topTen().QualifiesForTopTen(0));
}

TEST(TopTenReview, AnsiQuestion) {
  struct Case {
    const char* what;
    int key;  // -1: none
    bool ansiBefore, ansiAfter;
    pc::DateTime start;
    uint64_t minSeconds, maxSeconds;
  } cases[] = {
      {"y", 'y', false, true, {2026, 12, 22, 2, 12, 0, 0, 0}, 3, 4},
      {"Y", 'Y', false, true, {2026, 12, 22, 2, 12, 0, 0, 0}, 3, 4},
      {"n", 'n', false, false, {2026, 12, 22, 2, 12, 0, 0, 0}, 3, 4},
      {"n keeps ANSI from the drop file", 'n', true, true, {2026, 12, 22, 2, 12, 0, 0, 0}, 3, 4},
      {"Enter", '\r', false, false, {2026, 12, 22, 2, 12, 0, 0, 0}, 3, 4},
      {"other keys are not an answer", 'x', false, false, {2026, 12, 22, 2, 12, 0, 0, 0}, 45, 47},
      {"no key: 46 seconds", -1, false, false, {2026, 12, 22, 2, 12, 0, 0, 0}, 45, 47},
      {"no key across midnight", -1, false, false, {2026, 12, 22, 23, 59, 40, 0, 0}, 45, 47},
  };
  for (const Case& c : cases) {
    TopTenRig rig("THKESTRV", false, c.start);
    // Set beforehand as a drop file would leave it. The answer n must not switch it off; in these
    // cases the question can turn ANSI on but never off.
    rig.visit().AnsiEnabled = c.ansiBefore;
    rig.KeyIn(0.5, 'q');  // typed before the question: flushed, never an answer
    // Goes straight into the keyboard buffer before the question is asked. If the prompt did not
    // flush it, this y would turn ANSI on and end the wait at once, which both the ansiAfter and
    // the minSeconds checks would catch.
    rig.machine->crt().PushKey('y');
    if (c.key >= 0) rig.KeyIn(3, static_cast<uint8_t>(c.key));
    const uint64_t before = rig.clock().Micros();
    rig.topTen().ShowTopTen(false, true);
    // Whole seconds of virtual time, rounded down, so the 46-second wait costs the test no real
    // time. The bounds leave a second on either side. The case that starts at 23:59:40 passes
    // midnight after 20 seconds, where a wait measured by time of day alone would go wrong.
    const uint64_t waited = (rig.clock().Micros() - before) / TopTenRig::Second;
    EXPECT_EQ(rig.visit().AnsiEnabled, c.ansiAfter) << c.what;
    EXPECT_GE(waited, c.minSeconds) << c.what;
    EXPECT_LE(waited, c.maxSeconds) << c.what;
  }
}

TEST(TopTenReview, TableFileReadAsFarAsItGoes) {
  // Five entries more than the table holds; the review must stop after the tenth and leave the
  // rest in the file.
  const std::vector<std::string> fifteen =
      Entries({99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 88, 87, 86, 85});
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> shown;  // the ten entry lines
  } cases[] = {
      {"two heading lines only", TableBytes({}), std::vector<std::string>(10, Default)},
      {"three entries", TableBytes(Entries({90, 80, 70})), {}},
      {"fifteen entries", TableBytes(fifteen),
       std::vector<std::string>(fifteen.begin(), fifteen.begin() + 10)},
      {"headings of any text", "x\r\n\r\n" + Entries({50})[0] + "\r\n", {}},
      {"byte 26 ends it", TableBytes(Entries({90})) + "\x1a" + Entries({80})[0] + "\r\n", {}},
      {"lines of 10,000 bytes cut", TableBytes({" 42% " + std::string(9995, 'z')}), {}},
      {"LF alone inside a line", TableBytes({" 42% a\nb"}), {}},
      {"no line end at the end", Title + "\r\n" + Heading + "\r\n" + " 33% tail", {}},
  };
  cases[1].shown = Entries({90, 80, 70});
  // Filled up with default lines to ten, as the review does when the file has fewer entries. The
  // loop below does the same for the other cases.
  cases[1].shown.resize(10, Default);
  // The first two lines are skipped as headings whatever they say, even an empty one, so the third
  // line is the first entry.
  cases[3].shown = {Entries({50})[0]};
  // Byte 26 is the DOS end-of-file mark for text, so the 80% entry behind it must not show up.
  cases[4].shown = Entries({90});
  // A line is kept to 255 characters: the five of " 42% " and 250 of the 9,995 letters. The rest
  // of the line must be skipped, or it would turn up as the next entry.
  cases[5].shown = {" 42% " + std::string(250, 'z')};
  cases[6].shown = {" 42% a\nb"};
  cases[7].shown = {" 33% tail"};
  for (Case& c : cases) {
    c.shown.resize(10, Default);
    TopTenRig rig;
    rig.dir.Put("THKESTRV.TOP", c.bytes);
    rig.KeyIn(1, '\r');
    rig.topTen().ShowTopTen(false, true);
    for (std::size_t i = 0; i < 10; ++i) {
      // Looks at the table in memory and not at the screen, so that a cut line or one with an LF
      // inside can be compared exactly.
      EXPECT_EQ(rig.topTen().Table()[i].Line.View(), c.shown[i]) << c.what << " position " << i + 1;
      EXPECT_EQ(rig.topTen().Table()[i].Percentage, TopTen::PercentageOf(c.shown[i])) << c.what;
    }
    EXPECT_EQ(rig.dir.Get("THKESTRV.TOP"), c.bytes) << c.what << ": a review never writes";
  }
}

TEST(TopTenEntry, BothFilesAsBytes) {
  TopTenRig rig;
  rig.dir.Put("THKESTRV.TOP", TableBytes(Entries({90, 80, 75, 60, 50, 40, 30, 20, 10, 5})));
  rig.dir.Put("THKESTRV.$$T", "left half-written by a node that was killed");
  // 15 right of 20 is 75%, the same as an entry already in the table, so the place of a tie is
  // tested along with the bytes.
  rig.PlayGame(15, 5);
  const std::string newLine = " 75% ......................JOHN DOE..12-22-26";
  std::vector<std::string> expected = Entries({90, 80, 75, 60, 50, 40, 30, 20, 10});
  expected.insert(expected.begin() + 3, newLine);  // below the older 75, the old 10th gone
  const std::string table = rig.dir.Get("THKESTRV.TOP");
  EXPECT_EQ(table, TableBytes(expected));
  ExpectColourCopyOf(rig.dir.Get("THKESTRV.CLR"), table);
  // Neither temporary file may remain, although one of that name was already there before the
  // game: the leftover must not block the new table nor end up in it.
  EXPECT_FALSE(rig.dir.Has("THKESTRV.$$T"));
  EXPECT_FALSE(rig.dir.Has("THKESTRV.$$C"));

  // Congratulated, then the review from the new file and the Enter wait.
  const std::string& shown = rig.Shown();
  const std::size_t congrats =
      shown.find("CONGRATULATIONS... You have entered the TOP TEN WINNERS!\r\n");
  ASSERT_NE(congrats, std::string::npos);
  std::string review = "\r\n" + Title + "\r\n" + Heading + "\r\n";
  for (const std::string& e : expected) review += e + "\r\n";
  review += "\r\n     Press your ENTER key to continue \r\n";
  // Compared with the very end of the output, which shows that the review is the last thing
  // printed and that it has the new entry in it.
  EXPECT_EQ(shown.substr(shown.size() - review.size()), review);
  EXPECT_LT(congrats, shown.size() - review.size());
  // After the congratulation the review waits for Enter; the ANSI question belongs to the start of
  // the visit and must not come again.
  EXPECT_EQ(shown.find("ANSI/GRAPHICS", congrats), std::string::npos);
}

TEST(TopTenEntry, SortKeepsEqualsInOrder) {
  struct Case {
    std::vector<int> before;
    int16_t right, wrong;
    int position;  // 1-based, 0: not entered
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 19, 1},  // 5%: any score over the defaults
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 20, 0},  // 0% never enters
      {{90, 90, 90, 90, 90, 90, 90, 90, 90, 90}, 20, 0, 1},
      {{100, 100, 100, 100, 100, 100, 100, 100, 100, 50}, 20, 0, 10},
      {{90, 80, 70, 60, 50, 40, 30, 20, 10, 10}, 2, 18, 0},  // equal to the lowest: no entry
      {{90, 80, 70, 60, 50, 40, 30, 20, 10, 10}, 11, 9, 5},
      {{90, 80, 70, 60, 50, 40, 30, 20, 10, 10}, 32767, 1, 1},  // 99% of a huge count
  };
  // The scores are traced as percentages of the answers given. 11 of 20 is 55, which lands below
  // 60 at position 5. 2 of 20 is 10, equal to the lowest, so it stays out. With nine entries at
  // 100 a new 100 goes below them to position 10. 32767 right and 1 wrong add up to 32768, one
  // more than int16_t holds, and must still rank above 90.
  for (const Case& c : cases) {
    TopTenRig rig;
    const std::string before = TableBytes(Entries(c.before));
    rig.dir.Put("THKESTRV.TOP", before);
    rig.PlayGame(c.right, c.wrong);
    const std::vector<std::string> lines = SplitLines(rig.dir.Get("THKESTRV.TOP"));
    if (c.position == 0) {
      // A score that does not enter must leave the table as it was, byte for byte, and must not
      // start a colour copy. The closing review is still shown, with its wait for Enter.
      EXPECT_EQ(rig.dir.Get("THKESTRV.TOP"), before);
      EXPECT_FALSE(rig.dir.Has("THKESTRV.CLR"));
      EXPECT_EQ(rig.Shown().find("CONGRATULATIONS"), std::string::npos);
      EXPECT_NE(rig.Shown().rfind("Press your ENTER key to continue"), std::string::npos);
      continue;
    }
    ASSERT_EQ(lines.size(), 12u);
    // Two heading lines come first, so position 1 is lines[2] and position 10 is lines[11].
    EXPECT_NE(lines[1 + c.position].find("JOHN DOE"), std::string::npos)
        << c.right << "/" << c.wrong;
    // Starts above the highest possible percentage so that a first entry of 100 passes; from there
    // on no entry may be higher than the one before it.
    int last = 101;
    for (std::size_t i = 2; i < 12; ++i) {
      const int p = TopTen::PercentageOf(lines[i]);
      EXPECT_LE(p, last);
      last = p;
    }
  }
}

TEST(TopTenEntry, PathFromTheCommandLine) {
  TopTenRig rig("BULLETIN\\TRIVIA", true);
  std::filesystem::create_directories(rig.dir / "BULLETIN");
  rig.door->share.ShareAssign(rig.door->topTenFile, "BULLETIN\\TRIVIA.BBS");
  rig.PlayGame(20, 0);
  // The DOS path with its backslash must arrive in the host's subdirectory. No table was there
  // before, so the 100% entry stands directly below the headings.
  const std::string table = rig.dir.Get("BULLETIN/TRIVIA.BBS");
  EXPECT_EQ(SplitLines(table)[2], "100% ......................JOHN DOE..12-22-26");
  ExpectColourCopyOf(rig.dir.Get("BULLETIN/TRIVIA.CLR"), table);
  // With a path from the command line the table has the extension .BBS, and no second table under
  // the usual extension may appear beside it.
  EXPECT_FALSE(rig.dir.Has("BULLETIN/TRIVIA.TOP"));
  EXPECT_NE(rig.Shown().find("100% ......................JOHN DOE"), std::string::npos);
}

TEST(TopTenEntry, ColourCopyThatCannotBeMade) {
  TopTenRig rig;
  // A directory under the temporary name keeps the colour copy from being written. The table is
  // the part that counts: it must be saved with its ten entries, and the caller congratulated,
  // even though the copy fails.
  std::filesystem::create_directories(rig.dir / "THKESTRV.$$C");
  rig.PlayGame(10, 10);
  EXPECT_EQ(SplitLines(rig.dir.Get("THKESTRV.TOP")).size(), 12u);
  EXPECT_FALSE(rig.dir.Has("THKESTRV.CLR"));
  EXPECT_NE(rig.Shown().find("CONGRATULATIONS"), std::string::npos);
  EXPECT_NE(rig.Shown().rfind(" 50% ......................JOHN DOE"), std::string::npos);
}

// Tables that cannot be read or written: nothing shown or asked, the score
// not claimed, the operator told, and whatever was there left as it was.
TEST(TopTenEntry, TableThatCannotBeHad) {
  struct Case {
    const char* what;
    std::string base;
    void (*prepare)(const std::string& dir);
  } cases[] = {
      {"table file is a directory", "THKESTRV",
       [](const std::string& d) { std::filesystem::create_directories(d + "/THKESTRV.TOP"); }},
      {"table file is a link to a device", "THKESTRV",
       [](const std::string& d) {
         // Reading this device never comes to an end, so a door that read the table without
         // checking the kind of file would hang here.
         std::filesystem::create_symlink("/dev/zero", d + "/THKESTRV.TOP");
       }},
      {"table file is a FIFO", "THKESTRV",
       [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/THKESTRV.TOP").c_str(), 0600), 0); }},
      {"/P directory missing", "NOWHERE\\TRIVIA", [](const std::string&) {}},
      {"path over 64 characters", std::string(40, 'D') + "\\" + std::string(24, 'N'),
       [](const std::string& d) {
         // The directory does exist, so the length is what makes this case fail: 40 + 1 + 24 is 65
         // characters before the extension is added.
         std::filesystem::create_directories(d + "/" + std::string(40, 'D'));
       }},
  };
  for (const Case& c : cases) {
    TopTenRig rig(c.base);
    // Runs after the rig is built, because the obstacle goes into the scratch directory that the
    // rig creates.
    c.prepare(rig.dir.path());
    rig.Score(20, 0);
    // No key is scheduled: with no table to show there is no question either, so the call has to
    // come back without one.
    rig.topTen().ShowTopTen(false, true);
    EXPECT_EQ(rig.Shown(), "") << c.what;
    rig.topTen().EnterTopTen();
    // The whole output must equal the notice, which rules out a review, a congratulation or a
    // prompt around it. The score of 20 out of 20 would have entered a readable table that was not
    // already full of 100s.
    EXPECT_EQ(rig.Shown(), std::string(TopTen::UnwritableNotice) + "\r\n") << c.what;
  }
  TopTenRig rig;
  std::filesystem::create_directories(rig.dir / "THKESTRV.TOP");
  rig.PlayGame(20, 0);
  EXPECT_TRUE(std::filesystem::is_directory(rig.dir / "THKESTRV.TOP"));
  EXPECT_FALSE(rig.dir.Has("THKESTRV.$$T"));
  // A sysop who sent the table to /dev/null keeps it there, and is told.
  TopTenRig nowhere;
  // Renaming a new file onto this name would replace the link with a regular file, so the link
  // itself is checked after the game.
  std::filesystem::create_symlink("/dev/null", nowhere.dir / "THKESTRV.TOP");
  nowhere.PlayGame(20, 0);
  EXPECT_EQ(std::filesystem::read_symlink(nowhere.dir / "THKESTRV.TOP"), "/dev/null");
  // The list in which the test host keeps what the operator was told.
  const std::vector<std::string>& told = nowhere.machine->testHost()->troubles;
  ASSERT_FALSE(told.empty());
  EXPECT_NE(told[0].find("not a regular file"), std::string::npos) << told[0];
}

// A display directory the sysop protected, its two files left writable: the
// score is saved in place, and nothing is made beside them. With the table
// file read-only as well, nothing can be saved and nothing changes.
TEST(TopTenEntry, ReadOnlyDirectory) {
  // Permission bits do not hold root back, so the modes set below mean something only for an
  // ordinary user. Declared before the rig, it is also destroyed after it.
  OrdinaryUser user;
  ASSERT_TRUE(user.Ok());
  for (bool tableReadOnly : {false, true}) {
    SCOPED_TRACE(tableReadOnly ? "table read-only too" : "files writable");
    TopTenRig rig;
    const std::string table = TableBytes(Entries({90, 80, 70}));
    rig.dir.Put("THKESTRV.TOP", table);
    rig.dir.Put("THKESTRV.CLR", "old colour copy\r\n");
    if (tableReadOnly) {
      ASSERT_EQ(::chmod((rig.dir / "THKESTRV.TOP").c_str(), 0444), 0);
    }
    // Done last, since from here on no file can be created, renamed or removed in the directory.
    // Files already there can still be opened for writing if their own mode allows it.
    ASSERT_EQ(::chmod(rig.dir.path().c_str(), 0555), 0);
    rig.PlayGame(20, 0);
    const std::vector<std::string> listed = Listing(rig.dir.path());
    // Exactly the two old names: no lock file and no temporary file could be added, so the save
    // had to go into the existing files.
    EXPECT_EQ(listed, (std::vector<std::string>{"THKESTRV.CLR", "THKESTRV.TOP"}));
    if (tableReadOnly) {
      EXPECT_EQ(rig.dir.Get("THKESTRV.TOP"), table);
      EXPECT_NE(rig.Shown().find(TopTen::UnwritableNotice), std::string::npos);
      EXPECT_EQ(rig.Shown().find("CONGRATULATIONS"), std::string::npos);
      EXPECT_NE(rig.Shown().rfind(" 70% "), std::string::npos);  // the old table still shown
      continue;
    }
    const std::string written = rig.dir.Get("THKESTRV.TOP");
    EXPECT_EQ(SplitLines(written)[2].substr(0, 5), "100% ");
    ExpectColourCopyOf(rig.dir.Get("THKESTRV.CLR"), written);
    EXPECT_NE(rig.Shown().find("CONGRATULATIONS"), std::string::npos);
  }
}

// A file the sysop made read-only cannot be created over, so it stays as it is.
TEST(TopTenEntry, ReadOnlyFiles) {
  OrdinaryUser user;
  ASSERT_TRUE(user.Ok());
  const std::string table = TableBytes(Entries({90, 80, 70}));
  const std::string colour = "the sysop's own colour bulletin\r\n";
  for (const char* readOnly : {"THKESTRV.CLR", "THKESTRV.TOP"}) {
    TopTenRig rig;
    rig.dir.Put("THKESTRV.TOP", table);
    rig.dir.Put("THKESTRV.CLR", colour);
    // The directory stays writable, so a rename could still replace the protected file. The test
    // asks for more than the system enforces: the door has to respect the mode of the file itself.
    ASSERT_EQ(::chmod((rig.dir / readOnly).c_str(), 0444), 0);
    rig.PlayGame(20, 0);
    // Holds in both rounds for different reasons: in the first the colour file is protected, in
    // the second the table was not saved, so there is nothing new to copy.
    EXPECT_EQ(rig.dir.Get("THKESTRV.CLR"), colour) << readOnly;
    EXPECT_FALSE(rig.dir.Has("THKESTRV.$$T")) << readOnly;
    EXPECT_FALSE(rig.dir.Has("THKESTRV.$$C")) << readOnly;
    // A protected colour copy does not hold back the table, which is saved and congratulated as
    // usual. A protected table stops the whole entry.
    if (std::string(readOnly) == "THKESTRV.CLR") {
      EXPECT_NE(rig.dir.Get("THKESTRV.TOP").find("100% ......................JOHN DOE"),
                std::string::npos);
      EXPECT_NE(rig.Shown().find("CONGRATULATIONS"), std::string::npos);
    } else {
      EXPECT_EQ(rig.dir.Get("THKESTRV.TOP"), table);
      EXPECT_NE(rig.Shown().find(TopTen::UnwritableNotice), std::string::npos);
      EXPECT_EQ(rig.Shown().find("CONGRATULATIONS"), std::string::npos);
    }
  }
}

// A bulletin the BBS shows from elsewhere, by a hard link or a symbolic link:
// every name shows the new table, and a link stays a link.
TEST(TopTenEntry, EveryNameOfABulletinShowsTheNewTable) {
  TopTenRig rig;
  rig.dir.Put("THKESTRV.TOP", TableBytes(Entries({90, 80, 70})));
  rig.dir.Put("shown/colour.ans", "old colour copy\r\n");
  // Both names now lead to the same file. Renaming a new file over one of them would leave the old
  // table under the other, so the new bytes have to be written into the file itself.
  ASSERT_EQ(::link((rig.dir / "THKESTRV.TOP").c_str(), (rig.dir / "shown/top.txt").c_str()), 0);
  // The target is relative to the directory of the link. The colour copy must be written through
  // the link to that file, without putting a regular file in the link's place.
  ASSERT_EQ(::symlink("shown/colour.ans", (rig.dir / "THKESTRV.CLR").c_str()), 0);
  rig.PlayGame(20, 0);
  const std::string written = rig.dir.Get("THKESTRV.TOP");
  EXPECT_EQ(SplitLines(written)[2].substr(0, 5), "100% ");
  EXPECT_EQ(rig.dir.Get("shown/top.txt"), written);
  EXPECT_TRUE(std::filesystem::is_symlink(rig.dir / "THKESTRV.CLR"));
  ExpectColourCopyOf(rig.dir.Get("shown/colour.ans"), written);
  EXPECT_FALSE(rig.dir.Has("THKESTRV.$$T"));
  EXPECT_FALSE(rig.dir.Has("THKESTRV.$$C"));
}

// The sysop's protection of a bulletin, and its owner and group where the
// door may set them (as root here), stay with it when it is replaced.
TEST(TopTenEntry, ReplacedFilesKeepTheirModeAndOwner) {
  TopTenRig rig;
  rig.dir.Put("THKESTRV.TOP", TableBytes(Entries({90, 80, 70})));
  rig.dir.Put("THKESTRV.CLR", "old colour copy\r\n");
  // Giving a file to another user takes root, so the owner and group are checked just when the
  // test runs as root; the mode is checked either way.
  const bool root = ::geteuid() == 0;
  for (const char* name : {"THKESTRV.TOP", "THKESTRV.CLR"}) {
    ASSERT_EQ(::chmod((rig.dir / name).c_str(), 0640), 0);
    if (root) {
      ASSERT_EQ(::chown((rig.dir / name).c_str(), 65534, 65534), 0);
    }
  }
  rig.PlayGame(20, 0);
  for (const char* name : {"THKESTRV.TOP", "THKESTRV.CLR"}) {
    struct stat st {};
    ASSERT_EQ(::stat((rig.dir / name).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u) << name;
      EXPECT_EQ(st.st_gid, 65534u) << name;
    }
  }
  EXPECT_EQ(SplitLines(rig.dir.Get("THKESTRV.TOP"))[2].substr(0, 5), "100% ");
}

// A replaced file survives a power cut: its data reach the disk before the
// rename, and the directory's new entry after it.
TEST(TopTenEntry, ReplacedFileReachesTheDiskBeforeAndAfterItsRename) {
  // The replacement calls below capture nothing, so they reach the list of this test through a
  // static pointer.
  static std::vector<std::string>* calls;
  std::vector<std::string> seen;
  calls = &seen;
  TopTenRig rig;
  // Declared after the rig and so destroyed before it; the rig is taken down with the hooks
  // already out of scope.
  SystemCallFaults faults;
  faults.table().fsync = [](int fd) {
    calls->push_back("sync " + FdPath(fd));
    return ::fsync(fd);
  };
  faults.table().renameat = [](int fromDir, const char* from, int toDir, const char* to) {
    calls->push_back("rename " + std::string(from));
    return ::renameat(fromDir, from, toDir, to);
  };
  rig.PlayGame(20, 0);
  // Resolved to the real path, so that a symbolic link on the way to the scratch directory does
  // not make the names differ.
  const std::string dir = std::filesystem::canonical(rig.dir.path()).string();
  // The table is finished, with its directory entry on disk, before the colour copy begins. In
  // each half a rename before the first sync could leave a name pointing at lost data, and without
  // the second sync the rename itself could be lost. The exact comparison also rules out further
  // syncs and renames.
  const std::vector<std::string> expected = {
      "sync " + dir + "/THKESTRV.$$T", "rename THKESTRV.$$T", "sync " + dir,
      "sync " + dir + "/THKESTRV.$$C", "rename THKESTRV.$$C", "sync " + dir};
  EXPECT_EQ(seen, expected);
}

// A full disk while the table is written: the old table stays whole, the
// sysop learns why, no temporary file is left, and the visit goes on.
TEST(TopTenEntry, FullDiskKeepsTheOldTable) {
  static int tableFd;
  tableFd = -1;
  TopTenRig rig;
  const std::string table = TableBytes(Entries({90, 80, 70}));
  rig.dir.Put("THKESTRV.TOP", table);
  SystemCallFaults faults;
  faults.table().openat = [](int dir, const char* name, int flags, mode_t mode) {
    const int fd = ::openat(dir, name, flags, mode);
    // Remembers which descriptor belongs to the temporary table, so that the write hook can fail
    // that file and let writes to others through.
    if (std::string_view(name) == "THKESTRV.$$T") tableFd = fd;
    return fd;
  };
  // What a disk with room for a few bytes does: a short write, then ENOSPC.
  faults.table().write = [](int fd, const void* buffer, size_t count) -> ssize_t {
    if (fd != tableFd) return ::write(fd, buffer, count);
    static bool first = true;
    // A short write is not an error: the caller must notice the smaller count and come back with
    // the rest, and it is that next write which gets ENOSPC. Code that ignored the count would
    // take a half-written table for a whole one.
    if (std::exchange(first, false)) return ::write(fd, buffer, count / 2);
    errno = ENOSPC;
    return -1;
  };
  rig.PlayGame(20, 0);
  EXPECT_EQ(rig.dir.Get("THKESTRV.TOP"), table);
  EXPECT_FALSE(rig.dir.Has("THKESTRV.$$T"));
  EXPECT_NE(rig.Shown().find(TopTen::UnwritableNotice), std::string::npos);
  EXPECT_EQ(rig.Shown().find("CONGRATULATIONS"), std::string::npos);
  EXPECT_NE(rig.Shown().rfind(" 70% "), std::string::npos);  // the review goes on
  const std::vector<std::string>& told = rig.machine->testHost()->troubles;
  // One failure gives one message; the colour copy that was not made is not reported separately.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("THKESTRV.$$T: No space left on device"), std::string::npos) << told[0];
}

// A table no score can reach: the sysop is told why at the start of the
// visit, which plays on, and again when the score is not saved, each time
// with the host's own error.
TEST(TopTenEntry, AnUnwritableTableIsToldAtTheStartAndTheEnd) {
  struct Case {
    const char* what;
    bool tableThere;
    void (*prepare)(const std::string& dir, SystemCallFaults& faults);
    const char* cause;
  } cases[] = {
      {"directory the door cannot write", false,
       [](const std::string& d, SystemCallFaults&) { ASSERT_EQ(::chmod(d.c_str(), 0555), 0); },
       "THKESTRV.LCK: Permission denied"},
      {"read-only file system", true,
       [](const std::string&, SystemCallFaults& faults) {
         faults.table().open = [](const char* path, int flags, mode_t mode) {
           // Opening for reading alone passes, as on a real read-only file system, so the review
           // can still show the table. Opens that write or create are refused.
           if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) == 0) return ::open(path, flags, mode);
           errno = EROFS;
           return -1;
         };
         faults.table().openat = [](int, const char*, int, mode_t) {
           errno = EROFS;
           return -1;
         };
       },
       "THKESTRV.TOP: Read-only file system"},
  };
  OrdinaryUser user;
  ASSERT_TRUE(user.Ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TopTenRig rig;
    // The table has to be in place before prepare runs, because afterwards the directory or the
    // hooks may refuse to create it.
    if (c.tableThere) rig.dir.Put("THKESTRV.TOP", TableBytes(Entries({90, 80, 70})));
    SystemCallFaults faults;
    c.prepare(rig.dir.path(), faults);
    // A reference to the host's own list, so messages added later in the visit show up here
    // without fetching it again.
    const std::vector<std::string>& told = rig.machine->testHost()->troubles;
    rig.KeyIn(1, 'N');
    rig.topTen().ShowTopTen(false, true);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(" cannot be written, so no score of this visit can be saved"),
              std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find(c.cause), std::string::npos) << told[0];
    rig.Score(20, 0);
    rig.KeyIn(1, '\r');
    rig.topTen().EnterTopTen();
    EXPECT_NE(rig.Shown().find(TopTen::UnwritableNotice), std::string::npos);
    // The second message comes from the end of the visit and must name the cause again, so that
    // each of the two can be understood without the other.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[1].find("the score could not be saved"), std::string::npos) << told[1];
    EXPECT_NE(told[1].find(c.cause), std::string::npos) << told[1];
  }
}

TEST(TopTenNodes, EntriesOfOtherNodesAreKept) {
  // Owns the directory the other two work in. Being declared first it is destroyed last, so the
  // directory outlives them.
  TopTenRig first;
  const std::string* shared = &first.dir.path();
  TopTenRig second("THKESTRV", false, {2026, 12, 22, 2, 12, 0, 0, 0}, shared);
  TopTenRig third("THKESTRV", false, {2026, 12, 22, 2, 12, 0, 0, 0}, shared);
  second.visit().Caller.UserName.Assign("Second Node");
  third.visit().Caller.UserName.Assign("Third Node");
  // All three review the same table, with two poor entries at its end.
  first.dir.Put("THKESTRV.TOP", TableBytes(Entries({90, 90, 90, 90, 90, 90, 90, 90, 10, 10})));
  // Each node reads the table before any of them saves, so all three hold the two 10% entries in
  // memory while the file changes under them.
  for (TopTenRig* rig : {&first, &second, &third}) {
    rig->KeyIn(1, 'n');
    rig->topTen().ShowTopTen(false, true);
  }
  // Out of 20 answers each right one is worth 5%, so 10, 8 and 6 right give 50, 40 and 30.
  const auto finish = [](TopTenRig& rig, int16_t right) {
    rig.Score(right, static_cast<int16_t>(20 - right));
    rig.KeyIn(1, '\r');
    rig.topTen().EnterTopTen();
  };
  // After this the table ends in 50 and 10, and after the second node in 50 and 40. The third
  // node's 30 beats the table it reviewed but not the one on disk, so the entry has to be judged
  // against the file as it is at the time of saving.
  finish(first, 10);  // 50
  finish(second, 8);  // 40: its review still had the two 10s
  finish(third, 6);   // 30: beats only entries that are gone
  const std::vector<std::string> lines = SplitLines(first.dir.Get("THKESTRV.TOP"));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[10], " 50% ......................JOHN DOE..12-22-26");
  EXPECT_EQ(lines[11], " 40% ...................SECOND NODE..12-22-26");
  EXPECT_NE(second.Shown().find("CONGRATULATIONS"), std::string::npos);
  EXPECT_EQ(third.Shown().find("CONGRATULATIONS"), std::string::npos);
  // The closing review reads the file again: the third node sees the entry that the second one
  // made in the meantime.
  EXPECT_NE(third.Shown().rfind(" 40% ...................SECOND NODE"), std::string::npos);
}

TEST(TopTenNodes, BusyTableIsNotClaimed) {
  TopTenRig rig;
  const std::string table = TableBytes(Entries({90, 80, 70}));
  rig.dir.Put("THKESTRV.TOP", table);
  // Another node holds the lock and never lets go.
  rig.dir.Put("THKESTRV.LCK", "");
  pc::Dos& dos = rig.machine->dos();
  int16_t other = -1;
  // Opened so that others may open the file as well; what stands in their way is the lock on its
  // first byte, not the open.
  ASSERT_EQ(dos.Open("THKESTRV.LCK", pc::OpenMode::ReadWrite | pc::OpenMode::DenyNone, other), 0);
  ASSERT_EQ(dos.Lock(other, 0, 1, 0), 0);
  const uint64_t before = rig.clock().Micros();
  rig.PlayGame(20, 0);
  const uint64_t waited = rig.clock().Micros() - before;
  // Both times are virtual and cover the whole game, including the wait for the caller's keys, so
  // only the lower bound says something about the lock.
  EXPECT_GE(waited, uint64_t{TopTen::LockWaitMs} * 1000);
  EXPECT_EQ(rig.dir.Get("THKESTRV.TOP"), table);
  EXPECT_NE(rig.Shown().find(std::string(TopTen::BusyNotice) + "\r\n"), std::string::npos);
  EXPECT_EQ(rig.Shown().find("CONGRATULATIONS"), std::string::npos);
  // A node at work on the table is no reason to tell the sysop it cannot be
  // written; only that this score waited for it in vain.
  for (const std::string& told : rig.machine->testHost()->troubles)
    EXPECT_EQ(told.find("cannot be written"), std::string::npos) << told;
  // Closing the handle gives up its lock.
  dos.Close(other);
  // Once it is free again the next entry goes in.
  rig.KeyIn(1, '\r');
  // The score of 20 right is still in the visit state, so the same entry can be tried again
  // without playing another game.
  rig.topTen().EnterTopTen();
  EXPECT_NE(rig.dir.Get("THKESTRV.TOP").find("100% ......................JOHN DOE"),
            std::string::npos);
}

}  // namespace
}  // namespace door::testing
