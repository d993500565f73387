#pragma once
// The framed title banner, shown after the status line and again after the game.

namespace door {

class ColorOutput;

void ShowTitleBanner(ColorOutput& color);

}  // namespace door
