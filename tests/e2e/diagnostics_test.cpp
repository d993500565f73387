// What the door tells the sysop about its files: one line on standard error
// and a problem line in the visit log for each, while the caller's screen
// keeps the door's own texts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/question_record.h"
#include "e2e/remote_rig.h"
#include "e2e/scripted_game.h"

namespace e2e {
namespace {

// A remote door in dir with its caller on a socket pair, logging to dir.
class NodeUnderTest {
 public:
  explicit NodeUnderTest(std::vector<std::pair<std::string, std::string>> env = {},
                         std::vector<std::string> args = {}) {
    dir_.Write("THDOORS.DAT", DropFile{}.Bytes());
    env_ = std::move(env);
    env_.emplace_back("THKESTRV_LOG", dir_.File("visits.log"));
    env_.emplace_back("THKESTRV_MONITOR", "off");
    args_ = std::move(args);
  }
  bool Start() {
    int doorEnd = -1, callerEnd = -1;
    if (!SocketPair(doorEnd, callerEnd)) return false;
    caller_.Adopt(callerEnd);
    DoorProcess::Options options;
    options.dir = dir_.Path();
    options.args = args_;
    options.env = env_;
    options.env.emplace_back("THKESTRV_COM1", "fd:" + std::to_string(PassedFd));
    options.passFd = doorEnd;
    const bool started = door_.Start(options);
    close(doorEnd);
    return started;
  }
  // The line is on standard error once and in the log as a problem.
  void ExpectTold(const std::string& line) {
    const std::string errors = dir_.Read("door.err");
    EXPECT_EQ(Count(errors, "thkestrv: " + line + "\n"), 1u) << errors;
    const std::string log = dir_.Read("visits.log");
    EXPECT_EQ(Count(log, " problem: " + line + "\n"), 1u) << log;
  }
  ScratchDir& Dir() { return dir_; }
  DoorProcess& Door() { return door_; }
  CallerLine& Caller() { return caller_; }

 private:
  ScratchDir dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::string> args_;
  DoorProcess door_;
  CallerLine caller_;
};

TEST(Diagnostics, TheQuestionFileThatIsMissingOrEmpty) {
  {
    NodeUnderTest node;
    ASSERT_TRUE(node.Start());
    EXPECT_EQ(node.Door().Wait(Patience), 1);
    const std::string dir = node.Dir().Path();
    node.ExpectTold("question file not found: no " + dir + "/THKESTRV.DAT (looked in " + dir +
                    "; the name may be in any letter case)");
  }
  {
    NodeUnderTest node;
    node.Dir().Write("THKESTRV.DAT", std::string(100, 'x'));
    ASSERT_TRUE(node.Start());
    EXPECT_EQ(node.Door().Wait(Patience), 1);
    node.ExpectTold("question file " + node.Dir().File("THKESTRV.DAT") +
                    " holds no question: it has 100 bytes and a question record takes 247");
  }
}

// A question file the door's user may not read: beside the screen's line,
// the sysop reads why.
TEST(Diagnostics, AnUnreadableQuestionFileSaysWhy) {
  ScratchDir dir;
  ASSERT_TRUE(dir.CopyQuestions());
  ASSERT_EQ(chmod(dir.File("THKESTRV.DAT").c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  DoorProcess door;
  DoorProcess::Options options;
  options.dir = dir.Path();
  options.args = {"/L"};
  options.env = {{"THKESTRV_MONITOR", "off"}};
  options.ordinaryUser = true;
  ASSERT_TRUE(door.Start(options));
  EXPECT_EQ(door.Wait(Patience), 1);
  // Headless, the screen's lines go to standard error too.
  const std::string errors = dir.Read("door.err");
  EXPECT_NE(errors.find("Kestrane's Trivia data file not found!"), std::string::npos) << errors;
  EXPECT_NE(
      errors.find("thkestrv: question file cannot be opened: DOS error 5 (access denied) on " +
                  dir.File("THKESTRV.DAT") + ": Permission denied\n"),
      std::string::npos)
      << errors;
}

// Beside the door's own four lines on its screen, the sysop learns where it
// looked and what it reads.
TEST(Diagnostics, NoDropFileSaysWhereTheDoorLooked) {
  NodeUnderTest node;
  ASSERT_TRUE(node.Dir().CopyQuestions());
  std::filesystem::remove(node.Dir().File("THDOORS.DAT"));
  ASSERT_TRUE(node.Start());
  EXPECT_EQ(node.Door().Wait(Patience), 1);
  const std::string errors = node.Dir().Read("door.err");
  EXPECT_NE(errors.find("thkestrv: no drop file in " + node.Dir().Path() + ": "), std::string::npos)
      << errors;
  EXPECT_NE(node.Dir().Read("visits.log").find(" problem: no drop file in "), std::string::npos);
}

// A bad record is counted and the sysop is given the command that shows it;
// the visit plays on.
TEST(Diagnostics, BadQuestionRecordsAreCountedAndTheVisitGoesOn) {
  NodeUnderTest node;
  ASSERT_TRUE(node.Dir().CopyQuestions());
  std::string questions = node.Dir().Read("THKESTRV.DAT");
  const std::size_t records = questions.size() / common::QuestionRecord::Size;
  std::string bad = questions.substr(0, common::QuestionRecord::Size);
  bad[common::QuestionRecord::CorrectOffset] = '9';
  node.Dir().Write("THKESTRV.DAT", questions + bad);
  ASSERT_TRUE(node.Start());
  ASSERT_TRUE(node.Caller().WaitFor(AnsiQuestion, Patience));
  node.Caller().Close();
  EXPECT_EQ(node.Door().Wait(Patience), 0);
  const std::string file = node.Dir().File("THKESTRV.DAT");
  node.ExpectTold("question file " + file + ": 1 of " + std::to_string(records + 1) +
                  " records fail the question checks (the first is record " +
                  std::to_string(records + 1) + "); see them with: thkestrv-questions check " +
                  file);
}

// The question source given for the built file: no record of it is a
// question, so the visit does not start, and the sysop is told how to build one.
TEST(Diagnostics, AQuestionSourceForTheQuestionFileStopsBeforeTheVisit) {
  NodeUnderTest node({}, {"--questions", "questions.txt"});
  node.Dir().Write("questions.txt",
                   "# A question on two lines.\nQ: Which planet has the storm known\n"
                   "Q2: as the Great Red Spot?\n1: Mars\n2: Jupiter\n3: Saturn\n4: Neptune\n"
                   "Answer: 2\n\n" +
                       std::string(300, '#') + "\n");
  ASSERT_TRUE(node.Start());
  EXPECT_EQ(node.Door().Wait(Patience), 1);
  const std::string file = node.Dir().File("questions.txt");
  const std::size_t records =
      node.Dir().Read("questions.txt").size() / common::QuestionRecord::Size;
  node.ExpectTold("question file " + file + ": not one of its " + std::to_string(records) +
                  " records passes the question checks, so it holds no "
                  "question (is it a question source? build the door's file from it with: "
                  "thkestrv-questions build -o THKESTRV.DAT " +
                  file + ")");
  node.Caller().Pump(Millis(0));
  EXPECT_EQ(node.Caller().Data().find("KESTRANE"), std::string::npos);
}

// Twenty answers for a table behind a drive letter nobody mapped: the score
// is not saved, the operator's screen says so as ever, and the sysop learns
// the setting to give.
TEST(Diagnostics, AScoreNotSavedSaysWhy) {
  NodeUnderTest node({}, {"/P", "C:\\BBS\\TOPTEN"});
  ASSERT_TRUE(node.Dir().CopyQuestions());
  // Every answer 1, so twenty of them make a score for the table.
  std::string questions = node.Dir().Read("THKESTRV.DAT");
  for (std::size_t at = common::QuestionRecord::CorrectOffset; at < questions.size();
       at += common::QuestionRecord::Size)
    questions[at] = '1';
  node.Dir().Write("THKESTRV.DAT", questions);
  ASSERT_TRUE(node.Start());
  // No table to show, so no ANSI question either: the questions come at once.
  std::size_t mark = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(node.Caller().WaitFor(AnswerPrompt, Patience, mark)) << i;
    mark = node.Caller().Data().size();
    ASSERT_TRUE(node.Caller().Send("1"));
  }
  ASSERT_TRUE(node.Caller().WaitFor(AnswerPrompt, Patience, mark));
  ASSERT_TRUE(node.Caller().Send("q"));
  node.Caller().WaitForEnd(Patience);
  EXPECT_EQ(node.Door().Wait(Patience), 0);
  const std::string errors = node.Dir().Read("door.err");
  EXPECT_NE(errors.find("thkestrv: the score could not be saved in the top-ten table "
                        "C:\\BBS\\TOPTEN.BBS: DOS error 3 (path not found): drive C: is not "
                        "mapped; set THKESTRV_DRIVE_C to the directory it stands for\n"),
            std::string::npos)
      << errors;
}

// A node directory the door's user cannot write: the sysop learns why at the
// start, the visit plays, and the score that cannot be saved says why too.
TEST(Diagnostics, AnUnwritableNodeIsToldBeforeAndAfterTheGame) {
  GameHost host;
  host.ordinaryUser = true;
  host.env = {{"THKESTRV_LOG", "stderr"}, {"THKESTRV_MONITOR", "off"}};
  std::string dir;
  host.prepare = [&](const std::string& node) {
    dir = node;
    std::filesystem::remove(node + "/THKESTRV.TOP");
    ASSERT_EQ(chmod(node.c_str(), 0555), 0);
  };
  const GameResult game = PlayScriptedGame(Fault{}, host);
  ASSERT_EQ(game.failure, "");
  EXPECT_EQ(game.code, 0);
  const std::string cause =
      "DOS error 5 (access denied) on " + dir + "/THKESTRV.LCK: Permission denied";
  const std::string& errors = game.stderrText;
  const std::size_t before = errors.find(" problem: the top-ten table " + dir +
                                         "/THKESTRV.TOP cannot be written, so no score of this "
                                         "visit can be saved in it: " +
                                         cause + "\n");
  const std::size_t after =
      errors.find(" problem: the score could not be saved in the top-ten table " + dir +
                  "/THKESTRV.TOP: " + cause + "\n");
  EXPECT_NE(before, std::string::npos) << errors;
  EXPECT_NE(after, std::string::npos) << errors;
  EXPECT_LT(before, after);
}

}  // namespace
}  // namespace e2e
