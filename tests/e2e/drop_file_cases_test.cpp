// How the built door reads the host's drop file: which visits stay local,
// which are refused, and that the caller's line hears nothing of either.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/remote_rig.h"

namespace e2e {
namespace {

enum class Drop { Full, FirstFourLines, LfOnly, Directory };

struct DropCase {
  const char* name;
  Drop drop;
  int rateLine;  // line 5
  int portLine;  // line 6
  bool localSwitch;
  int code;
  std::vector<const char*> localScreen;  // in this order
  std::vector<const char*> notOnLocalScreen;
};

class DropFileCases : public ::testing::TestWithParam<DropCase> {};

// Every local visit here gets two minutes from the time-limit table, so it
// ends with the time-allowance farewell once the ANSI question is answered.
TEST_P(DropFileCases, DecidesTheVisitBeforeTheLineIsUsed) {
  const DropCase& c = GetParam();
  RemoteVisit::Setup setup;
  setup.lineSuffix = ",raw";  // so that "nothing sent" means no byte at all
  setup.dropFile = false;
  setup.terminal = true;
  setup.args = {"/D0"};
  if (c.localSwitch) setup.args.emplace_back("/L");
  setup.drop.Set(5, std::to_string(c.rateLine)).Set(6, std::to_string(c.portLine));
  RemoteVisit visit(setup);
  const ScratchDir& dir = visit.Dir();
  switch (c.drop) {
    case Drop::Full:
      dir.Write("THDOORS.DAT", setup.drop.Bytes());
      break;
    case Drop::FirstFourLines:
      dir.Write("THDOORS.DAT", setup.drop.Bytes().substr(0, 30));
      break;
    case Drop::LfOnly:
      dir.Write("THDOORS.DAT", setup.drop.Bytes("\n"));
      break;
    case Drop::Directory:
      std::filesystem::create_directory(dir.File("THDOORS.DAT"));
      break;
  }
  dir.Write("THKESTRV.LMT", "0,2\r\n10,2\r\n50,2\r\n");
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  // A local visit asks its ANSI question on the local keyboard.
  std::optional<int> code;
  for (auto end = SteadyClock::now() + Patience; !code && SteadyClock::now() < end;) {
    visit.Door().Type("n");
    code = visit.Door().Wait(Millis(100));
  }
  if (!code) visit.Door().Kill();
  EXPECT_EQ(code, c.code);
  visit.Caller().Pump(Millis(0));
  EXPECT_EQ(visit.Caller().Raw(), "");
  visit.Door().DrainTerminal();
  std::string screen = visit.Door().TerminalOutput();
  std::size_t at = 0;
  for (const char* text : c.localScreen) {
    at = screen.find(text, at);
    ASSERT_NE(at, std::string::npos) << "missing: " << text << "\n" << screen;
  }
  for (const char* text : c.notOnLocalScreen)
    EXPECT_EQ(screen.find(text), std::string::npos) << text;
}

const std::vector<const char*> LocalFarewell = {"You have used all your allotted time!", ThankYou};
const std::vector<const char*> NoRemoteTraces = {"UART detected", "Returning to TARNHOLT"};

INSTANTIATE_TEST_SUITE_P(
    Table, DropFileCases,
    ::testing::Values(
        // A file that ends before line 5 gives rate 0: local.
        DropCase{"ShortFile", Drop::FirstFourLines, 2400, 1, false, 0, LocalFarewell,
                 NoRemoteTraces},
        DropCase{"RateZero", Drop::Full, 0, 1, false, 0, LocalFarewell, NoRemoteTraces},
        // LF alone ends no line: one long line 1, then nothing, so rate 0.
        DropCase{"LfOnlyLines", Drop::LfOnly, 2400, 1, false, 0, LocalFarewell, NoRemoteTraces},
        DropCase{"DirectoryWithLocalSwitch", Drop::Directory, 2400, 1, true, 0, LocalFarewell,
                 NoRemoteTraces},
        // Found, but no file: told on standard error, not as a file not found.
        DropCase{"DirectoryWithoutLocalSwitch",
                 Drop::Directory,
                 2400,
                 1,
                 false,
                 1,
                 {},
                 {"THDOORS.DAT not found!", "KESTRANE'S HOLLOW TRIVIA"}},
        DropCase{"PortWithoutUart",
                 Drop::Full,
                 2400,
                 9,
                 false,
                 1,
                 {"Serial port 9 named in THDOORS.DAT"},
                 {"KESTRANE'S HOLLOW TRIVIA"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A drop file present overrides /L: the visit is remote.
TEST(DropFile, PresentFileOverridesTheLocalSwitch) {
  RemoteVisit::Setup setup;
  setup.args = {"/L"};
  setup.drop.Set(14, "2");
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  EXPECT_EQ(visit.Finish(), 0);
  EXPECT_NE(visit.Caller().Data().find(StandBy), std::string::npos);
}

}  // namespace
}  // namespace e2e
