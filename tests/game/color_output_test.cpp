/*
 * Checks the two results of a coloured write: the bytes sent to the caller and the attribute left
 * on the local screen. AnsiEnabled and the colour code decide whether sequences surround the text,
 * and the local attribute follows rules of its own. The tests write through ColorOutput and
 * compare SentText and TextAttr. The line keeps what was sent, so ClearSent must come between two
 * writes that are compared separately.
 */
#include "game/color_output.h"

#include <string>

#include "common/text_colors.h"
#include "console/console_rig.h"

namespace door::testing {
namespace {

struct ColorCase {
  ColorCode code;
  std::string sequence;  // after ESC
  // The local foreground without blink; the test adds pcc::Blink for blinking text.
  uint8_t steady;
};

namespace pcc = common::color;

// The codes do not follow the ANSI digits: code 3 goes out as 36 and code 4 as 31. The 40 asks for
// a black background and the 1 for bold.
const ColorCase Colors[] = {
    {color_code::Blue, "[34;40;1m", pcc::Blue},
    {color_code::Green, "[32;40;1m", pcc::Green},
    {color_code::Cyan, "[36;40;1m", pcc::Cyan},
    {color_code::Red, "[31;40;1m", pcc::Red},
    {color_code::Magenta, "[35;40;1m", pcc::Magenta},
    {color_code::Yellow, "[33;40;1m", pcc::Yellow},
    {color_code::White, "[37;40;1m", pcc::White},
};

class ColorOutputTest : public ::testing::Test {
 protected:
  ColorOutputTest() : color(rig.visit, rig.crt(), *rig.console) {}
  // With the blink bit, as TextColor takes it.
  uint8_t Foreground() {
    const uint8_t attr = rig.crt().TextAttr();
    return pcc::Foreground(attr) | (attr & pcc::Blink);
  }
  uint8_t Background() { return pcc::Background(rig.crt().TextAttr()); }
  // Must be declared before color, which is built from its parts.
  ConsoleRig rig;
  ColorOutput color;
};

TEST_F(ColorOutputTest, AnsiWrapsTheTextAndSetsTheLocalColour) {
  rig.visit.AnsiEnabled = true;
  for (const ColorCase& c : Colors) {
    for (bool blink : {false, true}) {
      SCOPED_TRACE(::testing::Message() << int{c.code} << (blink ? " blinking" : ""));
      rig.crt().SetTextAttr(pcc::Attribute(pcc::LightGrey, pcc::Red));  // must become black
      rig.line().ClearSent();
      color.ColorWrite("Hi", c.code, blink);
      // Blink is a sequence of its own after the colour. The closing sequence is for the caller
      // alone: the local attribute keeps the message's colour, as the checks below show.
      std::string expected = "\x1b" + c.sequence + (blink ? "\x1b[5m" : "") + "Hi\x1b[00;40m";
      EXPECT_EQ(rig.line().SentText(), expected);
      EXPECT_EQ(Foreground(), c.steady + (blink ? pcc::Blink : 0));
      EXPECT_EQ(Background(), pcc::Black);
    }
  }
}

TEST_F(ColorOutputTest, PlainTextAndLightGreyWithoutAnsiOrForCodeZero) {
  for (bool ansi : {false, true}) {
    for (ColorCode code : {0, 1, 6, 7, 8}) {
      // With ANSI on, this holds for code 0 alone. Without it neither the code nor the blink flag
      // changes anything.
      if (ansi && code != 0) continue;
      for (bool blink : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << int{code} << (ansi ? " ansi" : "") << (blink ? " blinking" : ""));
        rig.visit.AnsiEnabled = ansi;
        rig.crt().SetTextAttr(pcc::Attribute(pcc::Yellow, pcc::Blue));  // the background stays
        rig.line().ClearSent();
        color.ColorWrite("plain", code, blink);
        EXPECT_EQ(rig.line().SentText(), "plain");
        EXPECT_EQ(rig.crt().TextAttr(), pcc::Attribute(pcc::LightGrey, pcc::Blue));
      }
    }
  }
}

TEST_F(ColorOutputTest, CodesAboveSevenSendTheBareTextOnBlack) {
  rig.visit.AnsiEnabled = true;
  rig.crt().SetTextAttr(pcc::Attribute(pcc::Yellow, pcc::Blue));
  // Unlike code 0, code 9 turns the local background black and leaves the foreground alone. The
  // blink asked for shows on neither side.
  color.ColorWrite("odd", 9, true);
  EXPECT_EQ(rig.line().SentText(), "odd");
  EXPECT_EQ(rig.crt().TextAttr(), pcc::Attribute(pcc::Yellow, pcc::Black));  // foreground kept
}

TEST_F(ColorOutputTest, LineFormPutsTheLineEndInsideTheColours) {
  rig.visit.AnsiEnabled = true;
  color.ColorWriteLn("You are right!", color_code::White, true);
  EXPECT_EQ(rig.line().SentText(), "\x1b[37;40;1m\x1b[5mYou are right!\r\n\x1b[00;40m");
  EXPECT_EQ(rig.crt().TextAttr(), pcc::Attribute(pcc::White, pcc::Black) | pcc::Blink);
  rig.line().ClearSent();
  color.ColorWriteLn("", 3, false);  // the sequences go even around nothing
  EXPECT_EQ(rig.line().SentText(), "\x1b[36;40;1m\r\n\x1b[00;40m");
  rig.visit.AnsiEnabled = false;
  rig.line().ClearSent();
  color.ColorWriteLn("You are right!", color_code::White, true);
  EXPECT_EQ(rig.line().SentText(), "You are right!\r\n");
  // The black background is left over from the coloured writes above; the plain path sets just the
  // foreground.
  EXPECT_EQ(rig.crt().TextAttr(), pcc::Attribute(pcc::LightGrey, pcc::Black));
}

TEST_F(ColorOutputTest, BlinkBelongsToOneMessage) {
  rig.visit.AnsiEnabled = true;
  color.ColorWrite("a", 2, true);
  rig.line().ClearSent();
  // The first write left the blink bit in the local attribute, and this one must clear it, so the
  // whole attribute is compared.
  color.ColorWrite("b", 2, false);
  EXPECT_EQ(rig.line().SentText(), "\x1b[32;40;1mb\x1b[00;40m");
  EXPECT_EQ(rig.crt().TextAttr(), pcc::Attribute(pcc::Green, pcc::Black));
}

TEST_F(ColorOutputTest, ComposedOutputIsCutAt255) {
  rig.visit.AnsiEnabled = true;
  // The opening sequence is 10 bytes, the text 250 and the closing sequence 8, together 268. The
  // cut at 255 keeps 245 letters and loses the closing sequence, so the last byte is an x.
  color.ColorWrite(std::string(250, 'x'), 4, false);
  std::string sent = rig.line().SentText();
  EXPECT_EQ(sent.size(), 255u);
  EXPECT_EQ(sent.substr(0, 10), "\x1b[31;40;1m");
  EXPECT_EQ(sent.back(), 'x');
}

}  // namespace
}  // namespace door::testing
