#pragma once
// Finding this user's doors and reaching one: the node directory's
// THKESTRV.MON first, then the links doors leave in the runtime directory.

#include <string>
#include <vector>

#include "common/monitor_protocol.h"

namespace monitor_tool {

struct Door {
  std::string socket;
  common::monitor::VisitInfo visit;
};

// A connected descriptor, or -1 with why.
int ConnectTo(const std::string& socketPath, std::string& why);
std::string RuntimeDir();
// Every door listed for this user that answers, with who is on it; entries
// of doors that are gone are cleared on the way.
std::vector<Door> ListDoors();
// The socket of the door running in nodeDir; empty with why when none is.
std::string FindDoor(const std::string& nodeDir, std::string& why);
// Reads frames from fd until a Visit came (or timeoutMs passed).
bool ReadVisit(int fd, common::monitor::VisitInfo& visit, int timeoutMs, std::string& why);

}  // namespace monitor_tool
