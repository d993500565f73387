// The switches of the command line and the file names that follow.

#include "visit/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/visit_state.h"
#include "pc/chips/clock.h"
#include "pc/dos/dos.h"

namespace door {
namespace {

struct CommandLineCase {
  std::vector<std::string> args;
  bool localMode;
  int16_t answerSeconds;
  std::string topTenBase;
  std::string topTenExt;
  bool pathGiven;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, SetsVisitValues) {
  const CommandLineCase& c = GetParam();
  pc::VirtualClock clock;
  pc::Dos::Settings settings;
  settings.args = c.args;
  pc::Dos dos(clock, nullptr, settings);
  VisitState visit;
  ScanCommandLine(visit, dos);
  CompleteFileNames(visit);
  EXPECT_EQ(visit.LocalMode, c.localMode);
  EXPECT_EQ(visit.AnswerSeconds, c.answerSeconds);
  EXPECT_EQ(visit.TopTenBase.View(), c.topTenBase);
  EXPECT_EQ(visit.TopTenExt.View(), c.topTenExt);
  EXPECT_EQ(visit.TopTenPathGiven, c.pathGiven);
  EXPECT_EQ(visit.TopTenTitle, ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<");
  EXPECT_EQ(visit.UsageLine, "THKESTRV /L /P C:\\TH\\DISPLAY\\DORBUL1");
}

INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLine,
    ::testing::Values(
        CommandLineCase{{}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/L"}, true, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/l"}, true, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"local"}, true, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"NONLOCAL"}, true, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/D15"}, false, 15, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/D"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/DX"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/D0"}, false, 0, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/d-5"}, false, -5, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/D65546"}, false, 10, "THKESTRV", ".TOP", false},  // low 16 bits
        CommandLineCase{{"X/D15"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/P", "C:\\TH\\DISPLAY\\DORBUL1"},
                        false,
                        10,
                        "C:\\TH\\DISPLAY\\DORBUL1",
                        ".BBS",
                        true},
        CommandLineCase{{"/p", "c:\\bul\\news.txt"}, false, 10, "C:\\BUL\\NEWS", ".BBS", true},
        CommandLineCase{
            {"/P", "C:\\BUL\\TOPTENLIST"}, false, 10, "C:\\BUL\\TOPTENLI", ".BBS", true},
        CommandLineCase{{"/P", "C:\\LOCAL\\BUL"}, true, 10, "C:\\LOCAL\\BUL", ".BBS", true},
        CommandLineCase{{"/P", "."}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/P"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/P", ""}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{"/P/D5"}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{{std::string(10000, 'x')}, false, 10, "THKESTRV", ".TOP", false},
        CommandLineCase{
            {"/P", std::string(300, 'A')}, false, 10, std::string(8, 'A'), ".BBS", true}));

}  // namespace
}  // namespace door
