#include "game/prompts.h"

#include <string>

#include "console/console_rig.h"

namespace door::testing {
namespace {

class PromptsTest : public ::testing::TestWithParam<bool> {
 protected:
  PromptsTest() : rig({.remote = GetParam()}), prompts(rig.visit, rig.crt(), *rig.console) {}
  // A key from the caller: over the line when remote, else at the keyboard.
  void KeyAt(uint64_t at, char c) {
    if (GetParam()) {
      rig.line().InjectAt(at, std::string(1, c));
    } else {
      rig.KeyAt(at, static_cast<uint8_t>(c));
    }
  }
  ConsoleRig rig;
  Prompts prompts;
};

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, PromptsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Remote" : "Local"; });

TEST_P(PromptsTest, PollKeyGivesNulWhenNothingWaits) { EXPECT_EQ(prompts.PollKey(), 0); }

TEST_P(PromptsTest, TimedKeyTakesAnAllowedKeyInUpperCase) {
  struct Case {
    std::string keys;
    char expected;
  };
  for (const Case& c : {Case{"q", 'Q'}, Case{"72", '2'}, Case{"x!Q", 'Q'}, Case{"3", '3'}}) {
    SCOPED_TRACE(c.keys);
    uint64_t at = rig.Now() + Second / 4;
    for (char k : c.keys) KeyAt(at += Second / 4, k);
    char key = 'z';
    prompts.TimedKey(key, "1234Q");
    EXPECT_EQ(key, c.expected);
    EXPECT_LE(rig.Now() - at, Second / 10);  // at once
  }
}

// A caller who pastes a page of text the prompt cannot use, then answers:
// the prompt works through it at once, as busy as any loop that finds keys
// waiting, and takes the answer long before its time is up. Only a line
// holds a page; the keyboard holds 64 keys.
TEST(RemotePrompts, UselessKeysInABurstAreWorkedThroughAtOnce) {
  ConsoleRig rig({.remote = true});
  Prompts prompts(rig.visit, rig.crt(), *rig.console);
  rig.line().InjectAt(rig.Now() + Second / 4, std::string(3000, 'x') + "2");
  char key = 0;
  prompts.TimedKey(key, "1234Q");
  EXPECT_EQ(key, '2');
  EXPECT_LE(rig.Now(), Second);
}

TEST_P(PromptsTest, KeysTypedBeforeThePromptAreThrownAway) {
  if (GetParam()) {
    rig.Receive("1");
  } else {
    rig.crt().PushKey('1');
  }
  KeyAt(rig.Now() + 3 * Second, '2');
  char key = 0;
  prompts.TimedKey(key, "1234Q");
  EXPECT_EQ(key, '2');
}

// The whole-second clock: the prompt gives up between AnswerSeconds and
// AnswerSeconds + 1 after it began, counted from its start, not from the
// last key; 0 gives up at the next tick, a negative value after one look.
TEST_P(PromptsTest, TimesOutOnTheSecondsClock) {
  struct Case {
    int16_t answerSeconds;
    pc::DateTime start;
    uint64_t phase;
  };
  const pc::DateTime day = At(12, 0, 0);
  const pc::DateTime beforeMidnight = At(23, 59, 55);
  const Case cases[] = {
      {10, day, 0},
      {10, day, Second / 2},
      {10, day, Second - 1000},
      {0, day, Second / 2},
      {1, day, Second / 2},
      {10, beforeMidnight, Second / 3},
      {30, beforeMidnight, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.answerSeconds << " s from " << int{c.start.hour} << "h +" << c.phase);
    ConsoleRig caseRig({.remote = GetParam(), .start = c.start});
    Prompts casePrompts(caseRig.visit, caseRig.crt(), *caseRig.console);
    caseRig.visit.AnswerSeconds = c.answerSeconds;
    caseRig.clock().Advance(c.phase);
    caseRig.KeyAt(c.phase + Second / 4, 'x');  // not allowed: dropped, the time still counts
    char key = 'z';
    casePrompts.TimedKey(key, "1234Q");
    EXPECT_EQ(key, 0);
    uint64_t waited = caseRig.Now() - c.phase;
    EXPECT_GE(waited, uint64_t(c.answerSeconds) * Second);
    EXPECT_LE(waited, uint64_t(c.answerSeconds + 1) * Second);
  }
}

TEST_P(PromptsTest, NegativeAnswerSecondsEndsAfterTheFirstLook) {
  rig.visit.AnswerSeconds = -1;
  char key = 'z';
  prompts.TimedKey(key, "1234Q");
  EXPECT_EQ(key, 0);
  EXPECT_LT(rig.Now(), Second);
}

TEST_P(PromptsTest, FunctionKeyGivesNulAndTheWaitGoesOn) {
  rig.ExtendedKeyAt(Second, 59);  // F1
  KeyAt(3 * Second, '4');
  char key = 0;
  prompts.TimedKey(key, "1234Q");
  EXPECT_EQ(key, '4');
}

TEST_P(PromptsTest, NulIsNeverAnAllowedKey) {
  rig.visit.AnswerSeconds = 2;
  if (GetParam()) {
    KeyAt(Second / 2, '\0');  // a received NUL
  } else {
    rig.ExtendedKeyAt(Second / 2, 59);  // a function key reads as NUL
  }
  char key = 'z';
  prompts.TimedKey(key, std::string_view("1\0", 2));
  EXPECT_EQ(key, 0);
  EXPECT_GE(rig.Now(), 2 * Second);
}

TEST(PollKey, LaterReadWinsWhenBothAreWaiting) {
  ConsoleRig rig;
  Prompts prompts(rig.visit, rig.crt(), *rig.console);
  rig.Receive("r");
  rig.crt().PushKey('l');
  EXPECT_EQ(prompts.PollKey(), 'r');
  EXPECT_FALSE(rig.crt().KeyPressed());
}

TEST(TimedKey, LostCarrierEndsThePrompt) {
  ConsoleRig rig;
  Prompts prompts(rig.visit, rig.crt(), *rig.console);
  rig.clock().Schedule(2 * Second, [&] { rig.line().SetDcd(false); });
  char key = 0;
  EXPECT_EQ(rig.EndCode([&] { prompts.TimedKey(key, "1234Q"); }), 0);
  EXPECT_LT(rig.Now(), 3 * Second);
}

TEST(TextFormatting, Table) {
  struct Case {
    Text result;
    std::string expected;
  };
  const std::string ten(10, 'a'), thirtyFive(35, 'b'), thirtySix(36, 'c');
  const Case cases[] = {
      {PadRight(ten, 35), ten + std::string(26, ' ')},
      {PadRight(thirtyFive, 35), thirtyFive + " "},
      {PadRight(thirtySix, 35), thirtySix},
      {PadRight("", 0), " "},
      {PadRight("x", 255), "x" + std::string(254, ' ')},
      {ZeroPad("5"), "05"},
      {ZeroPad(""), "00"},
      {ZeroPad("12"), "12"},
      {ZeroPad("123"), "123"},
      {IntToText(-12), "-12"},
      {IntToText(0), "0"},
      {IntToText(2147483647), "2147483647"},
      {IntToText(-2147483647 - 1), "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.View(), c.expected);
}

TEST(DateText, MonthDayAndTwoDigitYear) {
  struct Case {
    pc::DateTime date;
    std::string expected;
  };
  for (const Case& c :
       {Case{At(12, 0, 0, 1993, 1, 5), "01-05-93"}, Case{At(9, 0, 0, 2024, 7, 14), "07-14-24"},
        Case{At(23, 59, 59, 2000, 12, 31), "12-31-00"}}) {
    ConsoleRig rig({.remote = false, .start = c.date});
    EXPECT_EQ(DateText(rig.machine->dos()).View(), c.expected);
  }
}

}  // namespace
}  // namespace door::testing
