// The name prompt's editor, fed as a caller's terminal would type.

#include "server/name_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

// Bytes typed at once, then a pause before the next burst.
struct Burst {
  std::string bytes;
  // The clock moves by this much only after the burst's last byte, so bytes within one burst all
  // carry the same time.
  int64_t pauseAfter = 0;
};

// What one run leaves behind. The name stays empty unless the editor reported something other than
// Editing, while the echo holds all output, even that of a line never finished.
struct Typed {
  NameEditor::Result result = NameEditor::Result::Editing;
  std::string name;
  std::string echo;
};

// Feeds one fresh editor byte by byte and stops at the first result other than Editing, so bytes
// after the line end are never fed.
Typed Type(Charset charset, const std::vector<Burst>& bursts) {
  NameEditor editor(charset);
  Typed typed;
  int64_t now = 1000;
  for (const Burst& burst : bursts) {
    for (char c : burst.bytes) {
      // The cast keeps a byte such as 0x82 at 130 where plain char is signed. Each call is handed
      // the same echo string, so the output builds up in order.
      typed.result = editor.Feed(static_cast<uint8_t>(c), now, typed.echo);
      if (typed.result != NameEditor::Result::Editing) {
        // Copied because the editor is local and ends with this function.
        typed.name = std::string(editor.Name());
        return typed;
      }
    }
    now += burst.pauseAfter;
  }
  // Reached only when the bytes run out in mid-line, as in Utf8HangUpInASequence.
  return typed;
}

struct Case {
  const char* label;
  Charset charset;
  std::vector<Burst> typed;
  NameEditor::Result result;
  // In code page 437 whatever the caller's charset: the UTF-8 bytes C3 A9 are expected here as
  // 0x82.
  std::string name;
  // BEL bytes in the echo, not refused bytes. A run of refusals rings once: 01 02 07 and a tab
  // make one bell, while two key sequences with a typed letter between them make two.
  int bells;
};

class NameEditorCases : public ::testing::TestWithParam<Case> {};

TEST_P(NameEditorCases, Name) {
  const Case& c = GetParam();
  Typed t = Type(c.charset, c.typed);
  EXPECT_EQ(t.result, c.result);
  EXPECT_EQ(t.name, c.name);
  EXPECT_EQ(std::count(t.echo.begin(), t.echo.end(), '\a'), c.bells) << t.echo;
}

using R = NameEditor::Result;
constexpr Charset Cp = Charset::Cp437, U8 = Charset::Utf8, Auto = Charset::Auto;

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores. Some literals are split because a hex escape takes in any hex digit that
// follows: unsplit, \x7f before "ane" would read as \x7fa. The NUL case gives its length, 5, or
// the string would end at "Bo". The pause matters too: ESC and C in one burst are one key and both
// vanish, but after a pause of 500 the letter that follows ESC is typed text.
INSTANTIATE_TEST_SUITE_P(
    Typing, NameEditorCases,
    ::testing::Values(
        Case{"Plain", Cp, {{"Jane Doe\r"}}, R::Entered, "Jane Doe", 0},
        Case{"LineFeedAlone", Cp, {{"Jane\n"}}, R::Entered, "Jane", 0},
        Case{"SpacesTrimmed", Cp, {{"   Bob  \r"}}, R::Entered, "Bob", 0},
        Case{"Empty", Cp, {{"\r"}}, R::Empty, "", 0},
        Case{"OnlySpaces", Cp, {{"    \r"}}, R::Empty, "", 0},
        Case{"Backspace", Cp, {{"Jx\bane\r"}}, R::Entered, "Jane", 0},
        Case{"DeleteKey",
             Cp,
             {{"Jx\x7f"
               "ane\r"}},
             R::Entered,
             "Jane",
             0},
        Case{"BackspaceOnEmptyLine", Cp, {{"\b\bAl\r"}}, R::Entered, "Al", 0},
        Case{"CtrlUErasesTheLine",
             Cp,
             {{"Mallory\x15"
               "Bob\r"}},
             R::Entered,
             "Bob",
             0},
        Case{"TooLongIsCut",
             Cp,
             {{std::string(35, 'a') + "\r"}},
             R::Entered,
             std::string(30, 'a'),
             1},
        Case{"ThirtyFit", Cp, {{std::string(30, 'a') + "\r"}}, R::Entered, std::string(30, 'a'), 0},
        Case{"ThirtyOneIsCut",
             Cp,
             {{std::string(30, 'a') + "b\r"}},
             R::Entered,
             std::string(30, 'a'),
             1},
        Case{"ControlBytesRefused", Cp, {{"Bo\x01\x02\x07\tb\r"}}, R::Entered, "Bob", 1},
        Case{"NulIsNothing", Cp, {{std::string("Bo\0b\r", 5)}}, R::Entered, "Bob", 0},
        Case{"CursorKey", Cp, {{"Bo\x1b[Ab\r"}}, R::Entered, "Bob", 1},
        Case{"KeyWithParameters", Cp, {{"Bo\x1b[1;5Cb\x1b[3~\r"}}, R::Entered, "Bob", 2},
        Case{"FinalBytesAtBothEnds", Cp, {{"Bo\x1b[@b\x1b[2~\r"}}, R::Entered, "Bob", 2},
        Case{"Ss3FunctionKey", Cp, {{"Bo\x1bOPb\r"}}, R::Entered, "Bob", 1},
        Case{"LinuxConsoleF1", Cp, {{"Bo\x1b[[Ab\r"}}, R::Entered, "Bob", 1},
        Case{"Vt52Key",
             Cp,
             {{"Bo\x1b"
               "Cb\r"}},
             R::Entered,
             "Bob",
             1},
        Case{"EscapeKeyThenTyping", Cp, {{"Bo\x1b", 500}, {"b\r"}}, R::Entered, "Bob", 1},
        Case{"EnterEndsAnEndlessSequence",
             Cp,
             {{"Bob\x1b[" + std::string(500, '1') + "\r"}},
             R::Entered,
             "Bob",
             1},
        Case{"FloodOfEscapesOneBell",
             Cp,
             {{std::string(1000, '\x1b') + "\x1b[AZed\r"}},
             R::Entered,
             "Zed",
             1},
        Case{"CodePageLetter", Cp, {{"Jos\x82\r"}}, R::Entered, "Jos\x82", 0},
        Case{"CodePageFFRefused", Cp, {{"Jo\xff\r"}}, R::Entered, "Jo", 1},
        Case{"Utf8Letter", U8, {{"Jos\xc3\xa9\r"}}, R::Entered, "Jos\x82", 0},
        Case{"Utf8Broken", U8, {{"Jo\xc3(e\r"}}, R::Entered, "Jo(e", 1},
        Case{"Utf8Overlong",
             U8,
             {{"Jo\xc0\xaf"
               "e\r"}},
             R::Entered,
             "Joe",
             1},
        Case{"Utf8NotInCodePage", U8, {{"Eu\xe2\x82\xacro\r"}}, R::Entered, "Euro", 1},
        Case{"Utf8GlyphOfAControl",
             U8,
             {{"Sm\xe2\x98\xba"
               "ile\r"}},
             R::Entered,
             "Smile",
             1},
        Case{"Utf8HangUpInASequence", U8, {{"Jo\xe2\x82"}}, R::Editing, "", 0},
        Case{"AutoTakesUtf8", Auto, {{"Jos\xc3\xa9\r"}}, R::Entered, "Jos\x82", 0},
        Case{"AutoFallsBackToCodePage", Auto, {{"Jos\x82\r"}}, R::Entered, "Jos\x82", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// What the caller's screen gets: the keys, each erasure as back, blank,
// back, and the line end; a UTF-8 key is echoed as it came.
TEST(NameEditor, EchoesWhatTheCallerSees) {
  // J and x echo as typed, the backspace becomes back, blank, back, the cursor key gives only a
  // bell, and the single CR comes back as CR LF.
  EXPECT_EQ(Type(Cp, {{"Jx\bo\x1b[D\r"}}).echo, "Jx\b \bo\a\r\n");
  EXPECT_EQ(Type(U8, {{"J\xc3\xa9\r"}}).echo, "J\xc3\xa9\r\n");
}

// Feeds the editor directly, since Type makes a new one for each call and would not show that the
// same editor can go on after Empty.
TEST(NameEditor, ReadyForAnotherTryAfterAnEmptyLine) {
  NameEditor editor(Cp);
  std::string echo;
  for (char c : std::string("  \r")) editor.Feed(static_cast<uint8_t>(c), 0, echo);
  NameEditor::Result result = NameEditor::Result::Editing;
  for (char c : std::string("Ann\r")) result = editor.Feed(static_cast<uint8_t>(c), 0, echo);
  EXPECT_EQ(result, NameEditor::Result::Entered);
  EXPECT_EQ(editor.Name(), "Ann");
}

}  // namespace
}  // namespace server
