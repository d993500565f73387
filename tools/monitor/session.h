#pragma once
// One attached monitor: the door's console in this terminal until the
// detach key, the door's end, or the door going away.

#include <string>

namespace monitor_tool {

constexpr char DetachKey = 0x1D;  // Ctrl-]

// fd is connected to the door's monitor socket. Returns the exit code:
// 0 detached or the door ended, 1 refused or lost.
int RunSession(int fd);

}  // namespace monitor_tool
