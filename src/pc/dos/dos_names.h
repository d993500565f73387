#pragma once
// Maps DOS names onto the host file system. "\" and "/" both separate
// directories; "C:" is looked up in the drive table; every component is
// matched without regard to letter case against what exists, so a sysop's
// thkestrv.dat answers to THKESTRV.DAT. A last component that does not exist
// keeps the spelling the door gave it, which is the name a new file gets.
//
// Nothing here touches the heap: a file call during a visit costs only
// system calls and a few pages of stack.

#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

struct DriveTable {
  const std::string* roots = nullptr;  // 26 entries, A..Z; empty: no such drive
};

// A host path in a fixed buffer, always zero-terminated.
struct HostPathBuffer {
  char text[PATH_MAX];
  std::size_t length = 0;

  HostPathBuffer() { text[0] = '\0'; }
  HostPathBuffer(const HostPathBuffer&) = delete;
  HostPathBuffer& operator=(const HostPathBuffer&) = delete;

  std::string_view View() const { return {text, length}; }
  const char* CStr() const { return text; }
  void Clear() { Truncate(0); }
  void Truncate(std::size_t n) {
    length = n;
    text[n] = '\0';
  }
  // false (and unchanged) when the result would not fit the host's limit.
  bool Assign(std::string_view s);
  // Adds "/" unless the path already ends in one, then name.
  bool Append(std::string_view name);
};

struct ResolvedName {
  HostPathBuffer host;  // the host path
  bool exists = false;  // the last component was found (file or directory)
};

// 0, or 3 when a drive or a directory on the way is missing or the host path
// would be too long. On an error result.host is empty.
uint16_t ResolveDosName(DriveTable drives, std::string_view currentDirectory,
                        std::string_view dosPath, ResolvedName& result);

}  // namespace pc
