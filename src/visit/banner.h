#pragma once
// The framed title banner, shown after the status line and again after the game.

#include <string_view>

namespace door {

class ColorOutput;

// bbsName in its third line; a name longer than TARNHOLT widens the frame
// around the lines, which stay centred.
void ShowTitleBanner(ColorOutput& color, std::string_view bbsName);

}  // namespace door
