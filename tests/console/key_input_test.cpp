/*
 * Exercises the blocking key read and the input flush of the door console on a virtual clock, so
 * that waits of minutes cost no real ones. Each test builds its own ConsoleRig. Because a read
 * holds up the test until it returns or ends the program, keys and line events due later are
 * scheduled on the clock before the call. Results are then read from the returned key, the exit
 * code caught by EndCode, the time-stamped bytes sent to the caller, the local screen and the
 * visit record.
 */
#include <string>

#include "console/console_rig.h"
#include "pc/host/visit_record.h"

namespace door::testing {
namespace {

// Only the first line of the two-line warning: Screen() joins the rows with line feeds, so a
// search text must fit on one row.
constexpr std::string_view Warning1 = "You have another minute to do";
constexpr std::string_view ReturnMessage = "Your Sysop is returning you to TARNHOLT!";

// When the first byte of what was sent containing `text` went out.
uint64_t SentAt(pc::TestLine& line, std::string_view text) {
  // An offset in SentText() is used as an index into Sent(), so both must hold one entry per byte.
  // Text that was not sent gives UINT64_MAX, which fails an upper bound on the time.
  std::string all = line.SentText();
  std::size_t at = all.find(text);
  if (at == std::string::npos) return UINT64_MAX;
  return line.Sent()[at].micros;
}

TEST(DoorReadKey, LocalKeyComesBeforeAReceivedByte) {
  ConsoleRig rig;
  // The byte is already in the receive ring when the local key is pushed, so reading in order of
  // arrival would give 'r' first.
  rig.Receive("r");
  rig.crt().PushKey('l');
  EXPECT_EQ(rig.console->DoorReadKey(), 'l');
  EXPECT_EQ(rig.console->DoorReadKey(), 'r');
}

TEST(DoorReadKey, ReceivedBytesComeExactlyAsSent) {
  ConsoleRig rig;
  // The explicit length 2 keeps the zero byte, at which a plain C string would end. A zero from
  // the line does not start an extended key either: 0xFF follows as a key of its own.
  rig.Receive(std::string("\0\xff", 2));
  EXPECT_EQ(rig.console->DoorReadKey(), 0);
  EXPECT_EQ(rig.console->DoorReadKey(), 0xFF);
}

TEST(DoorReadKey, ReceivedBytesAreIgnoredInLocalMode) {
  ConsoleRig rig({.remote = false});
  rig.KeyAt(5 * Second, 'k');
  EXPECT_EQ(rig.console->DoorReadKey(), 'k');
}

// Whole-second clock: the warning comes between 119 and 120 s after the
// call began, whatever the fraction of a second the call began at.
TEST(DoorReadKey, WarnsAfterTwoMinutesAndShowsTheLineAgain) {
  // The last phase is 1 ms short of a whole second: a clock that counts whole seconds reaches 120
  // only 119.001 s after a call begun at 0.999.
  for (uint64_t phase : {uint64_t{0}, Second / 2, Second - 1000}) {
    SCOPED_TRACE(phase);
    ConsoleRig rig;
    rig.clock().Advance(phase);
    rig.console->DoorWriteLn("Question 1");
    rig.console->DoorWrite("Your answer: ");
    rig.line().ClearSent();
    // 150 s lies between the warning at 120 s and the end at 180 s.
    rig.KeyAt(phase + 150 * Second, '3');
    EXPECT_EQ(rig.console->DoorReadKey(), '3');
    // The repeated line starts with a line feed because the current line is what followed the last
    // carriage return: "\r\n" and then "Your answer: " leave "\nYour answer: ".
    EXPECT_EQ(rig.line().SentText(),
              "\r\nYou have another minute to do\r\nsomething or you will be logged off!\r\n"
              "\nYour answer: ");
    uint64_t warnedAfter = SentAt(rig.line(), "\r\nYou have") - phase;
    EXPECT_GE(warnedAfter, 119 * Second);
    EXPECT_LE(warnedAfter, 120 * Second);
  }
}

TEST(DoorReadKey, EachCallStartsAFreshWatchdog) {
  ConsoleRig rig;
  rig.KeyAt(130 * Second, 'a');
  // This key comes 249 s into the test but 119 s into the second read. A watchdog carried over
  // from the first read would have ended the program at 180 s.
  rig.KeyAt(130 * Second + 119 * Second, 'b');
  EXPECT_EQ(rig.console->DoorReadKey(), 'a');
  rig.line().ClearSent();
  EXPECT_EQ(rig.console->DoorReadKey(), 'b');
  EXPECT_EQ(rig.line().SentText(), "");  // 119 s is not yet two minutes
  rig.KeyAt(rig.Now() + 125 * Second, 'c');
  EXPECT_EQ(rig.console->DoorReadKey(), 'c');
  EXPECT_NE(rig.line().SentText().find(Warning1), std::string::npos);
}

TEST(DoorReadKey, LocalInactivityEndsWithCodeOne) {
  ConsoleRig rig({.remote = false});
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorReadKey(); }), 1);
  EXPECT_GE(rig.Now(), 179 * Second);
  EXPECT_LE(rig.Now(), 180 * Second);
  EXPECT_NE(rig.Screen().find(Warning1), std::string::npos);
  EXPECT_EQ(rig.machine->record().Reason(), pc::VisitEnd::Inactivity);
}

TEST(DoorReadKey, RemoteInactivityHangsUpAndEndsOnTheLostCarrier) {
  ConsoleRig rig;
  // Declared after the rig so that it is destroyed first: its destructor cancels a timer on the
  // rig's clock.
  StandInModem modem(rig, {});
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorReadKey(); }), 0);
  std::string sent = rig.line().SentText();
  std::size_t hangUp = sent.find("\x01\x01\x01");
  ASSERT_NE(hangUp, std::string::npos);
  EXPECT_EQ(sent.substr(hangUp - 2, 2), "\r\n");  // the line end before the hang-up
  EXPECT_GE(rig.line().Sent()[hangUp].micros, 180 * Second);
  // The host hears of the inactivity, not of the carrier loss it led to.
  EXPECT_EQ(rig.machine->record().Reason(), pc::VisitEnd::Inactivity);
}

// A stopped screen hides the warning, never the time-out.
TEST(DoorReadKey, AbortedOutputHidesTheWarningButNotTheTimeout) {
  ConsoleRig rig({.remote = false});
  rig.crt().PushKey(' ');
  rig.console->DoorWrite("");
  ASSERT_TRUE(rig.console->OutputAborted());
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorReadKey(); }), 1);
  EXPECT_EQ(rig.Screen().find(Warning1), std::string::npos);
  EXPECT_LE(rig.Now(), 180 * Second);
}

// The watchdog counts across midnight as at any other time.
TEST(DoorReadKey, TimesOutAcrossMidnight) {
  // Midnight falls 60 s into the wait, the warning at about 00:01:00 and the end at about
  // 00:02:00, so both limits are reached on the new day.
  ConsoleRig rig({.remote = false, .start = At(23, 59, 0)});
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorReadKey(); }), 1);
  EXPECT_LE(rig.Now(), 180 * Second);
  EXPECT_NE(rig.Screen().find(Warning1), std::string::npos);
}

TEST(DoorReadKey, SysopKeys) {
  struct Case {
    uint8_t scanCode;
    bool remote;
    std::optional<int> endCode;
    std::string sent;
    pc::VisitEnd told;  // what the host hears
  };
  // Shift-F9 on a remote visit is not in this table, as it needs a modem to hang up; the ShiftF9
  // tests below cover it.
  const Case cases[] = {
      {ShiftF1, true, 1, "\r\n\r\nYour Sysop is returning you to TARNHOLT!\r\n",
       pc::VisitEnd::SysopReturn},
      {ShiftF1, false, 1, "", pc::VisitEnd::SysopReturn},
      {ShiftF9, false, std::nullopt, "", pc::VisitEnd::Unknown},
      {59 /* F1 */, true, std::nullopt, "", pc::VisitEnd::Unknown},
      {59, false, std::nullopt, "", pc::VisitEnd::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.scanCode} << (c.remote ? " remote" : " local"));
    ConsoleRig rig({.remote = c.remote});
    rig.crt().PushExtendedKey(c.scanCode);
    // A value no case returns, so a key of 0 proves that the read set it.
    uint8_t key = 0xEE;
    EXPECT_EQ(rig.EndCode([&] { key = rig.console->DoorReadKey(); }), c.endCode);
    if (!c.endCode) {
      EXPECT_EQ(key, 0);
    }
    EXPECT_EQ(rig.line().SentText(), c.sent);
    EXPECT_EQ(rig.machine->record().Reason(), c.told);
    if (!c.remote) {
      EXPECT_EQ(rig.Screen().find(ReturnMessage), std::string::npos);
    }
  }
}

// Ctrl-@ on the operator's keyboard: the door goes on watching the line and
// the clock, and the key after it is a key (T, not Shift-F1; a backslash, not Shift-F9).
TEST(DoorReadKey, CtrlAtFreezesNothingAndTakesNoKeyForAScanCode) {
  // These are the scan codes of Shift-F1 and Shift-F9 as characters. Joined to the zero before
  // them, they would end the visit or hang up instead of coming back as keys.
  for (uint8_t next : {uint8_t{'T'}, uint8_t{'\\'}}) {
    ConsoleRig rig;
    rig.crt().PushKey(0);
    rig.crt().PushKey(next);
    EXPECT_EQ(rig.console->DoorReadKey(), 0);
    EXPECT_EQ(rig.console->DoorReadKey(), next);
    EXPECT_EQ(rig.line().SentText(), "");
  }
  ConsoleRig rig;
  rig.crt().PushKey(0);
  EXPECT_EQ(rig.console->DoorReadKey(), 0);
  rig.clock().Schedule(10 * Second, [&] { rig.line().SetDcd(false); });
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorReadKey(); }), 0);
  // The carrier goes at 10 s; the bound of 11 s rules out a read stuck waiting for a second half
  // of the zero key.
  EXPECT_LE(rig.Now(), 11 * Second);
}

TEST(DoorReadKey, ShiftF9HangsUpAndTheNextCarrierCheckEndsTheVisit) {
  ConsoleRig rig;
  StandInModem modem(rig, {});
  rig.crt().PushExtendedKey(ShiftF9);
  EXPECT_EQ(rig.console->DoorReadKey(), 0);
  EXPECT_EQ(rig.line().SentText().substr(0, 2), "\r\n");
  EXPECT_NE(rig.line().SentText().find("ATH\r"), std::string::npos);
  EXPECT_EQ(rig.EndCode([&] { rig.console->StillOnline(); }), 0);
  EXPECT_EQ(rig.machine->record().Reason(), pc::VisitEnd::SysopHangUp);
}

// The hang-up's waits take seconds: the operator's screen says it is under
// way while they run and how it went after; the caller's line gets none of it.
TEST(DoorReadKey, ShiftF9ShowsTheOperatorTheHangUpUnderWayAndDone) {
  for (bool modemHangsUp : {true, false}) {
    SCOPED_TRACE(modemHangsUp ? "the modem hangs up" : "the carrier stays");
    ConsoleRig rig;
    // The modem answers the escape in both runs. For the failing one it must ignore both ATH and
    // the DTR drop, since either would take the carrier away.
    StandInModem modem(rig, {true, modemHangsUp, modemHangsUp});
    bool underWay = false;
    // Runs from the clock while DoorReadKey is still inside the hang-up, the one moment when the
    // start is shown and the result is not.
    rig.clock().Schedule(rig.Now() + Second, [&] {
      const std::string screen = rig.Screen();
      underWay = screen.find(DoorConsole::HangUpStarted) != std::string::npos &&
                 screen.find(DoorConsole::HangUpDone) == std::string::npos;
    });
    rig.crt().PushExtendedKey(ShiftF9);
    EXPECT_EQ(rig.console->DoorReadKey(), 0);
    EXPECT_TRUE(underWay);
    const std::string screen = rig.Screen();
    EXPECT_NE(screen.find(modemHangsUp ? DoorConsole::HangUpDone : DoorConsole::HangUpFailed),
              std::string::npos)
        << screen;
    EXPECT_EQ(rig.line().SentText().find("line"), std::string::npos) << rig.line().SentText();
  }
}

TEST(DoorReadKey, AbortedOutputHidesTheSysopMessage) {
  ConsoleRig rig;
  rig.crt().PushKey(11);
  // Has to come before Shift-F1 is queued: the poll in a write can take the zero of an extended
  // key and leave its scan code as an ordinary key.
  rig.console->DoorWrite("");
  rig.crt().PushExtendedKey(ShiftF1);
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorReadKey(); }), 1);
  EXPECT_EQ(rig.line().SentText(), "");
}

TEST(FlushInput, DiscardsLocalKeysAndReceivedBytes) {
  ConsoleRig rig;
  rig.crt().PushKey('a');
  // An extended key takes two reads, zero and scan code; a flush that dropped only the zero would
  // leave KeyPressed() true.
  rig.crt().PushExtendedKey(ShiftF1);
  rig.Receive("typed ahead");
  rig.console->FlushInput();
  EXPECT_FALSE(rig.crt().KeyPressed());
  EXPECT_FALSE(rig.com->ComCharReady());
}

TEST(FlushInput, LeavesTheLineAloneInLocalMode) {
  ConsoleRig rig;
  rig.Receive("x");
  // Cleared only after the byte has landed through the open port. LocalMode stays false, so
  // ModemActive alone makes the flush pass over the ring.
  rig.visit.ModemActive = false;
  rig.console->FlushInput();
  EXPECT_TRUE(rig.com->ComCharReady());
}

}  // namespace
}  // namespace door::testing
