// Seven yellow lines of 47 characters in a double frame of code page 437
// box characters, sent as single bytes.

#include "visit/banner.h"

#include <array>
#include <string_view>

#include "common/counted_string.h"
#include "game/color_output.h"

namespace door {

namespace {

// Draws the title banner as seven lines through ColorOutput: Edge makes the top and bottom from
// their corner characters, Framed wraps each of the five texts in Inside, and ShowTitleBanner
// sends them top to bottom in yellow.
constexpr char Vertical = static_cast<char>(186);
constexpr char TopLeft = static_cast<char>(201), TopRight = static_cast<char>(187);
constexpr char BottomLeft = static_cast<char>(200), BottomRight = static_cast<char>(188);
constexpr char Horizontal = static_cast<char>(205);
constexpr std::size_t InnerWidth = 45;
using color_code::Yellow;

constexpr std::array<std::string_view, 5> Inside{
    " >>>>>>>> KESTRANE'S HOLLOW TRIVIA! <<<<<<<< ",
    "                Version 1.0                  ",
    " Kestrane's Hollow Trivia Door For TARNHOLT! ",
    " A quiz for the callers of Kestrane's Hollow",
    " Four answers, one right: take your pick!",
};

CountedString<47> Edge(char left, char right) {
  CountedString<47> line;
  line.Append(left);
  for (std::size_t i = 0; i < InnerWidth; ++i) line.Append(Horizontal);
  line.Append(right);
  return line;
}

// The width comes out at 47 whatever the text's length: it is cut to 45, and the padding loop
// stops at 46 because the left bar is already counted. The last text, 41 characters, gets four
// spaces before the right bar.
CountedString<47> Framed(std::string_view text) {
  CountedString<47> line;
  line.Append(Vertical);
  line.Append(text.substr(0, InnerWidth));
  while (line.Length() < InnerWidth + 1) line.Append(' ');
  line.Append(Vertical);
  return line;
}

}  // namespace

void ShowTitleBanner(ColorOutput& color) {
  color.ColorWriteLn(Edge(TopLeft, TopRight), Yellow, false);
  for (std::string_view text : Inside) color.ColorWriteLn(Framed(text), Yellow, false);
  color.ColorWriteLn(Edge(BottomLeft, BottomRight), Yellow, false);
}

}  // namespace door
