// Whole visits on the test machine: how each one ends, with its farewell
// lines and exit code.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/bbs_name.h"
#include "files/system_call_faults.h"
#include "host/system_calls.h"
#include "pc/host/host_calls.h"
#include "pc/testing/test_host_calls.h"
#include "visit/visit_rig.h"

namespace door::testing {
namespace {

using testing_files::SystemCallFaults;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each call of the table fails once with EINTR, as a signal would make it,
// and goes through when made again (by the thread that made it: the
// machine's loops call through the table too). A close is interrupted after
// it has closed, as on this host.
template <auto Entry, typename... Args>
auto InterruptedOnce(Args... args) {
  thread_local bool interrupt = true;
  interrupt = !interrupt;
  if (!interrupt) {
    errno = EINTR;
    return static_cast<decltype((host::HostSystemCalls().*Entry)(args...))>(-1);
  }
  return (host::HostSystemCalls().*Entry)(args...);
}

void InterruptEveryCallOnce(host::SystemCalls& t) {
  using S = host::SystemCalls;
  t.open = InterruptedOnce<&S::open, const char*, int, mode_t>;
  t.close = [](int fd) {
    ::close(fd);
    errno = EINTR;
    return -1;
  };
  t.read = InterruptedOnce<&S::read, int, void*, size_t>;
  t.write = InterruptedOnce<&S::write, int, const void*, size_t>;
  t.lseek = InterruptedOnce<&S::lseek, int, off_t, int>;
  t.fstat = InterruptedOnce<&S::fstat, int, struct stat*>;
  t.fstatat = InterruptedOnce<&S::fstatat, int, const char*, struct stat*, int>;
  t.ftruncate = InterruptedOnce<&S::ftruncate, int, off_t>;
  t.fsync = InterruptedOnce<&S::fsync, int>;
  t.fchmod = InterruptedOnce<&S::fchmod, int, mode_t>;
  t.fchown = InterruptedOnce<&S::fchown, int, uid_t, gid_t>;
  t.rename = InterruptedOnce<&S::rename, const char*, const char*>;
  t.unlink = InterruptedOnce<&S::unlink, const char*>;
  t.fcntl = InterruptedOnce<&S::fcntl, int, int, struct flock*>;
  t.getdents = InterruptedOnce<&S::getdents, int, void*, size_t>;
  t.openat = InterruptedOnce<&S::openat, int, const char*, int, mode_t>;
  t.unlinkat = InterruptedOnce<&S::unlinkat, int, const char*, int>;
  t.renameat = InterruptedOnce<&S::renameat, int, const char*, int, const char*>;
  t.readlink = InterruptedOnce<&S::readlink, const char*, char*, size_t>;
}

const std::string TopEdge = "\xC9" + std::string(45, '\xCD') + "\xBB";
constexpr std::string_view Thanks = "Thank you for playing Kestrane's Trivia!";
constexpr std::string_view Returning = "Returning to TARNHOLT.  Please stand by...";
constexpr std::string_view TryAgain = "Try again when you have time to play the game!";
constexpr std::string_view AllUsed = "You have used all your allotted time!";
constexpr std::string_view NoQuestions = "Kestrane's Trivia data file not found!";

TEST(Banner, SevenFramedLinesOf47) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  ASSERT_EQ(rig.Run({"/L"}, "NQ"), 0);
  const std::string& local = rig.Local();
  const std::size_t at = local.find(TopEdge);
  ASSERT_NE(at, std::string::npos);
  std::size_t lineStart = at;
  const std::string_view inner[] = {
      "\xBA >>>>>>>> KESTRANE'S HOLLOW TRIVIA! <<<<<<<< \xBA",
      "\xBA                Version 1.0                  \xBA",
      "\xBA Kestrane's Hollow Trivia Door For TARNHOLT! \xBA",
  };
  for (std::string_view expected : inner) {
    lineStart = local.find("\r\n", lineStart) + 2;
    EXPECT_EQ(local.substr(lineStart, 47), expected);
  }
  for (int credit = 0; credit < 2; ++credit) {
    lineStart = local.find("\r\n", lineStart) + 2;
    const std::string line = local.substr(lineStart, local.find("\r\n", lineStart) - lineStart);
    EXPECT_EQ(line.size(), 47u) << line;
    EXPECT_EQ(line.front(), '\xBA');
    EXPECT_EQ(line.back(), '\xBA');
  }
  lineStart = local.find("\r\n", lineStart) + 2;
  EXPECT_EQ(local.substr(lineStart, 3), "\xC8\xCD\xCD");
  EXPECT_EQ(Count(local, TopEdge), 2u);  // after the status line and after the game
}

// The visits that show every text naming the board: a game, the operator's
// Shift-F1, a question file missing; what the caller and the screen got.
std::vector<std::string> BoardTexts(std::vector<std::string> args) {
  std::vector<std::string> out;
  for (int visit = 0; visit < 3; ++visit) {
    VisitRig rig;
    if (visit != 2) rig.WriteNumberedQuestions(3);
    rig.WriteDropFile(RemoteCaller());
    rig.WriteFile("THKESTRV.TOP", "");
    rig.Run(args, visit == 0 ? "N" + std::string(20, '1') + "Q\r\r" : "N!");
    out.push_back(rig.Sent());
    out.push_back(rig.Local());
    out.push_back(ReadFile(rig.Path("THKESTRV.TOP")));
  }
  return out;
}

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A name as long as TARNHOLT takes its place byte for byte; the longest one
// widens the banner's frame and keeps every line within 79 columns.
TEST(Visit, TheBoardsNameInEveryTextThatCarriesIt) {
  const std::vector<std::string> plain = BoardTexts({});
  for (const std::string& texts : plain) EXPECT_EQ(texts.find("NORTHSEA"), std::string::npos);
  EXPECT_NE(plain[7].find("Returning to TARNHOLT!"), std::string::npos);
  EXPECT_NE(plain[3].find("Your Sysop is returning you to TARNHOLT!"), std::string::npos);
  EXPECT_EQ(plain[2].substr(0, 51), ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<\r\n");
  const std::vector<std::string> named = BoardTexts({"--bbs-name", "NORTHSEA"});
  ASSERT_EQ(named.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(named[i], Replaced(plain[i], "TARNHOLT", "NORTHSEA")) << i;
    EXPECT_EQ(named[i].find("TARNHOLT"), std::string::npos) << i;
  }

  const std::string longest = "The Kestrel and Hollow Oak BBS";
  ASSERT_EQ(longest.size(), common::MostBbsNameCharacters);
  const std::vector<std::string> wide = BoardTexts({"--bbs-name", longest});
  for (std::size_t i = 0; i < wide.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wide[i].find("TARNHOLT"), std::string::npos);
    if (i % 3 == 1) continue;  // the local screen has its status line among the lines
    std::size_t from = 0;
    for (std::size_t at; (at = wide[i].find("\r\n", from)) != std::string::npos; from = at + 2)
      EXPECT_LE(at - from, 79u) << wide[i].substr(from, at - from);
  }
  const std::string& caller = wide[0];
  const std::string top = "\xC9" + std::string(37 + longest.size(), '\xCD') + "\xBB";
  EXPECT_EQ(Count(caller, top), 2u);
  EXPECT_NE(caller.find("\xBA Kestrane's Hollow Trivia Door For " + longest + "! \xBA"),
            std::string::npos);
  EXPECT_NE(
      caller.find("\xBA" + std::string(11, ' ') + " >>>>>>>> KESTRANE'S HOLLOW TRIVIA! <<<<<<<< " +
                  std::string(11, ' ') + "\xBA"),
      std::string::npos);
  EXPECT_NE(caller.find("Enter Answer: [1,2,3,4,<Q>uit to " + longest + "]? "), std::string::npos);
  EXPECT_NE(caller.find("Returning to " + longest + ".  Please stand by..."), std::string::npos);
}

TEST(Visit, LocalQuitSaysThanksWithoutReturningLine) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  EXPECT_EQ(rig.Run({"/L"}, "NQ"), 0);
  EXPECT_TRUE(rig.visit().QuitRequested);
  EXPECT_EQ(rig.visit().Caller.UserName, "Local Usage");
  EXPECT_NE(rig.Local().find(Thanks), std::string::npos);
  EXPECT_EQ(rig.Local().find(Returning), std::string::npos);
  EXPECT_EQ(rig.Local().find(TryAgain), std::string::npos);
  EXPECT_EQ(rig.Local().find(AllUsed), std::string::npos);
}

TEST(Visit, ThirteenTimeOutsLocal) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  EXPECT_EQ(rig.Run({"/L"}, "N"), 0);
  EXPECT_EQ(rig.visit().TimeoutCount, 13);
  EXPECT_EQ(rig.visit().WrongCount, 13);
  const std::string& local = rig.Local();
  ASSERT_NE(local.find(TryAgain), std::string::npos);
  EXPECT_LT(local.find(TryAgain), local.find(Thanks));
  EXPECT_EQ(local.find(Returning), std::string::npos);
}

// 20 minutes by the local defaults; each 100-second prompt times out, so the
// eleventh leaves 2 minutes.
TEST(Visit, TimeAllowanceEndsTheGame) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  EXPECT_EQ(rig.Run({"/L", "/D100"}, "N"), 0);
  EXPECT_LT(rig.visit().TimeoutCount, 13);
  const std::string& local = rig.Local();
  ASSERT_NE(local.find(AllUsed), std::string::npos);
  EXPECT_LT(local.find(AllUsed), local.find(Thanks));
  EXPECT_EQ(local.find(TryAgain), std::string::npos);
}

TEST(Visit, ShiftF1EndsLocalVisitWithOne) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  EXPECT_EQ(rig.Run({"/L"}, "N!"), 1);
  EXPECT_EQ(rig.Local().find(Thanks), std::string::npos);
}

TEST(Visit, TwoMinutesLeftAtStartAsksNothing) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  std::vector<std::string> caller = RemoteCaller();
  caller[4] = "0";  // local visit
  caller[13] = "2";
  rig.WriteDropFile(caller);
  EXPECT_EQ(rig.Run({}, "N"), 0);
  EXPECT_EQ(rig.Local().find("QUESTION:"), std::string::npos);
  EXPECT_NE(rig.Local().find(AllUsed), std::string::npos);
}

// Every way the question file can fail to give a question ends the same way.
struct BadQuestionFile {
  const char* name;
  std::string bytes;  // empty name of file: none written
  bool asDirectory = false;
};

class QuestionFileFails : public ::testing::TestWithParam<BadQuestionFile> {};

TEST_P(QuestionFileFails, LikeAMissingFile) {
  const BadQuestionFile& c = GetParam();
  VisitRig rig;
  if (c.asDirectory) {
    std::filesystem::create_directories(rig.Path("THKESTRV.DAT"));
  } else if (std::string_view(c.name) != "missing") {
    rig.WriteFile("THKESTRV.DAT", c.bytes);
  }
  EXPECT_EQ(rig.Run({"/L"}, "NQ"), 1);
  EXPECT_NE(rig.Local().find(NoQuestions), std::string::npos);
  EXPECT_EQ(rig.Local().find("Returning to TARNHOLT!"), std::string::npos);
  EXPECT_EQ(rig.Local().find(TopEdge), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuestionFileFails,
    ::testing::Values(BadQuestionFile{"missing", ""}, BadQuestionFile{"empty", ""},
                      BadQuestionFile{"partial", std::string(246, 'x')},
                      BadQuestionFile{"directory", "", true},
                      // Not one question among its records.
                      BadQuestionFile{"noValidRecord", std::string(10 * 247, '\xFF')}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that hold records, however odd, are played once one of them is a
// question: lengths above a field's capacity show at most the capacity;
// past 32,767 records the rest is not used, so QuestionCount stays a signed
// 16-bit value.
TEST(Visit, OddQuestionFilesStillPlay) {
  struct Case {
    const char* name;
    std::size_t size;
    char fill;
    int16_t questionCount;
  };
  const std::string question = RecordBytes(Question("A question", "\\", '1'));
  for (const Case& c :
       {Case{"all 0xFF", 10 * 247, '\xFF', 10},
        Case{"zeros with a partial tail", 3 * 247 + 100, '\0', 3},
        Case{"32768 records", 32768u * 247u, '\0', 32766}, Case{"one record", 247, 'x', 1}}) {
    VisitRig rig;
    rig.WriteFile("THKESTRV.DAT", question + std::string(c.size, c.fill));
    EXPECT_EQ(rig.Run({"/L"}, "N.Q"), 0) << c.name;
    EXPECT_EQ(rig.visit().QuestionCount, c.questionCount) << c.name;
    EXPECT_EQ(rig.visit().RightCount, 0) << c.name;  // 0xFF, 0 and x are no answer
    EXPECT_EQ(Count(rig.Local(), "QUESTION:"), 2u) << c.name;
  }
}

TEST(Visit, MissingQuestionFileRemoteShowsTwoLinesLocallyOnly) {
  VisitRig rig;
  rig.WriteDropFile(RemoteCaller());
  EXPECT_EQ(rig.Run({}, ""), 1);
  const std::string& local = rig.Local();
  ASSERT_NE(local.find(NoQuestions), std::string::npos);
  EXPECT_LT(local.find(NoQuestions), local.find("Returning to TARNHOLT!"));
  EXPECT_EQ(local.find("\x1b["), std::string::npos);  // no colour sequences
  EXPECT_FALSE(rig.visit().ModemActive);
  EXPECT_EQ(rig.visit().Caller.UserName, "");  // the drop file was never read
  EXPECT_EQ(rig.Sent(), "");
}

TEST(Visit, MissingDropFileWithoutLocalSwitch) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  EXPECT_EQ(rig.Run({}, ""), 1);
  EXPECT_NE(rig.Local().find("THDOORS.DAT not found!\r\nHalting!!!\r\nLocal Usage:\r\n"
                             "THKESTRV /L /P C:\\TH\\DISPLAY\\DORBUL1\r\n"),
            std::string::npos);
  EXPECT_EQ(rig.Local().find(TopEdge), std::string::npos);
  EXPECT_EQ(rig.Sent(), "");
}

TEST(Visit, RemoteQuitSaysReturningAndClosesThePort) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  rig.WriteDropFile(RemoteCaller());
  EXPECT_EQ(rig.Run({}, "NQ"), 0);
  const std::string sent = rig.Sent();
  ASSERT_NE(sent.find(Thanks), std::string::npos);
  EXPECT_LT(sent.find(Thanks), sent.find(Returning));
  EXPECT_NE(sent.find(Returning), std::string::npos);
  EXPECT_FALSE(rig.door().com.HandlerInstalled);
  EXPECT_TRUE(rig.line().Dtr());  // left up for the host
}

// --charset is for the machine's line: the visit hands it over, and without
// it the line keeps its own setting.
TEST(Visit, CharsetOptionGoesToTheCallersLine) {
  for (bool given : {false, true}) {
    VisitRig rig;
    rig.WriteNumberedQuestions(3);
    rig.WriteDropFile(RemoteCaller());
    std::vector<std::string> args;
    if (given) args = {"--charset", "auto"};
    EXPECT_EQ(rig.Run(args, "NQ"), 0);
    EXPECT_EQ(rig.machine().testHost()->charsets,
              given ? std::vector<common::Charset>{common::Charset::Auto}
                    : std::vector<common::Charset>{});
  }
}

TEST(Visit, ThirteenTimeOutsRemoteHangsUp) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  rig.WriteDropFile(RemoteCaller());
  EXPECT_EQ(rig.Run({}, "N"), 0);
  EXPECT_EQ(rig.visit().TimeoutCount, 13);
  EXPECT_EQ(rig.Sent().find(Thanks), std::string::npos);  // the line was gone
  EXPECT_FALSE(rig.door().com.HandlerInstalled);
  bool droppedDtr = false;
  for (const auto& change : rig.line().OutputHistory()) droppedDtr = droppedDtr || !change.dtr;
  EXPECT_TRUE(droppedDtr || rig.Sent().find("ATH\r") != std::string::npos);
}

TEST(Visit, CarrierLostMidGameEndsWithZeroAndClearsStatusRow) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  rig.WriteDropFile(RemoteCaller());
  rig.atPrompt = [&rig](std::size_t n) {
    if (n == 2) rig.line().SetDcd(false);
  };
  EXPECT_EQ(rig.Run({}, "N1"), 0);
  EXPECT_EQ(rig.Sent().find(Thanks), std::string::npos);
  EXPECT_EQ(rig.machine().crt().RowText(25), std::string(80, ' '));
  EXPECT_FALSE(rig.door().com.HandlerInstalled);
}

// Every wait of the visit watches the line: a caller who hangs up while the
// door waits for a key ends the visit within a second, not when the wait
// would have run out. Prompt 0 is the ANSI question, 1 to 20 the answers,
// 22 the Enter wait after the top ten.
TEST(Visit, CallerHangingUpAtAnyWaitEndsTheVisitWithinASecond) {
  struct Case {
    const char* what;
    std::size_t prompt;
  };
  const Case cases[] = {{"the ANSI question", 0}, {"an answer prompt", 3}, {"the Enter wait", 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRig rig;
    rig.WriteNumberedQuestions(3);
    rig.WriteDropFile(RemoteCaller());
    std::string script = "N" + std::string(20, '1') + "Q.";
    script[c.prompt] = VisitRig::NoKey;  // nobody types at the prompt the caller leaves
    uint64_t droppedAt = 0;
    rig.atPrompt = [&](std::size_t n) {
      if (n != c.prompt) return;
      droppedAt = rig.clock().Micros();
      rig.line().SetDcd(false);
    };
    EXPECT_EQ(rig.Run({}, script), 0);
    ASSERT_NE(droppedAt, 0u);
    EXPECT_LE(rig.clock().Micros() - droppedAt, Second);
    EXPECT_EQ(rig.Sent().find(Thanks), std::string::npos);
  }
}

// Whichever way the visit ends, ExitCleanup leaves the screen whole with the
// status row cleared, and hands on to the exit procedure found at start-up.
TEST(Visit, ExitCleanupRunsOnceAndChainsOn) {
  struct Case {
    const char* name;
    bool questions;
    const char* script;
    int code;
  };
  for (const Case& c : {Case{"quit", true, "NQ", 0}, Case{"shift-F1", true, "N!", 1},
                        Case{"no questions", false, "", 1}}) {
    VisitRig rig;
    if (c.questions) rig.WriteNumberedQuestions(3);
    rig.Build({"/L"});
    int previousRan = 0;
    rig.machine().dos().SetExitProc(
        {[](void* count) { ++*static_cast<int*>(count); }, &previousRan});
    EXPECT_EQ(rig.RunBuilt(c.script), c.code) << c.name;
    EXPECT_EQ(previousRan, 1) << c.name;
    pc::Crt& crt = rig.machine().crt();
    EXPECT_EQ(crt.RowText(25), std::string(80, ' ')) << c.name;
    EXPECT_EQ(crt.CursorScreenX(), 1) << c.name;
    EXPECT_EQ(crt.CursorScreenY(), 24) << c.name;
    EXPECT_EQ(crt.TextAttr(), pc::Crt::StartAttr) << c.name;
  }
}

// A port the host may not name: refused before anything touches the line.
TEST(Visit, DropFilePortOutsideOneToFourIsRefused) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  std::vector<std::string> caller = RemoteCaller();
  caller[5] = "9";
  rig.WriteDropFile(caller);
  EXPECT_EQ(rig.Run({}, ""), 1);
  EXPECT_NE(rig.Local().find("Serial port 9 named in THDOORS.DAT is not one of COM1 to COM4."),
            std::string::npos);
  EXPECT_EQ(rig.Sent(), "");
  EXPECT_EQ(rig.Local().find(TopEdge), std::string::npos);
}

// Twenty answers, right and wrong together, lead to the top-ten entry and the
// host's record of the game; 19 do not.
TEST(Visit, TwentyAnswersEnterTheTopTen) {
  for (int answers : {19, 20}) {
    VisitRig rig;
    rig.WriteNumberedQuestions(5);
    std::string script = "N" + std::string(static_cast<std::size_t>(answers - 1), '1') + "2Q\r";
    EXPECT_EQ(rig.Run({"/L"}, script), 0);
    EXPECT_EQ(rig.visit().RightCount + rig.visit().WrongCount, answers);
    const bool entered = rig.Local().find("Press your ENTER key to continue") != std::string::npos;
    EXPECT_EQ(entered, answers == 20) << answers;
    EXPECT_EQ(Count(rig.Local(), TopEdge), 2u);
    // The host hears of a game that may enter the top ten, as the top ten counts it.
    const std::vector<pc::TestHostCalls::Game>& games = rig.machine().testHost()->games;
    ASSERT_EQ(games.size(), answers == 20 ? 1u : 0u);
    if (answers == 20) {
      EXPECT_EQ(games[0].player, "Local Usage");
      EXPECT_EQ(games[0].right, 19);
      EXPECT_EQ(games[0].wrong, 1);
      EXPECT_EQ(games[0].percent, 95);
    }
  }
}

// A host that cannot start what the visit needs in the middle of it (the
// caller's line's thread): one line for the sysop, exit 1, and the exit
// procedure has run.
TEST(Visit, HostFailureInTheVisitEndsWithOneLineAndTheExitProcedure) {
  VisitRig rig;
  rig.WriteNumberedQuestions(5);
  rig.WriteFile("DOOR32.SYS",
                "2\r\n7\r\n38400\r\nHost\r\n1\r\nJane Real\r\nJaney\r\n50\r\n42\r\n1\r\n3\r\n");
  rig.Build({});
  rig.machine().testHost()->handOverThrows = true;
  EXPECT_EQ(rig.RunBuilt(""), 1);
  const std::vector<std::string>& reports = rig.machine().testHost()->reports;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("the visit cannot go on: the host refused a thread (", 0), 0u)
      << reports[0];
  EXPECT_FALSE(rig.door().com.HandlerInstalled);
  EXPECT_EQ(rig.machine().dos().GetExitProc().code, rig.door().previousExitProc.code);
}

// Signals that land in the middle of the machine's file calls: every call is
// interrupted once before it goes through, and the visit is the same visit,
// byte for byte, with the same table at its end.
TEST(Visit, InterruptedSystemCallsChangeNothing) {
  struct Outcome {
    int code;
    std::string sent, shown, table, colour;
  };
  auto play = [](bool interrupted) {
    VisitRig rig;
    rig.WriteNumberedQuestions(5);
    rig.WriteDropFile(RemoteCaller());
    rig.WriteFile("THKESTRV.LMT", "10,25\r\n");
    rig.WriteFile("THKESTRV.TOP",
                  "title\r\nheading\r\n 50% ......................OLD ONE..01-02-26\r\n");
    SystemCallFaults faults;
    if (interrupted) InterruptEveryCallOnce(faults.table());
    const int code = rig.Run({}, "N" + std::string(20, '1') + "Q\r");
    return Outcome{code, rig.Sent(), rig.Local(), ReadFile(rig.Path("THKESTRV.TOP")),
                   ReadFile(rig.Path("THKESTRV.CLR"))};
  };
  const Outcome plain = play(false), interrupted = play(true);
  EXPECT_EQ(plain.code, 0);
  EXPECT_NE(plain.table.find("100% ......................JOHN DOE"), std::string::npos);
  EXPECT_EQ(interrupted.code, plain.code);
  EXPECT_EQ(interrupted.sent, plain.sent);
  EXPECT_EQ(interrupted.shown, plain.shown);
  EXPECT_EQ(interrupted.table, plain.table);
  EXPECT_EQ(interrupted.colour, plain.colour);
}

// The allowance: drop file or local default, then the operator's table,
// then 10 for a limit of 0.
TEST(Visit, TimeLimitSources) {
  struct Case {
    const char* name;
    const char* dropTimeLimit;  // null: no drop file, /L
    const char* table;          // null: no THKESTRV.LMT
    int16_t timeLimit;
  };
  const Case cases[] = {
      {"local default", nullptr, nullptr, 20},
      {"local default, table for 10", nullptr, "5,15\r\n10,30\r\n", 30},
      {"drop file", "45", nullptr, 45},
      {"drop file 0", "0", nullptr, 10},
      {"table 0", "45", "10,0\r\n", 10},
  };
  for (const Case& c : cases) {
    VisitRig rig;
    rig.WriteNumberedQuestions(3);
    std::vector<std::string> args;
    if (c.dropTimeLimit != nullptr) {
      std::vector<std::string> caller = RemoteCaller();
      caller[4] = "0";
      caller[13] = c.dropTimeLimit;
      rig.WriteDropFile(caller);
    } else {
      args.push_back("/L");
    }
    if (c.table != nullptr) rig.WriteFile("THKESTRV.LMT", c.table);
    EXPECT_EQ(rig.Run(args, "NQ"), 0) << c.name;
    EXPECT_EQ(rig.visit().Caller.TimeLimit, c.timeLimit) << c.name;
  }
}

TEST(Visit, ZeroTimeLimitGivesTenMinutes) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  std::vector<std::string> caller = RemoteCaller();
  caller[4] = "0";
  caller[13] = "0";
  rig.WriteDropFile(caller);
  EXPECT_EQ(rig.Run({}, "NQ"), 0);
  EXPECT_EQ(rig.visit().Caller.TimeLimit, 10);
  EXPECT_NE(rig.Local().find(" minutes with 10 remaining."), std::string::npos);
}

// The host hears how each visit ended: the visit log's end line names it,
// with the exit code, beside the start line with the caller and the line.
TEST(Visit, TheLogSaysHowEachVisitEnded) {
  struct Case {
    const char* name;
    bool remote;
    std::vector<std::string> args;
    const char* script;
    int code;
    const char* ended;
    std::function<void(VisitRig&, std::size_t)> atPrompt;
  };
  const Case cases[] = {
      {"quit", false, {"/L"}, "NQ", 0, "ended=quit", {}},
      {"thirteen time-outs", false, {"/L"}, "N", 0, "ended=time-outs", {}},
      {"time used up", false, {"/L", "/D100"}, "N", 0, "ended=time-used-up", {}},
      {"sysop return", false, {"/L"}, "N!", 1, "ended=sysop-return", {}},
      {"remote quit", true, {}, "NQ", 0, "ended=quit", {}},
      {"sysop hang-up",
       true,
       {},
       "N.",
       0,
       "ended=sysop-hang-up",
       [](VisitRig& rig, std::size_t n) {
         if (n == 1) rig.machine().crt().PushExtendedKey(92);
       }},
      {"carrier lost",
       true,
       {},
       "N1",
       0,
       "ended=carrier-lost",
       [](VisitRig& rig, std::size_t n) {
         if (n == 2) rig.line().SetDcd(false);
       }},
      {"no questions", false, {"/L"}, "", 1, "ended=no-questions", {}},
      {"no drop file", false, {}, "", 1, "ended=no-drop-file", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisitRig rig;
    rig.logPath = rig.Path("visit.log").string();
    if (std::string_view(c.name) != "no questions") rig.WriteNumberedQuestions(3);
    if (c.remote) {
      std::vector<std::string> caller = RemoteCaller();
      caller[1] = "Eve \x1b[2J\x07Smith";  // a name with escape sequences
      rig.WriteDropFile(caller);
    }
    rig.atPrompt = [&](std::size_t n) {
      if (c.atPrompt) c.atPrompt(rig, n);
    };
    const int code = rig.Run(c.args, c.script);
    EXPECT_EQ(code, c.code);
    rig.machine().Finish(code);
    std::ifstream in(rig.Path("visit.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string end = lines.empty() ? "" : lines.back();
    EXPECT_NE(end.find(" end "), std::string::npos) << end;
    EXPECT_NE(end.find(c.ended), std::string::npos) << end;
    EXPECT_NE(end.find("exit=" + std::to_string(c.code)), std::string::npos) << end;
    if (std::string_view(c.name) == "no questions" || std::string_view(c.name) == "no drop file") {
      EXPECT_EQ(lines.size(), 2u);  // the diagnostic, then the end; no start
      continue;
    }
    ASSERT_GE(lines.size(), 2u);
    const std::string& start = lines[0];
    EXPECT_NE(start.find(" start "), std::string::npos) << start;
    if (c.remote) {
      EXPECT_NE(start.find("caller=\"Eve ?[2J?Smith\" line=test:1 rate=2400 drop="),
                std::string::npos)
          << start;
    } else {
      EXPECT_NE(start.find("caller=\"Local Usage\" line=local drop=none"), std::string::npos)
          << start;
    }
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find('\x1b'), std::string::npos);
      EXPECT_EQ(line.find('\x07'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace door::testing
