// The question loop in whole visits: the screen of one question, the walk
// through the file, the marks, the judging and the time-outs.

#include "game/question_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "visit/visit_rig.h"

namespace door::testing {
namespace {

// Rule carries its own CR LF while Title and Prompt do not, so the expected texts add it after
// Title.
const std::string Title = ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<";
const std::string Rule = std::string(50, '-') + "\r\n";
const std::string Prompt = "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]? ";

// The tenth line of the drop file switches ANSI for the caller; the other lines stay as
// RemoteCaller gives them.
std::vector<std::string> AnsiCaller(bool ansi) {
  std::vector<std::string> lines = RemoteCaller();
  lines[9] = ansi ? "TRUE" : "FALSE";
  return lines;
}

TEST(QuestionLoop, ScreenOfOneQuestionAsSent) {
  VisitRig rig;
  rig.WriteQuestions({Question("What colour is a clear sky?", "\\", '3')});
  rig.WriteDropFile(AnsiCaller(false));
  // The N of a script is used up before the first question. Each character after it serves one
  // question prompt, and a dot lets that prompt time out.
  ASSERT_EQ(rig.Run({}, "N3Q"), 0);
  // The left column is 36 wide: "RIGHT: 0" is 8 characters and 28 spaces, "<1> Red" 7 and 29. The
  // lone backslash as second line prints nothing, not even an empty line.
  const std::string expected =
      Title + "\r\n" + "You have been playing 0 minutes with 30 remaining.\r\n" + Rule +
      "RIGHT: 0" + std::string(28, ' ') + "WRONG: 0\r\n" + Rule + "\r\n" + "QUESTION:\r\n" +
      "What colour is a clear sky?\r\n" + "\r\n" + "<1> Red" + std::string(29, ' ') +
      "<2> Green\r\n" + "<3> Blue" + std::string(28, ' ') + "<4> Black\r\n" + "\r\n" + Prompt +
      "3\r\n\r\nYou are right!\r\n\r\n" + Title + "\r\n";
  EXPECT_NE(rig.Sent().find(expected), std::string::npos) << rig.Sent();
  // With one question in the file the walk comes back to it, and its second screen shows the new
  // count.
  EXPECT_NE(rig.Sent().find("RIGHT: 1" + std::string(28, ' ') + "WRONG: 0\r\n"), std::string::npos);
  EXPECT_EQ(rig.visit().RightCount, 1);
}

TEST(QuestionLoop, ColoursOfTheScreen) {
  VisitRig rig;
  rig.WriteQuestions({Question("Sky?", "\\", '3')});
  rig.WriteDropFile(AnsiCaller(true));
  // One right answer, one time-out and one wrong answer bring all three judgements into a single
  // visit.
  ASSERT_EQ(rig.Run({}, "N3.2Q"), 0);
  const std::string sent = rig.Sent();
  for (std::string_view colored :
       {"\x1b[37;40;1m>>>>>>> KESTRANE'S", "\x1b[33;40;1mYou have been playing",
        "\x1b[37;40;1mRIGHT: 0", "\x1b[31;40;1mWRONG: 0", "\x1b[36;40;1mQUESTION:",
        "\x1b[35;40;1mSky?", "\x1b[35;40;1m<1> Red", "\x1b[33;40;1mEnter Answer", "\x1b[34;40;1m3",
        "\x1b[37;40;1m\x1b[5mYou are right!", "\x1b[31;40;1m\x1b[5mTimed Out!",
        "\x1b[31;40;1mSorry, you are wrong!", "\x1b[33;40;1m\xC9\xCD\xCD"}) {
    EXPECT_NE(sent.find(colored), std::string::npos) << colored;
  }
  EXPECT_NE(sent.find(std::string(50, '-')), std::string::npos);  // plain, one text per dash
}

TEST(QuestionLoop, WalksTheFileFromARandomStartWithWrap) {
  VisitRig rig;
  rig.WriteNumberedQuestions(3);
  // Seven answers and the Q make eight questions, enough to go round the three records more than
  // twice.
  ASSERT_EQ(rig.Run({"/L"}, "N2222222Q"), 0);
  const std::string local = rig.Local();
  std::vector<int> shown;
  std::regex asked("Question ([0-9]+)");
  for (auto it = std::sregex_iterator(local.begin(), local.end(), asked);
       it != std::sregex_iterator(); ++it) {
    shown.push_back(std::stoi((*it)[1]));
  }
  ASSERT_EQ(shown.size(), 8u);
  // The start is random, so just the steps are checked: after 2 must come 0.
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], (shown[i - 1] + 1) % 3);
}

TEST(QuestionLoop, MarksOfTheQuestionLines) {
  struct Case {
    std::string line1, line2;
    bool line1Empty;      // length byte 0, the mark still in the first slot
    std::string between;  // what stands between "QUESTION:" CR LF and "<1>"
  };
  const Case cases[] = {
      {"First", "Second", false, "First\r\nSecond\r\n\r\n"},
      {";", "Second", false, "\r\nSecond\r\n\r\n"},
      {"\\", "\\", false, "\r\n"},
      {";ignored text", "\\", false, "\r\n\r\n"},
      {"\\", "", true, "\r\n\r\n"},
      {" ", "Second", true, "\r\nSecond\r\n\r\n"},
  };
  // Beside a plain question, so the file holds one record that passes the
  // checks (a file of none is no question file); both screens are shown.
  const std::string plain = RecordBytes(Question("Plain", "Line", '1'));
  for (const Case& c : cases) {
    VisitRig rig;
    QuestionRecord record = Question(c.line1, c.line2, '1');
    std::string bytes = RecordBytes(record);
    if (c.line1Empty) bytes[0] = 0;
    rig.WriteFile("THKESTRV.DAT", plain + bytes);
    rig.WriteDropFile(AnsiCaller(false));
    ASSERT_EQ(rig.Run({}, "N.Q"), 0);
    const std::string sent = rig.Sent();
    std::vector<std::string> screens;
    for (std::size_t from = sent.find("QUESTION:\r\n"); from != std::string::npos;
         from = sent.find("QUESTION:\r\n", from + 1)) {
      const std::size_t start = from + 11;
      screens.push_back(sent.substr(start, sent.find("<1>", start) - start));
    }
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_TRUE(screens[0] == c.between || screens[1] == c.between)
        << c.line1 << "/" << c.line2 << ": " << screens[0] << " | " << screens[1];
  }
}

TEST(QuestionLoop, JudgingAndCounts) {
  struct Case {
    const char* script;
    int16_t right, wrong;
    uint8_t timeouts;
    const char* echoAndJudgement;
  };
  const Case cases[] = {
      {"N1", 1, 0, 0, "1\r\n\r\nYou are right!\r\n\r\n"},
      {"N4", 0, 1, 0, "4\r\n\r\nSorry, you are wrong!\r\n\r\n"},
      {"N.", 0, 1, 1, "\0\r\n\r\nTimed Out!\r\n\r\n"},
      {"Nq", 0, 0, 0, "Q\r\n\r\n"},
      {"N5", 0, 1, 1, "\0\r\n\r\nTimed Out!\r\n\r\n"},  // a key outside 1234Q is ignored
  };
  for (const Case& c : cases) {
    VisitRig rig;
    rig.WriteNumberedQuestions(1);
    rig.WriteDropFile(AnsiCaller(false));
    // The added Q ends the visit after the judged question. For "Nq" the visit is over before it
    // is needed, which the count of one question below confirms.
    std::string script = std::string(c.script) + "Q";
    ASSERT_EQ(rig.Run({}, script), 0);
    EXPECT_EQ(rig.visit().RightCount, c.right) << c.script;
    EXPECT_EQ(rig.visit().WrongCount, c.wrong) << c.script;
    const std::string sent = rig.Sent();
    const std::string judged =
        Prompt + std::string(c.echoAndJudgement, std::strlen(c.echoAndJudgement + 1) + 1);
    EXPECT_NE(sent.find(judged), std::string::npos) << c.script;
    if (std::string_view(c.script) == "Nq") {
      EXPECT_EQ(Count(sent, "QUESTION:"), 1u);
    }
  }
}

// A damaged record whose answer character is NUL must not score a time-out.
TEST(QuestionLoop, RecordWithoutAnswerCharacterIsNeverRight) {
  VisitRig rig;
  // With a plain question beside it, as a file needs one; both time out.
  rig.WriteQuestions({Question("Broken", "\\", '\0'), Question("Plain", "\\", '1')});
  ASSERT_EQ(rig.Run({"/L"}, "N..Q"), 0);
  EXPECT_EQ(rig.visit().RightCount, 0);
  EXPECT_EQ(rig.visit().WrongCount, 2);
}

TEST(QuestionLoop, TwelveTimeOutsThenAnAnswerGoesOn) {
  VisitRig rig;
  rig.WriteNumberedQuestions(2);
  rig.WriteDropFile(AnsiCaller(false));
  // Starts at a value the check below rejects, so the test also fails if the hook never reaches
  // prompt 14.
  std::size_t timeoutsAtFourteenth = 99;
  rig.atPrompt = [&rig, &timeoutsAtFourteenth](std::size_t n) {
    // Prompt 14 follows twelve time-outs and one answer. A count of 0 there shows that an answer,
    // even a wrong one, starts the count afresh.
    if (n == 14) timeoutsAtFourteenth = rig.visit().TimeoutCount;
  };
  ASSERT_EQ(rig.Run({}, "N............2Q"), 0);
  EXPECT_EQ(timeoutsAtFourteenth, 0u);
  EXPECT_EQ(Count(rig.Sent(), "QUESTION:"), 14u);
  // Twelve time-outs and the wrong 2 each count as a wrong answer.
  EXPECT_EQ(rig.visit().WrongCount, 13);
  EXPECT_NE(rig.Sent().find("Thank you for playing Kestrane's Trivia!"),
            std::string::npos);  // not hung up
}

TEST(QuestionLoop, PlayedMinutes) {
  struct Case {
    pc::DateTime start;
    const char* first;
    const char* second;
  };
  // The second visit starts half a minute before midnight: the minutes must go on counting across
  // the change of date, and "playing -" would show that they had turned negative.
  const Case cases[] = {
      {{2026, 12, 22, 2, 12, 0, 0, 0},
       "playing 0 minutes with 20 remaining.",
       "playing 1 minute with "},
      {{2026, 12, 22, 23, 59, 30, 0, 0}, "playing 0 minutes with ", "playing 1 minute with "},
  };
  for (const Case& c : cases) {
    VisitRig rig;
    rig.start = c.start;
    rig.WriteNumberedQuestions(2);
    ASSERT_EQ(rig.Run({"/L", "/D70"}, "N.Q"), 0);
    const std::string& local = rig.Local();
    const std::size_t first = local.find(c.first);
    ASSERT_NE(first, std::string::npos);
    // Searching from the first text onward also checks the order of the two screens.
    EXPECT_NE(local.find(c.second, first), std::string::npos);
    EXPECT_EQ(local.find("playing -"), std::string::npos);
  }
}

// The file cut short under a running visit (another node rebuilding it):
// records that cannot be read are passed over, and when none can be read
// the visit ends as if the file were missing instead of walking for ever.
TEST(QuestionLoop, RecordsThatCannotBeReadArePassedOver) {
  struct Case {
    std::uintmax_t keptRecords;
    int code;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 1}}) {
    VisitRig rig;
    rig.WriteNumberedQuestions(5);
    rig.atPrompt = [&rig, &c](std::size_t n) {
      // The cut comes at the first prompt, when the visit has already counted five records and
      // shown one. The later steps of the walk therefore meet numbers that no longer exist.
      if (n == 1)
        std::filesystem::resize_file(rig.Path("THKESTRV.DAT"),
                                     c.keptRecords * QuestionRecord::Size);
    };
    EXPECT_EQ(rig.Run({"/L"}, "N22Q"), c.code) << c.keptRecords;
    const std::string& local = rig.Local();
    if (c.code == 0) {
      // Every question after the cut is record 0.
      std::vector<int> shown;
      std::regex asked("Question ([0-9]+)");
      for (auto it = std::sregex_iterator(local.begin(), local.end(), asked);
           it != std::sregex_iterator(); ++it) {
        shown.push_back(std::stoi((*it)[1]));
      }
      // The first question was shown before the cut and may be any of the five, so its number is
      // not checked.
      ASSERT_EQ(shown.size(), 3u);
      EXPECT_EQ(shown[1], 0);
      EXPECT_EQ(shown[2], 0);
    } else {
      EXPECT_NE(local.find("Kestrane's Trivia data file not found!"), std::string::npos);
    }
  }
}

// A caller who stopped one screen (space during the output) sees the next.
TEST(QuestionLoop, AbortStopsOneScreenOnly) {
  VisitRig rig;
  rig.WriteNumberedQuestions(2);
  rig.WriteDropFile(AnsiCaller(false));
  rig.atPrompt = [&rig](std::size_t n) {
    if (n == 1) rig.line().Inject("2 ");  // the answer, then a space that stops the judgement
  };
  // The dot types nothing at the first prompt, so the injected 2 is its answer; the Q then ends
  // the visit at the second.
  ASSERT_EQ(rig.Run({}, "N.Q"), 0);
  const std::string sent = rig.Sent();
  EXPECT_EQ(sent.find("Sorry, you are wrong!"), std::string::npos);
  EXPECT_EQ(Count(sent, "QUESTION:"), 2u);
  // The answer still counts although its judgement was not shown: stopping the output does not
  // skip the scoring.
  EXPECT_EQ(rig.visit().WrongCount, 1);
}

// The door turns to wait only at a prompt, never part-way through a screen:
// a key that comes while a screen is still being written is taken for an
// abort and lost. In a local visit no device changes while a screen is
// written, which must not make the writing count as idle. Events of the
// virtual clock run only while the door waits, so one every millisecond
// sees each wait.
TEST(QuestionLoop, TheDoorWaitsOnlyAtAPromptNeverInsideAScreen) {
  VisitRig rig;
  rig.WriteNumberedQuestions(4);
  rig.Build({"/L"});
  std::vector<std::string> inside;  // the screens waited in, up to the wait
  std::function<void()> look = [&] {
    const std::string& shown = rig.Local();
    const std::size_t screen = shown.rfind("You have been playing");
    if (screen != std::string::npos && shown.find(Prompt, screen) == std::string::npos)
      inside.push_back(shown.substr(screen));
    rig.clock().Schedule(rig.clock().Micros() + 1000, look);
  };
  look();
  EXPECT_EQ(rig.RunBuilt("N1234123Q"), 0);
  EXPECT_EQ(rig.visit().RightCount + rig.visit().WrongCount, 7);
  EXPECT_TRUE(inside.empty()) << inside.size() << " waits inside a screen, the first after:\n"
                              << inside.front();
}

}  // namespace
}  // namespace door::testing
