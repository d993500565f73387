#pragma once
// PC scan codes of the extended keys: a key read gives 0, then one of these.

#include <cstdint>

namespace pc::scan {

inline constexpr uint8_t ShiftTab = 15;
inline constexpr uint8_t F1 = 59;  // F1..F10 are 59..68
inline constexpr uint8_t Home = 71;
inline constexpr uint8_t Up = 72;
inline constexpr uint8_t PgUp = 73;
inline constexpr uint8_t Left = 75;
inline constexpr uint8_t Right = 77;
inline constexpr uint8_t End = 79;
inline constexpr uint8_t Down = 80;
inline constexpr uint8_t PgDn = 81;
inline constexpr uint8_t Ins = 82;
inline constexpr uint8_t Delete = 83;
inline constexpr uint8_t ShiftF1 = 84;  // Shift-F1..Shift-F10 are 84..93
inline constexpr uint8_t F11 = 133;
inline constexpr uint8_t F12 = 134;
inline constexpr uint8_t ShiftF11 = 135;
inline constexpr uint8_t ShiftF12 = 136;

// F1..F10 and Shift-F1..Shift-F10 by number.
constexpr uint8_t Fn(int n) { return static_cast<uint8_t>(F1 + n - 1); }
constexpr uint8_t ShiftFn(int n) { return static_cast<uint8_t>(ShiftF1 + n - 1); }

}  // namespace pc::scan
