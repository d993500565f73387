// The caller's terminal of today: a UTF-8 terminal sees the door's screen as
// a code page 437 terminal does, a code page 437 terminal gets the door's
// bytes exactly as ever, and no terminal's cursor, editing or function key
// ever counts as a key for the door.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "common/cp437.h"
#include "e2e/caller_screen.h"
#include "e2e/remote_rig.h"

namespace e2e {
namespace {

constexpr const char* PressEnter = "Press your ENTER key to continue ";
const std::string CircleQuestion = "2\xE3r";  // the circle's area: 2πr, πr, πr², 2r²
const std::string ChopinQuestion =
    "Fr\x82"
    "d\x82ric";  // "Frédéric Chopin"

// The UTF-8 form of code page 437 bytes, as the door sends them on a UTF-8 line.
std::string Utf8Form(const std::string& cp437) {
  std::string out;
  for (char c : cp437) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    char utf8[4];
    out.append(utf8, common::EncodeUtf8(common::Cp437ToUnicode(byte), utf8));
  }
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Two answers on one screen row: the second starts in column 36.
std::string AnswerRow(const std::string& left, const std::string& right) {
  std::size_t columns = 0;
  for (char c : left) columns += (static_cast<uint8_t>(c) & 0xC0u) != 0x80u;
  return left + std::string(36 - columns, ' ') + right;
}

// Waits for bytes in what the door sent, telnet commands and all.
bool WaitForRaw(RemoteVisit& visit, const std::string& bytes) {
  for (auto end = SteadyClock::now() + Patience;
       visit.Caller().Raw().find(bytes) == std::string::npos;) {
    if (SteadyClock::now() >= end || !visit.Caller().Pump(Millis(50))) return false;
  }
  return true;
}

// What --charset auto asks a telnet client (WILL CHARSET, DO TERMINAL-TYPE),
// and, when that leaves it open, the probe for the terminal to count ("é",
// then the cursor request) and the spaces that write it over.
const std::string AskTerminal = "\xFF\xFB\x2A\xFF\xFD\x18";
const std::string Probe = "\r\xC3\xA9\x1b[6n";
const std::string Erase = "\r        \r";

// Telnet clients asked about their terminal: one whose terminal takes
// UTF-8 agrees to CHARSET (RFC 2066) and accepts it; one that knows no
// CHARSET refuses it and says nothing more; one names its terminal (RFC
// 1091); one refuses both, and its terminal answers the cursor request.
enum class Client { NotAsked, AgreesToUtf8, RefusesCharset, NamesXterm, NamesAnsi, CountsColumns };

// The caller's terminal: shown what the door has sent so far, it gives back
// what it answers.
using Terminal = std::function<std::string()>;

bool Answer(RemoteVisit& visit, Client client, const Terminal& terminal = {}) {
  using namespace std::string_literals;
  if (client == Client::NotAsked) return true;
  if (!WaitForRaw(visit, AskTerminal)) return false;
  switch (client) {
    case Client::NotAsked:
      return true;
    case Client::RefusesCharset:
      return visit.Caller().Send("\xFF\xFE\x2A");
    case Client::AgreesToUtf8:
      if (!visit.Caller().Send("\xFF\xFD\x2A")) return false;
      if (!WaitForRaw(visit, "\xFF\xFA\x2A\x01;UTF-8\xFF\xF0")) return false;
      return visit.Caller().Send("\xFF\xFA\x2A\x02UTF-8\xFF\xF0");
    case Client::NamesXterm:
    case Client::NamesAnsi:
      if (!visit.Caller().Send("\xFF\xFE\x2A\xFF\xFB\x18")) return false;
      if (!WaitForRaw(visit, "\xFF\xFA\x18\x01\xFF\xF0")) return false;
      return visit.Caller().Send("\xFF\xFA\x18\x00"s +
                                 (client == Client::NamesXterm ? "XTERM-256COLOR" : "ANSI") +
                                 "\xFF\xF0");
    case Client::CountsColumns:
      if (!visit.Caller().Send("\xFF\xFE\x2A\xFF\xFC\x18")) return false;
      return visit.WaitFor(Probe) && visit.Caller().Send(terminal());
  }
  return false;
}

#if THKESTRV_HAVE_VTERM

struct Utf8Setup {
  const char* name;
  const char* lineSuffix;
  std::vector<std::string> args;
  Client client;
};

class Utf8Caller : public ::testing::TestWithParam<Utf8Setup> {};

// A UTF-8 terminal (xterm, tmux) sees the frame, the accented letters and
// the signs, each one column wide, so the answers stand in their columns:
// on a ,utf8 line, with --charset utf8, and with --charset auto when its
// telnet client agrees to UTF-8, names a UTF-8 terminal, or its terminal
// counts the probe as one column.
TEST_P(Utf8Caller, SeesTheFrameTheLettersAndTheColumns) {
  RemoteVisit::Setup setup;
  setup.lineSuffix = GetParam().lineSuffix;
  setup.args = GetParam().args;
  setup.questions = BundledRecordsWith({CircleQuestion, ChopinQuestion});
  ASSERT_EQ(setup.questions.size(), 2 * common::QuestionRecord::Size);
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  CallerScreen screen(CallerScreen::Charset::Utf8);
  std::size_t shown = 0;
  auto show = [&] {
    screen.Feed(visit.Caller().Data().substr(shown));
    shown = visit.Caller().Data().size();
    return screen.TakeAnswers();
  };
  ASSERT_TRUE(Answer(visit, GetParam().client, show));
  ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
  show();
  const std::string top = "╔" + Repeat("═", 45) + "╗";
  int frame = screen.FindText(top);
  ASSERT_GE(frame, 0) << "no frame";
  EXPECT_EQ(screen.Text(frame + 1), "║ >>>>>>>> KESTRANE'S HOLLOW TRIVIA! <<<<<<<< ║");
  EXPECT_EQ(screen.Text(frame + 6), "╚" + Repeat("═", 45) + "╝");

  ASSERT_TRUE(visit.Answer(AnsiQuestion, "y"));
  bool sawCircle = false, sawChopin = false;
  for (int question = 0; question < 2; ++question) {
    ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
    screen.Feed(visit.SinceMark());
    int first = screen.FindRow("<1> ");
    ASSERT_GT(first, 0);
    if (screen.Text(first - 2) == "What is the formula for the area of a circle of radius r?") {
      sawCircle = true;
      EXPECT_EQ(screen.Text(first), AnswerRow("<1> 2πr", "<2> πr"));
      EXPECT_EQ(screen.Text(first + 1), AnswerRow("<3> πr²", "<4> 2r²"));
    } else {
      sawChopin = true;
      EXPECT_EQ(screen.Text(first), AnswerRow("<1> Ludwig van Beethoven", "<2> Frédéric Chopin"));
      EXPECT_EQ(screen.Text(first + 1),
                AnswerRow("<3> Wolfgang Amadeus Mozart", "<4> Johann Sebastian Bach"));
    }
    for (int col = 0; col < CallerScreen::Columns; ++col) {
      EXPECT_EQ(screen.Width(first, col), 1) << col;
      EXPECT_EQ(screen.Width(first + 1, col), 1) << col;
    }
    ASSERT_TRUE(visit.Answer(AnswerPrompt, "1"));
  }
  EXPECT_TRUE(sawCircle && sawChopin);
  ASSERT_TRUE(visit.Answer(AnswerPrompt, "q"));
  EXPECT_EQ(visit.Finish(), 0);
  screen.Feed(visit.SinceMark());
  frame = screen.FindText(top);
  ASSERT_GE(frame, 0);
  EXPECT_EQ(screen.ColourOf(">>>>>>>> KESTRANE'S HOLLOW TRIVIA! <<<<<<<<"), (CellColour{3, true}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Utf8Caller,
    ::testing::Values(Utf8Setup{"line", ",utf8", {}, Client::NotAsked},
                      Utf8Setup{"option", "", {"--charset", "utf8"}, Client::NotAsked},
                      Utf8Setup{"asked", "", {"--charset", "auto"}, Client::AgreesToUtf8},
                      Utf8Setup{"named", "", {"--charset", "auto"}, Client::NamesXterm},
                      Utf8Setup{"counted", ",auto", {}, Client::CountsColumns}),
    [](const ::testing::TestParamInfo<Utf8Setup>& info) { return info.param.name; });

#endif

// One visit with the circle question: "y" to colour, the right answer, Q.
std::string PlayedVisit(const std::string& lineSuffix, std::vector<std::string> args = {},
                        Client client = Client::NotAsked) {
  RemoteVisit::Setup setup;
  setup.lineSuffix = lineSuffix;
  setup.args = std::move(args);
  setup.questions = BundledRecordsWith({CircleQuestion});
  RemoteVisit visit(setup);
  std::string failure;
  EXPECT_TRUE(visit.Start(failure)) << failure;
  EXPECT_TRUE(Answer(visit, client));
  EXPECT_TRUE(visit.Answer(AnsiQuestion, "y"));
  EXPECT_TRUE(visit.Answer(AnswerPrompt, "3"));
  EXPECT_TRUE(visit.Answer(AnswerPrompt, "q"));
  EXPECT_EQ(visit.Finish(), 0);
  return visit.Caller().Data();
}

// A code page 437 terminal (a BBS client) gets the door's bytes as ever:
// the frame, the letters and the signs as single bytes, the colours as they
// were (with the blink sequence that keeps them). A UTF-8 line sends the
// UTF-8 form of those very bytes, and nothing else differs.
TEST(Cp437Caller, GetsTheBytesItAlwaysGot) {
  const std::string cp437 = PlayedVisit("");
  const std::string utf8 = PlayedVisit(",utf8");
  const std::string edge = Repeat("\xCD", 45);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"banner, plain at first", "\xC9" + edge +
                                     "\xBB\r\n\xBA >>>>>>>> KESTRANE'S HOLLOW TRIVIA! "
                                     "<<<<<<<< \xBA\r\n"},
      {"banner's foot", "\xC8" + edge + "\xBC\r\n"},
      {"ANSI question", "     Do you want ANSI/GRAPHICS? [y/n] "},
      {"question line",
       "\x1b[35;40;1mWhat is the formula for the area of a circle of radius "
       "r?\r\n\x1b[00;40m"},
      {"answers 1 and 2", "\x1b[35;40;1m<1> 2\xE3r" + std::string(29, ' ') +
                              "\x1b[00;40m\x1b[35;40;1m<2> \xE3r\r\n\x1b[00;40m"},
      {"answers 3 and 4", "\x1b[35;40;1m<3> \xE3r\xFD" + std::string(29, ' ') +
                              "\x1b[00;40m\x1b[35;40;1m<4> 2r\xFD\r\n\x1b[00;40m"},
      {"answer prompt", "\x1b[33;40;1mEnter Answer: [1,2,3,4,<Q>uit to TARNHOLT]? \x1b[00;40m"},
      {"right, blinking", "\x1b[37;40;1m\x1b[5mYou are right!\r\n\x1b[00;40m"},
      {"score", "\x1b[37;40;1mRIGHT: 1" + std::string(28, ' ') +
                    "\x1b[00;40m\x1b[31;40;1mWRONG: 0\r\n\x1b[00;40m"},
      {"banner in colour", "\x1b[33;40;1m\xC9" + edge + "\xBB\r\n\x1b[00;40m"},
      {"farewell",
       "\x1b[34;40;1mThank you for playing Kestrane's Trivia!\r\n\x1b[00;40m"
       "\x1b[34;40;1m\x1b[5mReturning to TARNHOLT.  Please stand by...\r\n"
       "\x1b[00;40m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(cp437.find(c.bytes), std::string::npos);
    EXPECT_NE(utf8.find(Utf8Form(c.bytes)), std::string::npos);
  }
  EXPECT_TRUE(Utf8Form(cp437) == utf8);
  // With --charset auto, a client that names a BBS terminal gets what it
  // always got; so does one that says nothing, or only that it knows no
  // CHARSET, after the probe its terminal left unanswered, written over.
  EXPECT_TRUE(PlayedVisit("", {"--charset", "auto"}, Client::NamesAnsi) == cp437);
  EXPECT_TRUE(PlayedVisit("", {"--charset", "auto"}, Client::NotAsked) == Probe + Erase + cp437);
  EXPECT_TRUE(PlayedVisit("", {"--charset", "auto"}, Client::RefusesCharset) ==
              Probe + Erase + cp437);
}

#if THKESTRV_HAVE_VTERM

// The probe as each kind of terminal counts it: a UTF-8 one gets UTF-8, a
// code page 437 one the door's bytes exactly; on both, nothing of the probe
// is left once it is written over, and the frame stands as drawn.
TEST(CursorProbe, EachTerminalCountsItAndKeepsNothingOfIt) {
  const std::string cp437 = PlayedVisit("");
  for (auto kind : {CallerScreen::Charset::Utf8, CallerScreen::Charset::Cp437}) {
    const bool utf8 = kind == CallerScreen::Charset::Utf8;
    SCOPED_TRACE(utf8 ? "UTF-8" : "code page 437");
    RemoteVisit::Setup setup;
    setup.args = {"--charset", "auto"};
    setup.questions = BundledRecordsWith({CircleQuestion});
    RemoteVisit visit(setup);
    std::string failure;
    ASSERT_TRUE(visit.Start(failure)) << failure;
    CallerScreen screen(kind);
    std::string sent;
    ASSERT_TRUE(Answer(visit, Client::CountsColumns, [&] {
      sent = visit.Caller().Data();
      screen.Feed(sent);
      return screen.TakeAnswers();
    }));
    EXPECT_EQ(sent, Probe);
    ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
    const std::string& data = visit.Caller().Data();
    ASSERT_EQ(data.substr(0, Probe.size() + Erase.size()), Probe + Erase);
    screen.Feed(Erase);
    for (int row = 0; row < CallerScreen::Rows; ++row) EXPECT_EQ(screen.Text(row), "") << row;
    const std::string door = data.substr(Probe.size() + Erase.size());
    const std::string before = cp437.substr(0, cp437.find(AnsiQuestion));
    EXPECT_TRUE(door.substr(0, door.find(AnsiQuestion)) == (utf8 ? Utf8Form(before) : before));
    screen.Feed(door);
    EXPECT_GE(screen.FindText("╔" + Repeat("═", 45) + "╗"), 0);
    visit.Caller().Close();
    EXPECT_EQ(visit.Door().Wait(Patience), 0);
  }
}

#endif

// Keys that are no answers, as terminals send them: cursor and editing keys
// in the xterm, vt220 and rxvt forms, F1 to F12 in the xterm, vt220 and
// Linux console forms, Ctrl+arrows, and Alt with a key. Several end in a
// key the door would take: F2 in Q, Delete in 3, the application keypad's
// 9, . and Enter in y, n and M, Alt+Enter in CR, Alt+1 in 1.
const std::string NoAnswers =
    "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD\x1b[H\x1b[1~\x1bOH\x1b[F\x1b[4~\x1b[2~\x1b[3~\x1b[5~"
    "\x1b[6~\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[[A\x1b[[B\x1b[[C\x1b[[D"
    "\x1b[[E\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~\x1b[1;5A\x1b[1;5B"
    "\x1b[1;5C\x1b[1;5D\x1bOa\x1b[1;2Q\x1b[3;5~\x1bOy\x1bOn\x1bOM\x1b\r\x1b"
    "1\x1bq\x1by\x1bn";

// And what a broken or hostile terminal sends: UTF-8 that makes no character
// (overlong forms, stray continuation bytes, a character cut short), a flood
// of ESC, and a sequence without end, which the pause after it settles.
const std::string Rubbish = "\xC0\xB1\x80\x80\xE0\x80\xB3\xE2\x94" + std::string(20000, '\x1b') +
                            "\x1b[" + std::string(20000, ';');

// Sends what must change nothing and sees that nothing reaches the caller
// for a while: the door took none of it for a key.
bool NothingComesOf(RemoteVisit& visit, const std::string& bytes) {
  std::size_t before = visit.Caller().Data().size();
  if (!visit.Caller().Send("\x1b")) return false;  // Escape, pressed alone
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!visit.Caller().Send(bytes)) return false;
  auto end = SteadyClock::now() + Millis(600);
  while (SteadyClock::now() < end) visit.Caller().Pump(Millis(50));
  return visit.Caller().Data().size() == before;
}

// At the ANSI question, at the answer prompt and at the Enter wait, no key
// sequence answers, quits or confirms, on a code page 437 and on a UTF-8
// line; the plain keys after them still count.
TEST(CallerKeys, SequencesNeverAnswerQuitOrConfirm) {
  for (const char* line : {"", ",utf8"}) {
    SCOPED_TRACE(*line ? line : "cp437");
    RemoteVisit::Setup setup;
    setup.lineSuffix = line;
    setup.questions = BundledRecordsWith({CircleQuestion});  // 3 is right
    RemoteVisit visit(setup);
    std::string failure;
    ASSERT_TRUE(visit.Start(failure)) << failure;
    ASSERT_TRUE(visit.WaitFor(AnsiQuestion));
    EXPECT_TRUE(NothingComesOf(visit, NoAnswers));
    ASSERT_TRUE(visit.Answer(AnsiQuestion, "y"));
    // The whole prompt, in colour (it was "y"), before the keys.
    ASSERT_TRUE(visit.WaitFor("\x1b[33;40;1m" + std::string(AnswerPrompt) + "\x1b[00;40m"));
    EXPECT_TRUE(NothingComesOf(visit, NoAnswers + Rubbish));
    ASSERT_TRUE(visit.Answer(AnswerPrompt, "2"));
    for (int i = 1; i < 20; ++i) ASSERT_TRUE(visit.Answer(AnswerPrompt, "1")) << i;
    ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
    EXPECT_NE(visit.SinceMark().find("RIGHT: 0"), std::string::npos);
    EXPECT_NE(visit.SinceMark().find("WRONG: 20"), std::string::npos);
    ASSERT_TRUE(visit.Answer(AnswerPrompt, "q"));
    ASSERT_TRUE(visit.WaitFor(PressEnter + std::string("\x1b[00;40m")));
    EXPECT_TRUE(NothingComesOf(visit, NoAnswers));
    ASSERT_TRUE(visit.Answer(PressEnter, "\r"));
    EXPECT_EQ(visit.Finish(), 0);
    EXPECT_NE(visit.SinceMark().find(ThankYou), std::string::npos);
  }
}

// A caller who hangs up in the middle of a character ends the visit as any
// lost carrier does.
TEST(CallerKeys, HangUpInTheMiddleOfACharacter) {
  RemoteVisit::Setup setup;
  setup.lineSuffix = ",utf8";
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
  ASSERT_TRUE(visit.Caller().Send("\xE2\x94"));
  visit.Caller().Close();
  EXPECT_EQ(visit.Door().Wait(Patience), 0);
}

}  // namespace
}  // namespace e2e
