/*
 * Takes a one-time snapshot of the open descriptor numbers, from /proc or by probing, and later
 * answers from it whether a number was among them. The list is filled once under call_once and
 * only read afterwards.
 */
#include "pc/host/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace pc {

namespace {

std::once_flag noted;
bool haveNote = false;
std::vector<int> inherited;  // sorted

// Without /proc the numbers are probed one by one, up to a bound that keeps
// a huge descriptor limit from costing seconds.
constexpr int ProbeLimit = 65536;

void ProbeAll() {
  rlimit limit{};
  int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < ProbeLimit
                ? static_cast<int>(limit.rlim_cur)
                : ProbeLimit;
  for (int fd = 0; fd < top; ++fd)
    if (fcntl(fd, F_GETFD) >= 0) inherited.push_back(fd);
}

void ReadProc() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    ProbeAll();
    return;
  }
  // Reading the directory opens a descriptor of its own, which is in the listing too but is closed
  // again below.
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    inherited.push_back(static_cast<int>(fd));
  }
  closedir(dir);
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
  // A noted number that has since been closed is refused here, before the list is searched.
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return false;
  return !haveNote || std::binary_search(inherited.begin(), inherited.end(), fd);
}

}  // namespace pc
