#include "pc/lines/virtual_modem.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

constexpr uint64_t Ms = 1000;
constexpr uint64_t Second = 1'000'000;

// Drives a modem on a scripted clock and collects what comes out of it.
struct Rig {
  VirtualModem modem;
  uint64_t now = 10 * Second;
  std::string toLine, toDte;
  int hangUps = 0;

  void Take(const VirtualModem::Output& out) {
    toLine.append(out.toLine.begin(), out.toLine.begin() + out.lineCount);
    toDte.append(out.toDte.begin(), out.toDte.begin() + out.dteCount);
    hangUps += out.hangUp ? 1 : 0;
  }
  // Time passes; the line ticks the modem when it asks to be.
  void Wait(uint64_t us) {
    uint64_t until = now + us;
    for (uint64_t due = modem.NextDeadline(); due != 0 && due <= until;
         due = modem.NextDeadline()) {
      now = std::max(now, due);
      Take(modem.Tick(now));
    }
    now = until;
  }
  void Send(const std::string& bytes, uint64_t gap = 0) {
    for (char c : bytes) {
      Take(modem.FromDte(static_cast<uint8_t>(c), now));
      Wait(gap);
    }
  }
};

const std::string Esc3 = "\x01\x01\x01";

TEST(VirtualModem, EscapeWithBothGuardTimesEntersCommandMode) {
  Rig r;
  r.Send("hello");
  r.Wait(VirtualModem::GuardMicros);
  r.Send(Esc3, 20 * Ms);
  EXPECT_TRUE(r.modem.Online());
  r.Wait(VirtualModem::GuardMicros);
  EXPECT_FALSE(r.modem.Online());
  EXPECT_EQ(r.toLine, "hello");  // the escape itself never reaches the caller
  EXPECT_EQ(r.toDte, "0\r");
}

TEST(VirtualModem, EscapesThatAreDataPassInOrder) {
  struct Case {
    const char* what;
    uint64_t silenceBefore;
    std::string escapes;
    uint64_t gap;
    std::string after;  // sent right after the escapes (inside the guard time)
  };
  const Case cases[] = {
      {"mid-data byte 1", 0, "\x01", 0, "x"},
      {"three escapes without silence before", 10 * Ms, Esc3, 10 * Ms, ""},
      {"three escapes then data inside the guard", VirtualModem::GuardMicros, Esc3, 10 * Ms, "y"},
      {"three escapes then a fourth", VirtualModem::GuardMicros, Esc3, 10 * Ms, "\x01"},
      {"escapes too far apart", VirtualModem::GuardMicros, Esc3, VirtualModem::EscapeGapMicros + Ms,
       ""},
      {"lone escape after silence", VirtualModem::GuardMicros, "\x01", 0, ""},
      {"two escapes", VirtualModem::GuardMicros, "\x01\x01", 10 * Ms, "z"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.Send("ab");
    r.Wait(c.silenceBefore);
    r.Send(c.escapes, c.gap);
    r.Send(c.after);
    r.Wait(2 * Second);
    EXPECT_TRUE(r.modem.Online()) << c.what;
    EXPECT_EQ(r.toLine, "ab" + c.escapes + c.after) << c.what;
    EXPECT_EQ(r.toDte, "") << c.what;
    EXPECT_EQ(r.hangUps, 0) << c.what;
  }
}

TEST(VirtualModem, CommandsAnswerWithNumericCodes) {
  struct Case {
    std::string command;
    std::string answer;
    bool online;
    int hangUps;
  };
  const Case cases[] = {
      {"AT\r", "0\r", false, 0},
      {"at\r", "0\r", false, 0},
      {"ATH\r", "0\r", false, 1},
      {"ATH0\r", "0\r", false, 1},
      {"ATH1\r", "0\r", false, 0},
      {"ATO\r", "1\r", true, 0},
      {"ATO0\r", "1\r", true, 0},
      {"ATE0V0\r", "0\r", false, 0},
      {"ATQ9\r", "4\r", false, 0},
      {"ATY\r", "4\r", false, 0},
      {"ATDT555\r", "3\r", false, 0},
      {"hello\r", "", false, 0},
      {"ATX\bH\r", "0\r", false, 1},
      {"\nAT\r", "0\r", false, 0},
      {"AT" + std::string(60, 'Z') + "\r", "4\r", false, 0},
  };
  for (const auto& c : cases) {
    Rig r;
    r.Wait(Second);
    r.Send(Esc3, 20 * Ms);
    r.Wait(Second);
    r.toDte.clear();
    r.Send(c.command, 10 * Ms);
    EXPECT_EQ(r.toDte, c.answer) << c.command;
    EXPECT_EQ(r.modem.Online(), c.online) << c.command;
    EXPECT_EQ(r.hangUps, c.hangUps) << c.command;
    EXPECT_EQ(r.toLine, "") << c.command;
  }
}

TEST(VirtualModem, OnlineAgainAfterAtoCarriesDataAndCanEscapeAgain) {
  Rig r;
  r.Wait(Second);
  r.Send(Esc3, 20 * Ms);
  r.Wait(Second);
  r.Send("ATO\r");
  r.Send("more");
  r.Wait(Second);
  r.Send(Esc3, 20 * Ms);
  r.Wait(Second);
  EXPECT_EQ(r.toLine, "more");
  EXPECT_EQ(r.toDte, "0\r1\r0\r");
  EXPECT_FALSE(r.modem.Online());
}

TEST(VirtualModem, DtrDropHangsUpOnceAndAtoThenFindsNoCarrier) {
  Rig r;
  r.Take(r.modem.DtrDropped());
  r.Take(r.modem.DtrDropped());
  EXPECT_EQ(r.hangUps, 1);
  EXPECT_FALSE(r.modem.Connected());
  r.Send("ATO\r");
  EXPECT_EQ(r.toDte, "3\r");
  r.Send("ATH\r");
  EXPECT_EQ(r.hangUps, 1);
}

// The door's hang-up as it runs against its whole-second clock: wait for two
// changes of the seconds count, three escapes 20 ms apart, look for "0" once
// per change of the seconds count for up to 2 seconds, then "ATH" CR with
// 10 ms after each character. Whatever the phase of the clock, the first try
// gets through the escape.
TEST(VirtualModem, DoorHangUpSequenceSucceedsOnFirstTry) {
  for (uint64_t phase = 0; phase < Second; phase += 50 * Ms) {
    Rig r;
    r.now = 100 * Second + phase;
    r.Send("Goodbye\r\n");
    auto secondsChange = [&] { r.Wait(Second - r.now % Second); };
    r.Wait(150 * Ms);  // drain pause and the pause before the first try
    secondsChange();
    secondsChange();  // WaitSeconds(2.0)
    r.Send("\x01", 10 * Ms);
    r.Wait(10 * Ms);
    r.Send("\x01", 10 * Ms);
    r.Wait(10 * Ms);
    r.Send("\x01", 10 * Ms);
    uint64_t start = r.now / Second;
    bool sawOk = false;
    std::size_t looked = 0;
    for (;;) {
      if (looked < r.toDte.size() && r.toDte[looked++] == '0') {
        sawOk = true;
        break;
      }
      if (r.now / Second - start >= 2) break;
      secondsChange();  // WaitSeconds(0.8)
    }
    r.Send("ATH\r", 10 * Ms);
    EXPECT_TRUE(sawOk) << "phase " << phase;
    EXPECT_EQ(r.hangUps, 1) << "phase " << phase;
    EXPECT_EQ(r.toLine, "Goodbye\r\n") << "phase " << phase;
  }
}

}  // namespace
}  // namespace pc
