#include <string>
#include <vector>

#include "console/console_rig.h"

namespace door::testing {
namespace {

constexpr std::string_view OneTry =
    "\x01\x01\x01"
    "ATH\r";

TEST(ClockSeconds, CountsSecondsSinceMidnight) {
  ConsoleRig rig({.remote = false, .start = At(23, 59, 59)});
  EXPECT_EQ(rig.console->ClockSeconds(), 24 * 3600 - 1);
  rig.clock().Advance(Second);
  EXPECT_EQ(rig.console->ClockSeconds(), 0);
}

TEST(StillOnline, WatchesTheCarrierOnlyWhileTheModemIsActive) {
  ConsoleRig rig;
  EXPECT_TRUE(rig.console->StillOnline());
  rig.line().SetDcd(false);
  EXPECT_EQ(rig.EndCode([&] { rig.console->StillOnline(); }), 0);
  rig.visit.ModemActive = false;
  EXPECT_EQ(rig.EndCode([&] { EXPECT_TRUE(rig.console->StillOnline()); }), std::nullopt);
}

TEST(CarrierDetected, ReadsTheCallersPortAndNothingOutsideOneToFour) {
  ConsoleRig rig;
  EXPECT_TRUE(rig.console->CarrierDetected());
  for (uint8_t port : {0, 5, 8, 255}) {
    rig.visit.Caller.ComPort = port;
    EXPECT_FALSE(rig.console->CarrierDetected()) << int{port};
  }
}

// The whole-second clock: a wait of t ends at the ceil(t)-th change of the
// seconds count, across midnight too.
TEST(WaitSeconds, EndsOnTheChangesOfTheSecondsCount) {
  struct Case {
    pc::DateTime start;
    uint64_t phase;
    double seconds;
    uint64_t endsAt;  // virtual micros
  };
  const pc::DateTime day = At(12, 0, 0);
  const pc::DateTime midnight = At(23, 59, 59);
  const Case cases[] = {
      {day, Second / 2, 0.3, Second},          {day, Second / 2, 0.8, Second},
      {day, Second / 2, 2.0, 2 * Second},      {day, 0, 2.0, 2 * Second},
      {midnight, Second / 2, 2.0, 2 * Second}, {midnight, Second / 2, 0.8, Second},
      {day, Second / 2, 0.0, Second / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << " s from " << c.phase << " us");
    ConsoleRig rig({.remote = false, .start = c.start});
    rig.clock().Advance(c.phase);
    rig.console->WaitSeconds(c.seconds);
    EXPECT_EQ(rig.Now(), c.endsAt);
  }
}

// With the carrier up throughout: two tries, then DTR is dropped for 500 ms.
TEST(HangUp, StubbornCarrierGetsTwoTriesAndTheDtrDrop) {
  ConsoleRig rig;
  StandInModem modem(rig, {.answersOk = false, .hangsUpOnAth = false, .hangsUpOnDtr = false});
  rig.console->HangUp();
  EXPECT_EQ(rig.line().SentText(), std::string(OneTry) + std::string(OneTry));

  std::vector<pc::TestLine::SentByte> sent = rig.line().Sent();
  // 100 ms, then the 2 s guard wait, then the escapes 20 ms apart.
  EXPECT_GE(sent[0].micros, 1100000u);
  EXPECT_LE(sent[0].micros, 2100000u);
  EXPECT_GE(sent[1].micros - sent[0].micros, 20000u);
  EXPECT_GE(sent[2].micros - sent[1].micros, 20000u);
  // The answer wait gives up within 2 s; ATH follows.
  EXPECT_LE(sent[3].micros - sent[2].micros, 2 * Second + 20000);
  EXPECT_GE(sent[4].micros - sent[3].micros, 10000u);

  std::vector<pc::TestLine::ModemOutputs> history = rig.line().OutputHistory();
  ASSERT_GE(history.size(), 2u);
  auto off = history[history.size() - 2], on = history.back();
  EXPECT_FALSE(off.dtr);
  EXPECT_TRUE(on.dtr);
  EXPECT_EQ(on.micros - off.micros, 500000u);
  EXPECT_GT(off.micros, sent.back().micros);
  EXPECT_LE(rig.Now(), 12 * Second);
}

// The answer wait counts its 2 s across midnight like any other wait.
TEST(HangUp, AnswerWaitSpanningMidnightKeepsItsLength) {
  ConsoleRig rig({.start = At(23, 59, 57)});
  StandInModem modem(rig, {.answersOk = false, .hangsUpOnAth = true, .hangsUpOnDtr = true});
  rig.console->HangUp();
  std::vector<pc::TestLine::SentByte> sent = rig.line().Sent();
  ASSERT_EQ(rig.line().SentText(), OneTry);
  EXPECT_GE(sent[3].micros - sent[2].micros, Second * 3 / 2);
  EXPECT_LE(sent[3].micros - sent[2].micros, 2 * Second + 20000);
}

TEST(HangUp, ModemThatAnswersAndDropsTheLineGetsOneTry) {
  ConsoleRig rig;
  StandInModem modem(rig, {});
  rig.console->HangUp();
  EXPECT_EQ(rig.line().SentText(), OneTry);
  std::vector<pc::TestLine::SentByte> sent = rig.line().Sent();
  // The "0" is taken at the next look, not after the whole 2 s answer wait.
  EXPECT_LT(sent[3].micros - sent[2].micros, Second + 20000);
  for (const auto& output : rig.line().OutputHistory()) {
    if (output.micros > 0) {
      EXPECT_TRUE(output.dtr);
    }
  }
  EXPECT_EQ(rig.EndCode([&] { rig.console->StillOnline(); }), 0);
}

TEST(HangUp, ModemThatOnlyObeysDtr) {
  ConsoleRig rig;
  StandInModem modem(rig, {.answersOk = true, .hangsUpOnAth = false, .hangsUpOnDtr = true});
  rig.console->HangUp();
  EXPECT_EQ(rig.line().SentText(), std::string(OneTry) + std::string(OneTry));
  EXPECT_FALSE(rig.console->CarrierDetected());
}

// An echoing modem: one byte looked at per pass, the wait still ends in 2 s.
TEST(HangUp, ChattyModemCannotStretchTheAnswerWait) {
  ConsoleRig rig;
  StandInModem modem(rig, {.answersOk = false, .hangsUpOnAth = true, .hangsUpOnDtr = true});
  rig.clock().Schedule(1900000, [&] { rig.line().Inject("ATZ\r\nERROR\r\n"); });
  rig.console->HangUp();
  std::vector<pc::TestLine::SentByte> sent = rig.line().Sent();
  ASSERT_EQ(rig.line().SentText(), OneTry);
  EXPECT_LE(sent[3].micros - sent[2].micros, 2 * Second + 20000);
}

TEST(HangUp, CarrierAlreadyGoneOnlyDrainsAndPauses) {
  ConsoleRig rig;
  rig.line().SetDcd(false);
  rig.console->HangUp();
  EXPECT_EQ(rig.line().SentText(), "");
  EXPECT_GE(rig.Now(), 100000u);
  EXPECT_LT(rig.Now(), Second);  // no guard wait, no DTR drop
}

TEST(HangUp, DrainThrowsAwayWhatTheCallerSends) {
  ConsoleRig rig;
  rig.line().SetDcd(false);
  rig.Receive("junk");
  rig.console->HangUp();
  EXPECT_FALSE(rig.com->ComCharReady());
  EXPECT_GE(rig.Now(), 150000u);  // one 50 ms pass, then 100 ms
  EXPECT_LT(rig.Now(), Second);
}

// A caller whose bytes never stop must not keep the hang-up from starting.
TEST(HangUp, CallerThatNeverStopsSendingIsStillHungUp) {
  ConsoleRig rig;
  StandInModem modem(rig, {});
  std::function<void()> chatter = [&] {
    if (!rig.console->CarrierDetected()) return;
    rig.line().Inject("x");
    rig.clock().Schedule(rig.Now() + 10000, chatter);
  };
  rig.Receive("x");
  rig.clock().Schedule(rig.Now() + 10000, chatter);
  rig.console->HangUp();
  EXPECT_NE(rig.line().SentText().find("ATH\r"), std::string::npos);
  EXPECT_FALSE(rig.console->CarrierDetected());
}

TEST(HangUp, DoesNothingWithoutAnActiveModem) {
  ConsoleRig rig;
  rig.visit.ModemActive = false;
  rig.console->HangUp();
  EXPECT_EQ(rig.line().SentText(), "");
  EXPECT_LT(rig.Now(), Second);
}

// A line whose carrier survives every hang-up is given back to the host
// after the third, as a lost carrier would be.
TEST(HangUp, ThirdFailedHangUpEndsTheVisit) {
  ConsoleRig rig;
  StandInModem modem(rig, {.answersOk = true, .hangsUpOnAth = false, .hangsUpOnDtr = false});
  EXPECT_EQ(rig.EndCode([&] { rig.console->HangUp(); }), std::nullopt);
  EXPECT_EQ(rig.EndCode([&] { rig.console->HangUp(); }), std::nullopt);
  EXPECT_EQ(rig.EndCode([&] { rig.console->HangUp(); }), 0);
}

TEST(HangUp, InactivityWithAStubbornCarrierEndsAfterThreeHangUps) {
  ConsoleRig rig;
  StandInModem modem(rig, {.answersOk = true, .hangsUpOnAth = false, .hangsUpOnDtr = false});
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorReadKey(); }), 0);
  std::string sent = rig.line().SentText();
  std::size_t tries = 0;
  for (std::size_t at = sent.find("ATH\r"); at != std::string::npos;
       at = sent.find("ATH\r", at + 1))
    ++tries;
  EXPECT_EQ(tries, 6u);
  EXPECT_LE(rig.Now(), 180 * Second + 3 * 12 * Second);
}

// A caller who hangs up during one of the hang-up's own waits (the guard
// time, the answer wait, the second try) ends it within a second: the
// hang-up returns and the next look at the line ends the visit.
TEST(HangUp, CallerLeavingDuringItsWaitsEndsThemWithinASecond) {
  for (uint64_t dropAt : {Second * 3 / 2, Second * 7 / 2, Second * 13 / 2}) {
    SCOPED_TRACE(dropAt);
    ConsoleRig rig;
    StandInModem modem(rig, {.answersOk = false, .hangsUpOnAth = false, .hangsUpOnDtr = false});
    rig.clock().Schedule(dropAt, [&] { rig.line().SetDcd(false); });
    EXPECT_EQ(rig.EndCode([&] { rig.console->HangUp(); }), std::nullopt);
    EXPECT_LE(rig.Now(), dropAt + Second);
    EXPECT_EQ(rig.EndCode([&] { rig.console->StillOnline(); }), 0);
  }
}

// A caller who stops taking what is sent: CTS held down, or a transmitter
// that never empties. The send watches the carrier all the while, and gives
// up on a caller who is still there but takes nothing for the send limit,
// ending the visit as a lost carrier.
TEST(DoorWrite, StalledLineEndsTheVisitOnHangUpOrAtTheLimit) {
  constexpr uint64_t Never = 0;
  struct Case {
    const char* what;
    bool ctsDown;
    uint64_t dropAt;  // the caller hangs up; Never: stays
    uint64_t endsBy;
  };
  const uint64_t limit = DoorConsole::SendStallSeconds * Second;
  const Case cases[] = {
      {"CTS down, caller stays", true, Never, limit + Second},
      {"CTS down, caller leaves in the first stage", true, 2 * Second, 3 * Second},
      {"CTS down, caller leaves in the last stage", true, 9 * Second, 10 * Second},
      {"transmitter stuck, caller stays", false, Never, limit + Second},
      {"transmitter stuck, caller leaves", false, 2 * Second, 3 * Second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleRig rig;
    if (c.ctsDown) {
      rig.line().SetCts(false);
    } else {
      rig.line().HoldTransmitter(true);
    }
    if (c.dropAt != Never) rig.clock().Schedule(c.dropAt, [&] { rig.line().SetDcd(false); });
    EXPECT_EQ(rig.EndCode([&] { rig.console->DoorWrite("Question 1"); }), 0);
    EXPECT_LE(rig.Now(), c.endsBy);
    if (c.dropAt == Never) {
      EXPECT_GE(rig.Now(), limit);
    }
  }
}

TEST(SlowSend, PausesTenMillisecondsAfterEachCharacter) {
  ConsoleRig rig;
  rig.console->SlowSendLn("AT");
  std::vector<pc::TestLine::SentByte> sent = rig.line().Sent();
  ASSERT_EQ(rig.line().SentText(), "AT\r");
  EXPECT_GE(sent[1].micros - sent[0].micros, 10000u);
  EXPECT_GE(sent[2].micros - sent[1].micros, 10000u);
  EXPECT_GE(rig.Now() - sent[2].micros, 10000u);
}

TEST(ModemPollByte, GivesTheNextByteOrZero) {
  ConsoleRig rig;
  EXPECT_EQ(rig.console->ModemPollByte(), 0);
  rig.Receive("ab");
  EXPECT_EQ(rig.console->ModemPollByte(), 'a');
  EXPECT_EQ(rig.console->ModemPollByte(), 'b');
  EXPECT_EQ(rig.console->ModemPollByte(), 0);
}

}  // namespace
}  // namespace door::testing
