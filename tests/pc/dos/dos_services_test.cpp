/*
 * Checks the services of Dos that touch no files: the exit procedures run by Halt, path splitting,
 * time and date, the command line, interrupt vectors and random numbers. Where a Dos is needed,
 * the test builds its own on a virtual clock. The exit procedures are plain functions, so they
 * share their state through a ChainLog passed as the context pointer.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "pc/dos/dos.h"

namespace pc {
namespace {

Dos::Settings WithArgs(std::vector<std::string> args) {
  Dos::Settings s;
  s.args = std::move(args);
  return s;
}

struct ChainLog {
  Dos* dos = nullptr;
  std::vector<std::string> calls;
  ExitProcedure next;   // what the first procedure installs
  int haltInside = -1;  // >= 0: the second procedure calls Halt with it
};

// Installs its successor while it is itself running, so Halt has to look for a procedure again
// after this one returns.
void First(void* c) {
  auto* log = static_cast<ChainLog*>(c);
  log->calls.push_back("first");
  log->dos->SetExitProc(log->next);
}

void Second(void* c) {
  auto* log = static_cast<ChainLog*>(c);
  log->calls.push_back("second");
  if (log->haltInside >= 0) log->dos->Halt(log->haltInside);
}

TEST(DosProgramEnd, HaltRunsTheChainOnceThenEnds) {
  for (int haltInside : {-1, 3}) {
    SCOPED_TRACE(haltInside);
    VirtualClock clock;
    Dos dos(clock, nullptr, {});
    ChainLog log{&dos, {}, ExitProcedure{Second, nullptr}, haltInside};
    // The context can only be filled in once log exists; Second writes its call through it.
    log.next.context = &log;
    dos.SetExitProc({First, &log});
    int code = -1;
    try {
      dos.Halt(7);
    } catch (const ProgramEnd& end) {
      code = end.code;
    }
    // A procedure may install another; Halt inside one only changes the code.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first", "second"}));
    // Halt(7) ends with 7 when haltInside is -1, and with 3 when Second halts with 3.
    EXPECT_EQ(code, haltInside >= 0 ? haltInside : 7);
    EXPECT_FALSE(dos.GetExitProc());
    // The chain is used up by now, so a second Halt throws without calling either procedure again.
    EXPECT_THROW(dos.Halt(0), ProgramEnd);
    EXPECT_EQ(log.calls.size(), 2u);
  }
}

TEST(DosServices, FSplitCutsEachPart) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  // 3 + 70 + 1 makes 74 characters, and the directory part keeps 67. The table holds pointers into
  // both strings, so they must outlive it.
  const std::string longDir = "C:\\" + std::string(70, 'D') + "\\";
  const std::string longDirCut = longDir.substr(0, 67);
  const Case cases[] = {
      {"C:\\TH\\DISPLAY\\DORBUL1", "C:\\TH\\DISPLAY\\", "DORBUL1", ""},
      {"A:FILE.TXT", "A:", "FILE", ".TXT"},
      {"THKESTRV.TOP", "", "THKESTRV", ".TOP"},
      {"LONGFILENAME.EXT", "", "LONGFILE", ".EXT"},
      {"X.Y.Z", "", "X", ".Y.Z"},
      {"DIR\\", "DIR\\", "", ""},
      {"/VAR/LIB/BBS/TRIVIA", "/VAR/LIB/BBS/", "TRIVIA", ""},
      {"C:\\TH/DISPLAY\\DORBUL1.X", "C:\\TH/DISPLAY\\", "DORBUL1", ".X"},
      {longDir.c_str(), longDirCut.c_str(), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The directory ends at the last slash, backslash or colon, the extension starts at the first
    // dot after it, and the name is cut to 8 characters.
    SplitPath s = FSplit(c.path);
    EXPECT_EQ(s.dir, c.dir);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.ext, c.ext);
  }
}

TEST(DosServices, ClockCommandLineVersionAndVectors) {
  VirtualClock clock(DateTime{2026, 12, 22, 2, 23, 59, 58, 0});
  Dos::Settings s = WithArgs({"/L", "/P", "C:\\TH\\BULL"});
  s.majorVersion = 2;
  Dos dos(clock, nullptr, s);
  uint8_t h, m, sec, hs, month, day, dow;
  uint16_t year;
  dos.GetTime(h, m, sec, hs);
  EXPECT_EQ((std::vector<int>{h, m, sec}), (std::vector<int>{23, 59, 58}));
  // Three seconds after 23:59:58 is 00:00:01, so the date has to move on too.
  clock.Advance(3'000'000);  // past midnight
  dos.GetTime(h, m, sec, hs);
  dos.GetDate(year, month, day, dow);
  EXPECT_EQ((std::vector<int>{h, m, sec, year, month, day}),
            (std::vector<int>{0, 0, 1, 2026, 12, 23}));

  EXPECT_EQ(dos.ParamCount(), 3);
  EXPECT_EQ(dos.ParamStr(3), "C:\\TH\\BULL");
  // Arguments count from 1; 0 and numbers past the last give an empty string.
  EXPECT_EQ(dos.ParamStr(0), "");
  EXPECT_EQ(dos.ParamStr(4), "");
  EXPECT_EQ(dos.MajorVersion(), 2);

  int marker = 0;
  InterruptVector v{[](void*) {}, &marker};
  dos.SetIntVec(0x0C, v);
  EXPECT_EQ(dos.GetIntVec(0x0C), v);
  EXPECT_EQ(dos.GetIntVec(0x0B), InterruptVector{});
}

TEST(DosServices, RandomCoversItsRangeOnly) {
  VirtualClock clock;
  Dos dos(clock, nullptr, {});
  dos.Randomize();
  // An empty range gives 0 instead of dividing by zero.
  EXPECT_EQ(dos.Random(0), 0u);
  EXPECT_EQ(dos.Random(1), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 600; ++i) {
    uint32_t r = dos.Random(6);
    ASSERT_LT(r, 6u);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 6u);
  // Counts near a third each for n = 3 * 2^30, where a plain modulo of 32 bits would favour the
  // bottom.
  int low = 0;
  // A third of 3000 draws is 1000. A plain modulo would map two of the four quarters of the 32-bit
  // range onto the bottom third and give about 1500, far outside the 150 allowed.
  for (int i = 0; i < 3000; ++i) low += dos.Random(3u << 30) < (1u << 30);
  EXPECT_NEAR(low, 1000, 150);
}

}  // namespace
}  // namespace pc
