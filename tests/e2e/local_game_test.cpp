// The operator's own game on the local console at a human pace: the door on
// a pseudo-terminal as `scripts/play` starts it, its screen rendered by the
// terminal emulator library, keys typed a while after each prompt shows.
// Every key must be judged as typed, however long after the prompt it comes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/question_record.h"
#include "e2e/caller_screen.h"
#include "e2e/remote_rig.h"

namespace e2e {
namespace {

#if THKESTRV_HAVE_VTERM

constexpr const char* TimedOut = "Timed Out!";
// The prompts as a screen row shows them, without their last space.
constexpr const char* AnsiPrompt = "Do you want ANSI/GRAPHICS? [y/n]";
constexpr const char* AnswerRow = "Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]?";

// Question n names its own right answer, so the player can answer right or
// wrong on purpose.
int RightAnswerOf(int n) { return n % 4 + 1; }

constexpr int QuestionCount = 24;

std::string PacedQuestions() {
  std::string bytes;
  for (int n = 0; n < QuestionCount; ++n) {
    common::QuestionRecord r;
    r.Line1.Assign("Paced question " + std::to_string(n) + ": the answer is " +
                   std::to_string(RightAnswerOf(n)));
    r.Line2.Assign("\\");
    for (int a = 0; a < 4; ++a) r.Answers[a].Assign("Choice " + std::to_string(a + 1));
    r.Correct = static_cast<char>('0' + RightAnswerOf(n));
    std::string record(common::QuestionRecord::Size, '\0');
    r.ToBytes(reinterpret_cast<uint8_t*>(record.data()));
    bytes += record;
  }
  return bytes;
}

class LocalPlayer {
 public:
  bool Start() {
    dir_.Write("THKESTRV.DAT", PacedQuestions());
    DoorProcess::Options options;
    options.dir = dir_.Path();
    options.args = {"/L"};
    options.terminal = true;
    options.env = {{"THKESTRV_MONITOR", "off"}};
    return door_.Start(options);
  }

  // Waits until the screen satisfies shown; what it last showed, for the
  // failure message, when it never does.
  template <class Shown>
  bool WaitUntil(Shown shown, std::string& last, Millis patience = Patience) {
    auto deadline = SteadyClock::now() + patience;
    for (;;) {
      Render();
      if (shown()) return true;
      if (SteadyClock::now() >= deadline) {
        last = ScreenText();
        return false;
      }
      usleep(5000);
    }
  }
  bool WaitForText(const std::string& text, std::string& last) {
    return WaitUntil([&] { return screen_.FindRow(text) >= 0; }, last);
  }
  // The answer prompt of a question screen whose score line shows right and wrong.
  bool WaitForQuestion(int right, int wrong, std::string& last, Millis patience = Patience) {
    const std::string score = "RIGHT: " + std::to_string(right);
    const std::string wrongs = "WRONG: " + std::to_string(wrong);
    return WaitUntil(
        [&] {
          const int prompt = screen_.FindRow(AnswerRow);
          const int scoreRow = screen_.FindRow("RIGHT: ");
          return prompt >= 0 && scoreRow >= 0 && scoreRow < prompt &&
                 screen_.Row(scoreRow).find(score) != std::string::npos &&
                 screen_.Row(scoreRow).find(wrongs) != std::string::npos;
        },
        last, patience);
  }
  int ScreenRowOf(const std::string& text) { return screen_.FindRow(text); }
  // The question number on the screen's question line.
  int QuestionShown() {
    const int row = screen_.FindRow("Paced question ");
    if (row < 0) return -1;
    const std::string text = screen_.Row(row);
    return std::atoi(text.c_str() + text.find("Paced question ") + 15);
  }
  // The screen of question number, its score line showing right and wrong.
  bool ShowsQuestion(int right, int wrong, int number) {
    Render();
    std::string ignored;
    return QuestionShown() == number && WaitForQuestion(right, wrong, ignored, Millis(0));
  }
  bool EverShowed(const std::string& text) const { return seen_.find(text) != std::string::npos; }
  // Seconds of the player's own time, the screen followed meanwhile.
  void Pace(double seconds) {
    auto until =
        SteadyClock::now() + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
    while (SteadyClock::now() < until) {
      Render();
      usleep(5000);
    }
  }

  void Type(const std::string& keys) { door_.Type(keys); }
  DoorProcess& Door() { return door_; }
  const ScratchDir& Dir() const { return dir_; }
  std::string ScreenText() {
    std::string out;
    for (int row = 0; row < CallerScreen::Rows; ++row) out += screen_.Row(row) + "\n";
    return out;
  }

 private:
  void Render() {
    door_.DrainTerminal();
    const std::string& out = door_.TerminalOutput();
    screen_.Feed(out.substr(fed_));
    fed_ = out.size();
    for (int row = 0; row < CallerScreen::Rows; ++row) {
      const std::string text = screen_.Row(row);
      if (text.find(TimedOut) != std::string::npos) seen_ += text + "\n";
    }
  }

  ScratchDir dir_;
  DoorProcess door_;
  CallerScreen screen_{CallerScreen::Charset::Utf8};
  std::size_t fed_ = 0;
  std::string seen_;  // rows of note seen at any time
};

// Twenty answers at the pace of a player who reads each question as it
// shows and answers 0.3 to 2 seconds after the last key, every third one
// wrong on purpose: each is judged as typed, the score enters the top ten,
// the farewell comes and the door ends with 0. A door still writing (or
// drawing) a screen when its key comes takes that key for an abort, and
// every answer after it lands on the wrong question.
TEST(LocalGame, EveryKeyAtAHumanPaceIsJudgedAsTyped) {
  const std::vector<double> pace = {0.3, 1.05, 0.55, 2.0, 0.8, 1.5, 0.35, 1.2, 0.65, 1.8};
  LocalPlayer player;
  ASSERT_TRUE(player.Start());
  std::string last;
  ASSERT_TRUE(player.WaitForText(AnsiPrompt, last)) << last;
  // What a terminal sends of its own (reports of its cursor, attributes,
  // colours, version, focus) answers nothing, not even with a y, n or CR in it.
  player.Type("\x1b[24;80R\x1b[?64;1;2;6;22c\x1b]11;rgb:0000/0000/0000\x07\x1b[I");
  player.Type("\x1bP>|tiny yes-no term\r\x1b\\");
  player.Pace(0.5);
  EXPECT_LT(player.ScreenRowOf("RIGHT: "), 0) << "the ANSI question was answered:\n"
                                              << player.ScreenText();
  player.Pace(pace[0]);
  player.Type("n");
  ASSERT_TRUE(player.WaitForQuestion(0, 0, last)) << last;
  const int first = player.QuestionShown();
  ASSERT_GE(first, 0) << player.ScreenText();
  int right = 0, wrong = 0;
  std::string late;  // answers not yet judged when the next key was due
  for (int answer = 0; answer < 20; ++answer) {
    // The questions come in file order.
    const int question = (first + answer) % QuestionCount;
    const bool rightOnPurpose = answer % 3 != 0;
    const int key = rightOnPurpose ? RightAnswerOf(question) : RightAnswerOf(question) % 4 + 1;
    player.Pace(pace[static_cast<std::size_t>(answer) % pace.size()]);
    if (!player.ShowsQuestion(right, wrong, question)) late += " " + std::to_string(answer);
    player.Type(std::to_string(key));
    (rightOnPurpose ? right : wrong) += 1;
  }
  ASSERT_TRUE(player.WaitForQuestion(right, wrong, last))
      << "the answers were not judged as typed (not on the screen when the next key came:" << late
      << "); the screen:\n"
      << last;
  EXPECT_EQ(player.QuestionShown(), (first + 20) % QuestionCount);
  EXPECT_FALSE(player.EverShowed(TimedOut));
  player.Pace(0.5);
  player.Type("q");
  ASSERT_TRUE(player.WaitForText("CONGRATULATIONS... You have entered the TOP TEN WINNERS!", last))
      << last;
  ASSERT_TRUE(player.WaitForText("Press your ENTER key to continue", last)) << last;
  player.Pace(0.7);
  player.Type("\r");
  ASSERT_TRUE(player.WaitForText(ThankYou, last)) << last;
  EXPECT_EQ(player.Door().Wait(Patience), 0);
  const std::string percentage = std::to_string(right * 100 / (right + wrong)) + "% ";
  EXPECT_NE(player.Dir().Read("THKESTRV.TOP").find(percentage), std::string::npos)
      << player.Dir().Read("THKESTRV.TOP");
}

#endif

}  // namespace
}  // namespace e2e
