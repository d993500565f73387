// The caller hangs up in each state of a visit: the door ends at once, with
// exit code 0 and the log's reason, whatever it was waiting on; and the
// threads a door runs on are the ones the machine means it to have.

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/remote_rig.h"
#include "e2e/scripted_game.h"

namespace e2e {
namespace {

struct HangUpCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> script;  // prompt seen, keys sent
  const char* waitFor;                 // the state the caller hangs up in: its text has arrived
  const char* ended = "carrier-lost";  // what the log gives as the reason (a Q decided it first)
};

class HangUpIn : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpIn, EndsTheDoorAtOnce) {
  const HangUpCase& c = GetParam();
  ScratchDir shared;
  RemoteVisit::Setup setup;
  setup.questions = SweepQuestions();
  setup.env = {{"THKESTRV_LOG", shared.File("visits.log")}};
  // A small buffer between door and caller keeps the door's output in
  // progress where the script stops reading.
  setup.doorSendBuffer = 4096;
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  for (const auto& [prompt, keys] : c.script) {
    if (std::string(keys) == "20 answers") {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(visit.Answer(AnswerPrompt, "1"));
      continue;
    }
    ASSERT_TRUE(visit.Answer(prompt, keys)) << "no \"" << prompt << "\"";
  }
  ASSERT_TRUE(visit.WaitFor(c.waitFor)) << "no \"" << c.waitFor << "\"";
  visit.Caller().Close();
  EXPECT_EQ(visit.Finish(), 0);
  const std::string log = shared.Read("visits.log");
  EXPECT_NE(log.find(std::string("ended=") + c.ended + " "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    States, HangUpIn,
    ::testing::Values(HangUpCase{"TheTopTenAtTheStart", {}, "- Top Ten Review -"},
                      HangUpCase{"TheAnsiQuestion", {}, AnsiQuestion},
                      HangUpCase{"TheAnswerPrompt", {{AnsiQuestion, "n"}}, AnswerPrompt},
                      HangUpCase{"AQuestionScreenInProgress", {{AnsiQuestion, "y"}}, "QUESTION:"},
                      HangUpCase{
                          "TheEnterWaitAfterTheTopTen",
                          {{AnsiQuestion, "n"}, {AnswerPrompt, "20 answers"}, {AnswerPrompt, "q"}},
                          "Press your ENTER key to continue",
                          "quit"},
                      HangUpCase{"TheFarewell",
                                 {{AnsiQuestion, "n"},
                                  {AnswerPrompt, "20 answers"},
                                  {AnswerPrompt, "q"},
                                  {"Press your ENTER key to continue", "\r"}},
                                 "Thank you for playing",
                                 "quit"}),
    [](const auto& info) { return std::string(info.param.name); });

// The thread sanitizer keeps a thread of its own in every process it builds.
#if defined(__SANITIZE_THREAD__)
constexpr int SanitizerThreads = 1;
#else
constexpr int SanitizerThreads = 0;
#endif

int ThreadsOf(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A remote door runs on two threads: its own flow and the host's event
// loop (its lines, the clock's timers, the monitor's socket, the log, the
// interrupt handler). A terminal console adds its render thread.
TEST(DoorThreads, AreTheDoorsFlowAndTheLoopAndARendererForATerminal) {
  struct Case {
    bool terminal;
    int threads;
  } cases[] = {{false, 2}, {true, 3}};
  for (const Case& c : cases) {
    ScratchDir shared;
    RemoteVisit::Setup setup;
    setup.terminal = c.terminal;
    setup.env = {{"THKESTRV_LOG", shared.File("visits.log")},
                 {"THKESTRV_CONSOLE", c.terminal ? "terminal" : "headless"}};
    RemoteVisit visit(setup);
    std::string failure;
    ASSERT_TRUE(visit.Start(failure)) << failure;
    ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
    EXPECT_EQ(ThreadsOf(visit.Door().Pid()), c.threads + SanitizerThreads)
        << (c.terminal ? "terminal" : "headless");
    ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
    ASSERT_TRUE(visit.Answer(AnswerPrompt, "q"));
    EXPECT_EQ(visit.Finish(), 0);
  }
}

}  // namespace
}  // namespace e2e
