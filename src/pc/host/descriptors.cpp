/*
 * Takes one snapshot of the open descriptor numbers and answers later queries against it. The
 * numbers come from /proc/self/fd, or from probing one by one when that cannot be opened. Either
 * way the list ends up ascending, as the binary search requires.
 */
#include "pc/host/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "host/directory.h"
#include "host/system_calls.h"

namespace pc {

namespace sys = host::sys;

namespace {

std::once_flag noted;
bool haveNote = false;
std::vector<int> inherited;  // sorted

// Without /proc the numbers are probed one by one, up to a bound that keeps
// a huge descriptor limit from costing seconds.
constexpr int ProbeLimit = 65536;

void ProbeAll() {
  // An unlimited or unreadable limit falls back to ProbeLimit; a limit of 1024 probes 0 to 1023.
  rlimit limit{};
  int top = sys::ResourceLimit(RLIMIT_NOFILE, limit) == 0 && limit.rlim_cur < ProbeLimit
                ? static_cast<int>(limit.rlim_cur)
                : ProbeLimit;
  for (int fd = 0; fd < top; ++fd)
    if (sys::Control(fd, F_GETFD) >= 0) inherited.push_back(fd);
}

void ReadProc() {
  const int own = sys::Open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) {
    ProbeAll();
    return;
  }
  host::DirectoryNames names(own);
  while (const char* name = names.Next()) {
    char* end = nullptr;
    long fd = std::strtol(name, &end, 10);
    // "." and ".." yield no digits and are skipped, as is own, which exists just for this listing.
    if (end == name || *end != '\0' || fd == own) continue;
    inherited.push_back(static_cast<int>(fd));
  }
  sys::Close(own);
  std::sort(inherited.begin(), inherited.end());
}

}  // namespace

void NoteInheritedDescriptors() {
  std::call_once(noted, [] {
    ReadProc();
    haveNote = true;
  });
}

bool InheritedDescriptor(int fd) {
  if (fd < 0 || sys::Control(fd, F_GETFD) < 0) return false;
  // haveNote tells an empty list, where nothing was inherited, from no note yet.
  return !haveNote || std::binary_search(inherited.begin(), inherited.end(), fd);
}

}  // namespace pc
