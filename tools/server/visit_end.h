#pragma once
// How a door's visit ended, as its own end line in the visit log says it
// ("ended=quit", "ended=signal signal=SIGTERM"), for the server's log line
// of the visit.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace server {

// From the text of a visit log: the end line of the door with that process
// id (the last one, should ids come round again), as "quit" or "signal
// SIGTERM"; empty when there is none.
std::string VisitEndInLog(std::string_view log, pid_t pid);

// The same from the log file: only its last part is read, as a door's end
// line comes moments before the server learns of its end.
std::string VisitEndInLogFile(const std::string& path, pid_t pid);

}  // namespace server
