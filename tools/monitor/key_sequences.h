#pragma once
// The keys this terminal sends in a way of its own, from its terminfo entry,
// as KeySequence frames for the door: it then reads them as the same PC
// keys (Shift-F1 as 0, 84) whatever the terminal.

#include <string>

namespace monitor_tool {

std::string KeySequenceFrames();

}  // namespace monitor_tool
