#pragma once
// Maps DOS names onto the host file system. "\" and "/" both separate
// directories; "C:" is looked up in the drive table; every component is
// matched without regard to letter case against what exists, so a sysop's
// thkestrv.dat answers to THKESTRV.DAT. A last component that does not exist
// keeps the spelling the door gave it, which is the name a new file gets.

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

struct DriveTable {
  const std::string* roots = nullptr;  // 26 entries, A..Z; empty: no such drive
};

struct ResolvedName {
  std::string host;     // the host path
  bool exists = false;  // the last component was found (file or directory)
};

// 0, or 3 when a drive or a directory on the way is missing.
uint16_t ResolveDosName(DriveTable drives, std::string_view currentDirectory,
                        std::string_view dosPath, ResolvedName& result);

}  // namespace pc
