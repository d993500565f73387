// Whole remote visits of the built door with the caller on a socket.

#include <gtest/gtest.h>

#include "e2e/caller_screen.h"
#include "e2e/remote_rig.h"

namespace e2e {
namespace {

constexpr int Blue = 4, Green = 2, Cyan = 6, Red = 1, Magenta = 5, Yellow = 3, White = 7;

#if THKESTRV_HAVE_VTERM

// "y" to the ANSI question: from then on the caller's screen is in colour,
// each message in its own colour and bold.
TEST(RemoteVisitScreen, ColoursAfterYesToTheAnsiQuestion) {
  RemoteVisit visit({});
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "y"));
  ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
  CallerScreen screen;
  screen.Feed(visit.Caller().Data());

  EXPECT_EQ(screen.ColourOf(">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<"),
            (CellColour{White, true}));
  EXPECT_EQ(screen.ColourOf("You have been playing 0 minutes with 30 remaining."),
            (CellColour{Yellow, true}));
  int rightRow = screen.FindRow("RIGHT: 0");
  ASSERT_GE(rightRow, 1);
  EXPECT_EQ(screen.Row(rightRow), "RIGHT: 0                            WRONG: 0");
  EXPECT_EQ(screen.Colour(rightRow, 0), (CellColour{White, true}));
  EXPECT_EQ(screen.Colour(rightRow, 36), (CellColour{Red, true}));
  EXPECT_EQ(screen.Row(rightRow - 1), std::string(50, '-'));
  EXPECT_EQ(screen.Colour(rightRow - 1, 0), (CellColour{-1, false}));
  EXPECT_EQ(screen.Row(rightRow + 1), std::string(50, '-'));
  EXPECT_EQ(screen.ColourOf("QUESTION:"), (CellColour{Cyan, true}));
  int first = screen.FindRow("<1> ");
  ASSERT_GT(first, 0);
  EXPECT_EQ(screen.Row(first).find("<2> "), 36u);
  EXPECT_EQ(screen.Row(first + 1).find("<3> "), 0u);
  EXPECT_EQ(screen.Row(first + 1).find("<4> "), 36u);
  for (int col : {0, 36}) {
    EXPECT_EQ(screen.Colour(first, col), (CellColour{Magenta, true}));
    EXPECT_EQ(screen.Colour(first + 1, col), (CellColour{Magenta, true}));
  }
  EXPECT_EQ(screen.ColourOf("Enter Answer:"), (CellColour{Yellow, true}));
  EXPECT_EQ(screen.Row(screen.FindRow("Enter Answer:")),
            "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]?");

  ASSERT_TRUE(visit.Answer(AnswerPrompt, "q"));
  EXPECT_EQ(visit.Finish(), 0);
  screen.Feed(visit.SinceMark());
  EXPECT_EQ(screen.ColourOf(">>>>>>>> KESTRANE'S HOLLOW TRIVIA! <<<<<<<<"),
            (CellColour{Yellow, true}));
  EXPECT_EQ(screen.ColourOf(ThankYou), (CellColour{Blue, true}));
  // The blinking line keeps its colour on the screen and carries its blink
  // sequence inside the blue wrapping.
  EXPECT_EQ(screen.ColourOf(StandBy), (CellColour{Blue, true, true}));
  EXPECT_NE(
      visit.SinceMark().find("\x1b[34;40;1m\x1b[5m" + std::string(StandBy) + "\r\n\x1b[00;40m"),
      std::string::npos);
}

// The drop file's ANSI line colours the visit from the first banner on.
TEST(RemoteVisitScreen, AnsiFromTheDropFileColoursTheFirstBanner) {
  RemoteVisit::Setup setup;
  setup.drop.Set(10, "TRUE");
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
  CallerScreen screen;
  screen.Feed(visit.Caller().Data());
  EXPECT_EQ(screen.ColourOf("KESTRANE'S HOLLOW TRIVIA!"), (CellColour{Yellow, true}));
  EXPECT_EQ(screen.ColourOf("- Top Ten Review -"), (CellColour{Green, true}));
  EXPECT_EQ(screen.ColourOf("You must answer at least 20 questions to"), (CellColour{Blue, true}));
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.Answer(AnswerPrompt, "q"));
  EXPECT_EQ(visit.Finish(), 0);
}

#endif

// "n" keeps the whole visit free of escape sequences; the answer is echoed
// and judged, and the next screen counts it.
TEST(RemoteVisit, PlainVisitAnswersAndQuits) {
  RemoteVisit visit({});
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.Answer(AnswerPrompt, "2"));
  ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
  std::string judged = visit.SinceMark();
  EXPECT_EQ(judged.rfind("2\r\n", 0), 0u) << judged.substr(0, 40);
  bool right = judged.find("You are right!") != std::string::npos;
  bool wrong = judged.find("Sorry, you are wrong!") != std::string::npos;
  EXPECT_NE(right, wrong);
  EXPECT_NE(judged.find(right ? "RIGHT: 1" : "WRONG: 1"), std::string::npos);
  ASSERT_TRUE(visit.Answer(AnswerPrompt, "Q"));
  EXPECT_EQ(visit.Finish(), 0);
  EXPECT_EQ(visit.Caller().Data().find('\x1b'), std::string::npos);
  EXPECT_NE(visit.SinceMark().find(std::string(ThankYou) + "\r\n" + StandBy + "\r\n"),
            std::string::npos);
}

struct EndCase {
  const char* name;
  int timeLimit;  // drop file line 14
  std::vector<const char*> args;
  const char* key;      // at the first answer prompt; nullptr: none
  bool hangUpByCaller;  // the caller closes the socket at the first answer prompt
  int code;
  std::vector<const char*> said;  // in this order, after the ANSI answer
  std::vector<const char*> notSaid;
};

class RemoteVisitEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(RemoteVisitEnds, FarewellAndExitCode) {
  const EndCase& c = GetParam();
  RemoteVisit::Setup setup;
  setup.drop.Set(14, std::to_string(c.timeLimit));
  for (const char* arg : c.args) setup.args.emplace_back(arg);
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  if (c.key) {
    ASSERT_TRUE(visit.Answer(AnswerPrompt, c.key));
  }
  if (c.hangUpByCaller) {
    ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
    visit.Caller().Close();
    EXPECT_EQ(visit.Door().Wait(Patience), c.code);
    return;
  }
  EXPECT_EQ(visit.Finish(), c.code);
  std::string said = visit.SinceMark();
  std::size_t at = 0;
  for (const char* text : c.said) {
    at = said.find(text, at);
    ASSERT_NE(at, std::string::npos) << "missing: " << text << "\n" << said;
  }
  for (const char* text : c.notSaid) EXPECT_EQ(said.find(text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RemoteVisitEnds,
    ::testing::Values(
        EndCase{"Quit", 30, {}, "q", false, 0, {"Q\r\n", ThankYou, StandBy}, {"allotted"}},
        EndCase{"TimeAllowance",
                2,
                {},
                nullptr,
                false,
                0,
                {"You have used all your allotted time!", ThankYou, StandBy},
                {AnswerPrompt}},
        EndCase{"CarrierLost", 30, {}, nullptr, true, 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteVisit, ThirteenTimeOutsInARow) {
  RemoteVisit::Setup setup;
  setup.args = {"/D0"};
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  EXPECT_EQ(visit.Finish(), 0);
  EXPECT_EQ(Count(visit.Caller().Data(), "Timed Out!"), 13u);
  EXPECT_EQ(Count(visit.Caller().Data(), AnswerPrompt), 13u);
  // The door hangs up its own line after the run, so the carrier is gone
  // before any farewell; the modem commands never reach the caller. Only
  // what follows the last time-out counts: a bundled question may name ATH.
  const std::string& data = visit.Caller().Data();
  std::size_t lastTimeOut = data.rfind("Timed Out!");
  ASSERT_NE(lastTimeOut, std::string::npos);
  std::string afterRun = data.substr(lastTimeOut);
  for (const char* text : {ThankYou, "Try again", "ATH", "\x01"})
    EXPECT_EQ(afterRun.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace e2e
