#pragma once
// The PC's text colours and the attribute byte of a screen cell: blink in
// bit 7, the background (0..7) in bits 6..4, the foreground (0..15, bit 3
// the bright half) in bits 3..0.

#include <cstdint>

namespace common::color {

inline constexpr uint8_t Black = 0, Blue = 1, Green = 2, Cyan = 3, Red = 4, Magenta = 5, Brown = 6,
                         LightGrey = 7, DarkGrey = 8, LightBlue = 9, LightGreen = 10,
                         LightCyan = 11, LightRed = 12, LightMagenta = 13, Yellow = 14, White = 15;

inline constexpr uint8_t Bright = 0x08;  // of a foreground
inline constexpr uint8_t Blink = 0x80;   // added to a foreground, or in an attribute

constexpr uint8_t Attribute(uint8_t foreground, uint8_t background) {
  return static_cast<uint8_t>((background & 7) << 4 | (foreground & 0x0F));
}
// Light grey on black, the screen's colours at start.
inline constexpr uint8_t Normal = Attribute(LightGrey, Black);

constexpr uint8_t Foreground(uint8_t attr) { return attr & 0x0F; }
constexpr uint8_t Background(uint8_t attr) { return (attr >> 4) & 7; }
constexpr bool Blinks(uint8_t attr) { return (attr & Blink) != 0; }

// The eight base colours (blue 1, green 2, cyan 3, red 4 ...) as ANSI
// colour numbers (red 1, green 2, yellow 3, blue 4 ...), which the terminal
// library's numbers follow too.
inline constexpr int AnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace common::color
