/*
 * Checks how a line finds out whether the caller's terminal shows UTF-8 or code page 437. The
 * finder weighs what telnet has told it, and if that leaves the matter open it prints a probe and
 * reads the cursor report that comes back. Play drives it on a scripted clock as a line would:
 * incoming bytes first, then a look, then further looks at the times the finder asks for. It
 * gathers what the caller is sent and what the door receives, so the tests can see that typed keys
 * survive and that the probe is wiped away.
 */
#include "pc/lines/charset_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

using Verdict = CharsetFinder::Verdict;
using Says = CharsetFinder::ClientSays;
using wire::TypeAnswer;
using wire::Utf8Answer;

// The two bytes C3 A9 are one character in UTF-8 and two in code page 437. Printed from column 1,
// they leave the cursor in column 2 or 3, and the ESC[6n request makes the terminal report which:
// "24;2R" means UTF-8, "1;3R" code page 437.
const std::string Probe = "\r\xC3\xA9\x1b[6n";
const std::string Erase = "\r        \r";

// What the client has said by a moment, and what the caller typed then.
struct Step {
  // In microseconds, on the same clock as the time given to Begin.
  uint64_t at;
  Says says;
  std::string typed;
};

struct Outcome {
  Verdict verdict = Verdict::Pending;
  uint64_t settledAt = 0;
  std::string toCaller;  // the probe and the spaces over it
  std::string forDoor;
};

// Runs the steps as the line does (what came in, then a look), then looks
// whenever the finder asks to, as the line's timer would, with what was
// last said.
Outcome Play(const std::vector<Step>& steps) {
  CharsetFinder finder;
  finder.Begin(0);
  Outcome o;
  Says last;
  // Keeps the time of the first look that finds a verdict; later looks still add their output but
  // leave settledAt alone. It reads last by reference, so it uses the newest step's answers.
  auto look = [&](uint64_t at) {
    uint8_t out[CharsetFinder::MaxOut];
    o.toCaller.append(reinterpret_cast<char*>(out), finder.Look(at, last, out));
    if (o.verdict == Verdict::Pending && finder.Result() != Verdict::Pending) {
      o.verdict = finder.Result();
      o.settledAt = at;
    }
  };
  auto take = [&](const std::string& typed) {
    // Room for more than was typed: bytes held back earlier as a possible report may be released
    // together with the new ones.
    std::vector<uint8_t> out(typed.size() + CharsetFinder::MaxHeld);
    std::size_t n =
        finder.Take(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), out.data());
    o.forDoor.append(reinterpret_cast<char*>(out.data()), n);
  };
  for (const Step& step : steps) {
    last = step.says;
    // While the finder is not taking input, keys go straight to the door.
    if (finder.Taking()) {
      take(step.typed);
    } else {
      o.forDoor += step.typed;
    }
    // Looks after the bytes are taken, so a report settles the matter at its own step. The other
    // way round, one that came at 3 ms would be noticed only at the next look asked for.
    look(step.at);
  }
  while (finder.NextLook() != 0) look(finder.NextLook());
  // An empty take lets go of what is still held. Without it the "\x1b[5" typed just before the
  // limit would never reach the door.
  if (finder.Taking()) take("");
  return o;
}

constexpr uint64_t Ms = 1000;
const Says TelnetAsked{Utf8Answer::Pending, TypeAnswer::Pending, {}};
// Equal in value to RefusesBoth: a line without telnet and a client that refuses both options
// leave the finder knowing the same, and either way it probes.
const Says NoTelnet{Utf8Answer::No, TypeAnswer::None, {}};
const Says RefusesBoth{Utf8Answer::No, TypeAnswer::None, {}};
// CHARSET is refused here, so the verdict rests on the name, or on the probe if the name leaves it
// open.
Says Named(const char* name) { return {Utf8Answer::No, TypeAnswer::Named, name}; }

struct Case {
  const char* what;
  std::vector<Step> steps;
  Verdict verdict;
  uint64_t settledAt;
  std::string toCaller;
  std::string forDoor;
};

// Each way of finding out, what the caller sees of it and when the door's
// words may go: never later than LimitMicros, however little is said.
TEST(CharsetFinder, FindsOutOrFallsBackWithinTheLimit) {
  const uint64_t limit = CharsetFinder::LimitMicros;
  const Case cases[] = {
      {"accepts UTF-8 by CHARSET",
       {{0, TelnetAsked, ""}, {2 * Ms, {Utf8Answer::Yes, TypeAnswer::Pending, {}}, ""}},
       Verdict::Utf8,
       2 * Ms,
       "",
       ""},
      {"names a UTF-8 terminal",
       {{0, TelnetAsked, ""}, {1 * Ms, Named("TMUX-256COLOR"), ""}},
       Verdict::Utf8,
       1 * Ms,
       "",
       ""},
      {"names a BBS client",
       {{0, TelnetAsked, ""}, {1 * Ms, Named("ANSI"), "y"}},
       Verdict::Cp437,
       1 * Ms,
       "",
       "y"},
      {"names a terminal that may be either; the terminal counts one column",
       {{0, TelnetAsked, ""}, {1 * Ms, Named("VT100"), ""}, {3 * Ms, Named("VT100"), "\x1b[24;2R"}},
       Verdict::Utf8,
       3 * Ms,
       Probe + Erase,
       ""},
      {"refuses both; the terminal counts two columns",
       {{0, TelnetAsked, ""}, {1 * Ms, RefusesBoth, ""}, {3 * Ms, RefusesBoth, "\x1b[1;3R"}},
       Verdict::Cp437,
       3 * Ms,
       Probe + Erase,
       ""},
      {"no telnet: the probe at once",
       {{0, NoTelnet, ""}, {2 * Ms, NoTelnet, "\x1b[?3;2R"}},
       Verdict::Utf8,
       2 * Ms,
       Probe + Erase,
       ""},
      {"telnet silent: the probe after a while, then nothing",
       {{0, TelnetAsked, ""}},
       Verdict::Cp437,
       limit,
       Probe + Erase,
       ""},
      {"a terminal that does not answer",
       {{0, NoTelnet, ""}},
       Verdict::Cp437,
       limit,
       Probe + Erase,
       ""},
      {"keys typed around the report reach the door",
       {{0, NoTelnet, ""}, {5 * Ms, NoTelnet, "y\x1b[12;2Rn"}},
       Verdict::Utf8,
       5 * Ms,
       Probe + Erase,
       "yn"},
      {"a report cut in two",
       {{0, NoTelnet, ""}, {1 * Ms, NoTelnet, "\x1b[1"}, {2 * Ms, NoTelnet, "2;3R"}},
       Verdict::Cp437,
       2 * Ms,
       Probe + Erase,
       ""},
      {"key sequences are not reports: they pass whole",
       {{0, NoTelnet, ""}, {1 * Ms, NoTelnet, "\x1b[A\x1b[5;2~\x1b\x1bOP"}},
       Verdict::Cp437,
       limit,
       Probe + Erase,
       "\x1b[A\x1b[5;2~\x1b\x1bOP"},
      {"the start of a report at the limit is the caller's",
       {{0, NoTelnet, ""}, {limit - 1, NoTelnet, "\x1b[5"}},
       Verdict::Cp437,
       limit,
       Probe + Erase,
       "\x1b[5"},
      {"the client answers after the probe went",
       {{0, TelnetAsked, ""},
        {CharsetFinder::TelnetMicros, TelnetAsked, ""},
        {500 * Ms, Named("xterm"), ""}},
       Verdict::Utf8,
       500 * Ms,
       Probe + Erase,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Play(c.steps);
    EXPECT_EQ(o.verdict, c.verdict);
    EXPECT_EQ(o.settledAt, c.settledAt);
    EXPECT_LE(o.settledAt, limit);
    EXPECT_EQ(o.toCaller, c.toCaller);
    EXPECT_EQ(o.forDoor, c.forDoor);
  }
}

// The probe waits for telnet's answers, but not for long.
TEST(CharsetFinder, ProbesOnceTelnetLeavesItOpen) {
  CharsetFinder f;
  // Starts at 10 rather than 0 to show that both waits count from Begin, while NextLook gives
  // absolute times.
  f.Begin(10);
  uint8_t out[CharsetFinder::MaxOut];
  EXPECT_EQ(f.Look(10, TelnetAsked, out), 0u);
  EXPECT_EQ(f.NextLook(), 10 + CharsetFinder::TelnetMicros);
  EXPECT_EQ(f.Look(10 + CharsetFinder::TelnetMicros, TelnetAsked, out), Probe.size());
  EXPECT_EQ(f.NextLook(), 10 + CharsetFinder::LimitMicros);
  EXPECT_EQ(f.Look(20, TelnetAsked, out), 0u) << "one probe only";
  // Giving up after the probe has gone must still wipe it from the screen. It also settles on code
  // page 437 and asks for no further look.
  EXPECT_EQ(f.Abandon(out), Erase.size());
  EXPECT_EQ(f.Result(), Verdict::Cp437);
  EXPECT_EQ(f.NextLook(), 0u);
}

// Pending means the name alone does not decide and the probe must. Case does not matter, and a
// near miss is not a match: "xter" stays open, as does plain "rxvt" although
// "rxvt-unicode-256color" is taken as UTF-8.
TEST(CharsetFinder, TerminalNames) {
  const std::pair<const char*, Verdict> cases[] = {
      {"XTERM-256COLOR", Verdict::Utf8},
      {"xterm", Verdict::Utf8},
      {"screen.xterm-256color", Verdict::Utf8},
      {"TMUX-256COLOR", Verdict::Utf8},
      {"rxvt-unicode-256color", Verdict::Utf8},
      {"xterm-kitty", Verdict::Utf8},
      {"ANSI", Verdict::Cp437},
      {"ansi-bbs", Verdict::Cp437},
      {"SyncTERM", Verdict::Cp437},
      {"PCANSI", Verdict::Cp437},
      {"IBM-PC", Verdict::Cp437},
      {"VT100", Verdict::Pending},
      {"vt220", Verdict::Pending},
      {"LINUX", Verdict::Pending},
      {"rxvt", Verdict::Pending},
      {"dumb", Verdict::Pending},
      {"xter", Verdict::Pending},
      {"", Verdict::Pending},
  };
  for (const auto& [name, verdict] : cases) EXPECT_EQ(CharsetFinder::ByName(name), verdict) << name;
}

}  // namespace
}  // namespace pc
