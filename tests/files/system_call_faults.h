#pragma once
// Faults put into the machine's system calls for one test: a test replaces
// entries of the table (a write that finds the disk full, an open that finds
// no descriptor left), and the host's calls come back when it ends.

#include <unistd.h>

#include <climits>
#include <string>

#include "host/system_calls.h"

namespace testing_files {

class SystemCallFaults {
 public:
  SystemCallFaults() { host::ResetSystemCalls(); }
  ~SystemCallFaults() { host::ResetSystemCalls(); }
  SystemCallFaults(const SystemCallFaults&) = delete;
  SystemCallFaults& operator=(const SystemCallFaults&) = delete;

  host::SystemCalls& table() { return host::SystemCallTable(); }
};

// The file a descriptor is open on, as the host names it.
inline std::string FdPath(int fd) {
  char path[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace testing_files
