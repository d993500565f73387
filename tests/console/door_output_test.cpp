#include <string>

#include "console/console_rig.h"

namespace door::testing {
namespace {

TEST(DoorWrite, SendsEachCharacterToModemAndScreen) {
  ConsoleRig rig;
  rig.console->DoorWrite("Hello");
  EXPECT_EQ(rig.line().SentText(), "Hello");
  EXPECT_EQ(rig.crt().RowText(1).substr(0, 5), "Hello");
  EXPECT_EQ(rig.console->CurrentLine(), "Hello");
}

TEST(DoorWrite, LocalModeNeverTouchesTheLine) {
  ConsoleRig rig({.remote = false});
  rig.line().SetDcd(false);  // no carrier to watch either
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorWriteLn("local only"); }), std::nullopt);
  EXPECT_EQ(rig.line().SentText(), "");
  EXPECT_EQ(rig.crt().RowText(1).substr(0, 10), "local only");
}

TEST(DoorWrite, LostCarrierEndsTheProgramBeforeTheCharacterIsShown) {
  ConsoleRig rig;
  rig.line().SetDcd(false);
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorWrite("X"); }), 0);
  EXPECT_EQ(rig.line().SentText(), "");
  EXPECT_EQ(rig.crt().RowText(1)[0], ' ');
}

// A transmitter that cannot take a byte holds the text up: the screen waits
// for the modem, and the carrier, lost meanwhile, is noticed before the next
// character goes anywhere: in the wait itself, or at the latest before the
// character after the one the release let in.
TEST(DoorWrite, ModemGetsEachCharacterFirstAndTheCarrierIsTestedBeforeEach) {
  ConsoleRig rig;
  rig.line().HoldTransmitter(true);
  std::size_t shownWhileHeld = 0;
  rig.clock().Schedule(Second, [&] {
    shownWhileHeld = rig.crt().RowText(1).find_first_not_of('x');
    rig.line().SetDcd(false);
    rig.line().HoldTransmitter(false);
  });
  EXPECT_EQ(rig.EndCode([&] { rig.console->DoorWrite(std::string(40, 'x') + "yz"); }), 0);
  std::string sent = rig.line().SentText();
  ASSERT_FALSE(sent.empty());
  EXPECT_LT(sent.size(), 42u);
  // The screen had only what the UART had taken; the held character went
  // out on the release, and at most one more.
  EXPECT_GE(sent.size(), shownWhileHeld);
  EXPECT_LE(sent.size(), shownWhileHeld + 1);
  EXPECT_EQ(rig.crt().RowText(1).find_first_not_of('x'), sent.size());
}

// Ctrl-C, Ctrl-K and space stop the output from the next DoorWrite on;
// every other waiting key is consumed without effect.
TEST(CheckAbort, AbortKeysSilenceTheRestOfTheScreen) {
  struct Case {
    uint8_t key;
    bool aborts;
  };
  for (Case c :
       {Case{3, true}, Case{11, true}, Case{32, true}, Case{'A', false}, Case{13, false}}) {
    for (bool fromModem : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "key " << int{c.key} << (fromModem ? " from the modem" : " local"));
      ConsoleRig rig;
      rig.console->DoorWrite("first");
      if (fromModem) {
        rig.Receive(std::string(1, static_cast<char>(c.key)));
      } else {
        rig.crt().PushKey(c.key);
      }
      rig.console->DoorWrite("second");  // polls first: an abort key silences it already
      EXPECT_EQ(rig.console->OutputAborted(), c.aborts);
      rig.console->DoorWrite("third");
      EXPECT_EQ(rig.line().SentText(), c.aborts ? "first" : "firstsecondthird");
      EXPECT_FALSE(rig.crt().KeyPressed());
      EXPECT_FALSE(rig.com->ComCharReady());
    }
  }
}

TEST(CheckAbort, WhileAbortedNothingIsSentShownOrRemembered) {
  ConsoleRig rig;
  rig.console->DoorWrite("kept");
  rig.crt().PushKey(' ');
  rig.console->DoorWrite("");  // the empty text still polls
  ASSERT_TRUE(rig.console->OutputAborted());
  rig.console->DoorWriteLn("hidden");
  EXPECT_EQ(rig.line().SentText(), "kept");
  EXPECT_EQ(rig.crt().RowText(1).substr(0, 10), "kept      ");
  EXPECT_EQ(rig.console->CurrentLine(), "kept");
}

TEST(CheckAbort, ExtendedKeyLosesItsZeroAndTheScanCodeWaits) {
  ConsoleRig rig;
  rig.crt().PushExtendedKey(ShiftF1);
  rig.console->DoorWrite("x");
  EXPECT_FALSE(rig.console->OutputAborted());
  ASSERT_TRUE(rig.crt().KeyPressed());
  EXPECT_EQ(rig.console->DoorReadKey(), ShiftF1);  // an ordinary 'T' now, not the sysop key
}

// An abort must not leave the caller blind for the rest of the visit.
TEST(CheckAbort, NextScreenIsShownAgain) {
  ConsoleRig rig;
  rig.console->DoorWrite("question 1 ");
  rig.crt().PushKey(' ');
  rig.console->DoorWrite("rest of screen 1 ");
  rig.console->ResetOutputAborted();  // the question loop, before the next screen
  rig.console->DoorWrite("question 2 ");
  rig.crt().PushKey(' ');
  rig.console->DoorWrite("more ");
  rig.console->DoorWrite("hidden ");
  rig.crt().PushKey('2');
  EXPECT_EQ(rig.console->DoorReadKey(), '2');  // a prompt's key read
  rig.console->DoorWrite("result");
  EXPECT_EQ(rig.line().SentText(), "question 1 question 2 result");
}

TEST(CurrentLine, FollowsWhatWasWrittenSinceTheLastCarriageReturn) {
  struct Case {
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {"\rabc\b", "ab"},
      {"\rabc\b\r", ""},
      {"\r\nx", "\nx"},
      {"\b\b", ""},
      {"ab\x1b[31mc", "ab\x1b[31mc"},
      {std::string(300, 'z'), std::string(255, 'z')},
      {std::string(255, 'z') + "\b", std::string(254, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.substr(0, 20));
    ConsoleRig rig({.remote = false});
    for (std::size_t at = 0; at < c.written.size(); at += 100)
      rig.console->DoorWrite(std::string_view(c.written).substr(at, 100));
    EXPECT_EQ(rig.console->CurrentLine().View(), c.expected);
  }
}

TEST(DoorWriteLn, LineEndIsCutAtTheTextCapacity) {
  struct Case {
    std::size_t length;
    std::string ending;
  };
  for (Case c :
       {Case{10, "\r\n"}, Case{253, "\r\n"}, Case{254, "\r"}, Case{255, ""}, Case{300, ""}}) {
    SCOPED_TRACE(c.length);
    ConsoleRig rig;
    rig.console->DoorWriteLn(std::string(c.length, 'a'));
    std::string sent = rig.line().SentText();
    EXPECT_EQ(sent.size(), std::min<std::size_t>(c.length, 255) + c.ending.size());
    EXPECT_EQ(sent.substr(std::min<std::size_t>(c.length, 255)), c.ending);
  }
}

TEST(DoorNewLine, WritesCarriageReturnAndLineFeed) {
  ConsoleRig rig;
  rig.console->DoorNewLine();
  EXPECT_EQ(rig.line().SentText(), "\r\n");
  EXPECT_EQ(rig.console->CurrentLine(), "\n");
}

// The line feed on the window's last row scrolls the window, not the screen:
// the status line on row 25 stays where it is.
TEST(LocalWriteChar, LineFeedOnRow24ScrollsOnlyTheWindow) {
  ConsoleRig rig({.remote = false});
  rig.crt().Window(1, 1, 80, 25);
  rig.crt().GotoXY(1, 25);
  rig.crt().Write("status");
  rig.crt().Window(1, 1, 80, 24);
  rig.crt().GotoXY(1, 24);
  rig.console->DoorWrite("bottom\r\n");
  EXPECT_EQ(rig.crt().RowText(23).substr(0, 6), "bottom");
  EXPECT_EQ(rig.crt().RowText(24).substr(0, 6), "      ");
  EXPECT_EQ(rig.crt().RowText(25).substr(0, 6), "status");
  EXPECT_EQ(rig.crt().WhereX(), 1);
  EXPECT_EQ(rig.crt().WhereY(), 24);
}

// Without a status line the window has 25 rows: lines go on down to row 25
// and then scroll the screen, rather than overwriting row 24 for ever.
TEST(LocalWriteChar, FullScreenWindowScrollsAsATeletype) {
  ConsoleRig rig({.remote = false});
  rig.crt().Window(1, 1, 80, 25);
  rig.crt().GotoXY(1, 24);
  rig.console->DoorWrite("one\r\ntwo\r\nthree");
  EXPECT_EQ(rig.crt().RowText(23).substr(0, 3), "one");
  EXPECT_EQ(rig.crt().RowText(24).substr(0, 3), "two");
  EXPECT_EQ(rig.crt().RowText(25).substr(0, 5), "three");
}

TEST(LocalWriteChar, LineFeedAboveTheLastRowJustMovesDown) {
  ConsoleRig rig({.remote = false});
  rig.crt().GotoXY(1, 5);
  rig.console->DoorWrite("five\r\nsix");
  EXPECT_EQ(rig.crt().RowText(5).substr(0, 4), "five");
  EXPECT_EQ(rig.crt().RowText(6).substr(0, 3), "six");
  EXPECT_EQ(rig.crt().WhereY(), 6);
}

}  // namespace
}  // namespace door::testing
