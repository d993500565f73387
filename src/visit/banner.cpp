// Seven yellow lines of 47 characters in a double frame of code page 437
// box characters, sent as single bytes; a longer board name makes them wider.

#include "visit/banner.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/bbs_name.h"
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

constexpr std::string_view NameLineStart = " Kestrane's Hollow Trivia Door For ";
constexpr std::string_view NameLineEnd = "! ";
constexpr std::size_t MostInner =
    NameLineStart.size() + common::MostBbsNameCharacters + NameLineEnd.size();
using BannerLine = CountedString<MostInner + 2>;

constexpr std::array<std::string_view, 5> Inside{
    " >>>>>>>> KESTRANE'S HOLLOW TRIVIA! <<<<<<<< ",
    "                Version 1.0                  ",
    {},  // the name line
    " A quiz for the callers of Kestrane's Hollow",
    " Four answers, one right: take your pick!",
};
constexpr std::size_t NameLine = 2;

BannerLine Edge(char left, char right, std::size_t inner) {
  BannerLine line;
  line.Append(left);
  for (std::size_t i = 0; i < inner; ++i) line.Append(Horizontal);
  line.Append(right);
  return line;
}

// The text in its 45 columns (or more, for the name line), those centred
// in the frame's inner width.
BannerLine Framed(std::string_view text, std::size_t inner) {
  const std::size_t width = std::max(InnerWidth, text.size());
  BannerLine line;
  line.Append(Vertical);
  for (std::size_t i = width; i + 1 < inner; i += 2) line.Append(' ');
  line.Append(text.substr(0, inner));
  while (line.Length() < inner + 1) line.Append(' ');
  line.Append(Vertical);
  return line;
}

}  // namespace

void ShowTitleBanner(ColorOutput& color, std::string_view bbsName) {
  CountedString<MostInner> nameLine(NameLineStart);
  nameLine.Append(bbsName);
  nameLine.Append(NameLineEnd);
  const std::size_t inner = std::max(InnerWidth, nameLine.Length());
  color.ColorWriteLn(Edge(TopLeft, TopRight, inner), Yellow, false);
  for (std::size_t i = 0; i < Inside.size(); ++i) {
    if (i == NameLine) {
      color.ColorWriteLn(Framed(nameLine, inner), Yellow, false);
    } else {
      color.ColorWriteLn(Framed(Inside[i], inner), Yellow, false);
    }
  }
  color.ColorWriteLn(Edge(BottomLeft, BottomRight, inner), Yellow, false);
}

}  // namespace door
