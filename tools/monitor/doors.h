#pragma once
// Finding this user's doors and reaching one: the node directory's
// THKESTRV.MON first, then the links doors leave in the runtime directory.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/monitor_protocol.h"

namespace monitor_tool {

struct Door {
  std::string socket;
  uid_t owner = 0;  // whose process must be serving the socket
  common::monitor::VisitInfo visit;
};

// A connected descriptor, or -1 with why.
int ConnectTo(const std::string& socketPath, std::string& why);
// Whether the process at the far end of the connection runs as owner (its
// credentials as the kernel gives them), so a socket someone else planted
// is never taken for the door's; false with why.
bool ServedBy(int fd, uid_t owner, std::string& why);
std::string RuntimeDir();
// Every door listed for this user that answers, with who is on it; entries
// of doors that are gone are cleared on the way. Entries passed over for a
// reason the sysop should know (another user's process serving them) go to
// passedOver, one line each.
std::vector<Door> ListDoors(std::vector<std::string>* passedOver = nullptr);
// The door running in nodeDir (socket and owner); false with why when none
// is, or when this user may not watch it.
bool FindDoor(const std::string& nodeDir, Door& door, std::string& why);
// Why the door of process pid cannot be found: it is not this user's, or
// there is no such process, or it is no door.
std::string WhyNoDoorOf(uint32_t pid);
// Outside text for this terminal: control bytes as \xNN, at most most characters.
std::string Shown(std::string_view text, std::size_t most = 200);
// Reads frames from fd until a Visit came (or timeoutMs passed).
bool ReadVisit(int fd, common::monitor::VisitInfo& visit, int timeoutMs, std::string& why);

}  // namespace monitor_tool
