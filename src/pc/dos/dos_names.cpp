#include "pc/dos/dos_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/counted_string.h"
#include "host/directory.h"
#include "host/system_calls.h"
#include "pc/dos/dos_errors.h"

namespace pc {

namespace sys = host::sys;

bool HostPathBuffer::Assign(std::string_view s) {
  if (s.size() >= sizeof text) return false;
  std::memcpy(text, s.data(), s.size());
  Truncate(s.size());
  return true;
}

bool HostPathBuffer::Append(std::string_view name) {
  bool slash = length == 0 || text[length - 1] != '/';
  std::size_t grown = length + (slash ? 1 : 0) + name.size();
  if (grown >= sizeof text) return false;
  if (slash) text[length++] = '/';
  std::memcpy(text + length, name.data(), name.size());
  Truncate(grown);
  return true;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (common::UpperCase(a[i]) != common::UpperCase(b[i])) return false;
  return true;
}

// The smallest entry of dir that matches name without regard to case, so
// the choice does not depend on directory order; it goes to best, which
// holds name.size() characters. errno-style result in error when dir is
// unreadable. Reads the directory itself: opendir would take the heap.
bool SmallestMatch(const char* dir, std::string_view name, char* best, int& error) {
  error = 0;
  int fd = sys::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  bool any = false;
  host::DirectoryNames names(fd);
  while (const char* next = names.Next()) {
    std::string_view entry(next);
    if (SameName(entry, name) && (!any || entry < std::string_view(best, name.size()))) {
      std::memcpy(best, entry.data(), entry.size());
      any = true;
    }
  }
  error = names.Error();
  sys::Close(fd);
  return any && error == 0;
}

bool IsDirectory(const char* path) {
  struct stat st {};
  return sys::StatPath(path, st, true) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const char* path) {
  struct stat st {};
  return sys::StatPath(path, st, false) == 0;
}

// Root for a name that starts with a separator but has no drive: the drive
// the current directory lies on, or the host root.
std::string_view RootOf(DriveTable drives, std::string_view base) {
  std::string_view best = "/";
  for (int i = 0; i < 26; ++i) {
    std::string_view r = drives.roots[i];
    if (r.empty() || r.size() <= best.size() || base.substr(0, r.size()) != r) continue;
    if (base.size() == r.size() || base[r.size()] == '/' || r.back() == '/') best = r;
  }
  return best;
}

bool CurrentDirectory(std::string_view currentDirectory, HostPathBuffer& base) {
  if (!currentDirectory.empty()) return base.Assign(currentDirectory);
  if (sys::CurrentDirectory(base.text, sizeof base.text) == nullptr) return base.Assign("/");
  base.Truncate(std::strlen(base.text));
  return true;
}

// Where the name starts from: a drive's root, the current directory (the
// process's own when none is set), or the root of the current drive.
// fromCurrent tells whether ".." may climb out of it.
uint16_t StartOf(DriveTable drives, std::string_view currentDirectory, std::string_view& rest,
                 HostPathBuffer& base, bool& fromCurrent) {
  fromCurrent = false;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = common::UpperCase(rest[0]);
    if (letter < 'A' || letter > 'Z') return DosError::PathNotFound;
    const std::string& root = drives.roots[letter - 'A'];
    if (root.empty() || !base.Assign(root)) return DosError::PathNotFound;
    rest.remove_prefix(2);
    return DosError::None;
  }
  if (!CurrentDirectory(currentDirectory, base)) return DosError::PathNotFound;
  if (!rest.empty() && IsSeparator(rest.front())) {
    if (!base.Assign(RootOf(drives, base.View()))) return DosError::PathNotFound;
  } else {
    fromCurrent = true;
  }
  return DosError::None;
}

// The components that remain once "." and ".." are taken out, joined by
// "/". A ".." with nothing left to take back climbs out of base, as far as
// the host root, when the name started from the current directory; from a
// root it stays where it is.
bool KeptComponents(std::string_view rest, bool fromCurrent, HostPathBuffer& base,
                    HostPathBuffer& kept) {
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part == "..") {
      if (kept.length > 0) {
        std::size_t slash = kept.View().find_last_of('/');
        kept.Truncate(slash == std::string_view::npos ? 0 : slash);
      } else if (fromCurrent) {
        std::size_t slash = base.View().find_last_of('/');
        if (slash == 0 || slash == std::string_view::npos)
          base.Assign("/");
        else
          base.Truncate(slash);
      }
    } else if (!part.empty() && part != ".") {
      if (kept.length > 0 ? !kept.Append(part) : !kept.Assign(part)) return false;
    }
    i = j + 1;
  }
  return true;
}

// Walks the kept components down from the start in path, which ends as the
// host name.
uint16_t Walk(std::string_view kept, bool trailingSeparator, ResolvedName& result) {
  HostPathBuffer& path = result.host;
  while (!kept.empty()) {
    std::size_t slash = kept.find('/');
    std::string_view part = kept.substr(0, slash);
    kept = slash == std::string_view::npos ? std::string_view() : kept.substr(slash + 1);
    bool last = kept.empty() && !trailingSeparator;
    std::size_t dirLength = path.length;
    if (!path.Append(part)) return DosError::PathNotFound;
    // The exact spelling first; the directory is read only when it is missing.
    if (!Exists(path.CStr())) {
      path.Truncate(dirLength);
      char best[NAME_MAX + 1];
      int error = 0;
      bool found = SmallestMatch(path.CStr(), part, best, error);
      if (!found && error != 0 && error != ENOENT) return DosErrorFromErrno(error, true);
      if (!found && !last) return DosError::PathNotFound;
      path.Append(found ? std::string_view(best, part.size()) : part);  // fitted before
      if (!found) return DosError::None;
    }
    if (last) {
      result.exists = true;
      return DosError::None;
    }
    if (!IsDirectory(path.CStr())) return DosError::PathNotFound;
  }
  // The name was a directory itself ("SUB\", "." or a drive root).
  result.exists = IsDirectory(path.CStr());
  return result.exists ? DosError::None : DosError::PathNotFound;
}

uint16_t Resolve(DriveTable drives, std::string_view currentDirectory, std::string_view dosPath,
                 ResolvedName& result) {
  // A zero byte ends a DOS name; one inside would let the host see another name.
  if (dosPath.find('\0') != std::string_view::npos) return DosError::PathNotFound;
  std::string_view rest = dosPath;
  bool fromCurrent = true;
  if (uint16_t error = StartOf(drives, currentDirectory, rest, result.host, fromCurrent))
    return error;
  if (rest.empty()) return DosError::PathNotFound;
  HostPathBuffer kept;
  if (!KeptComponents(rest, fromCurrent, result.host, kept)) return DosError::PathNotFound;
  return Walk(kept.View(), IsSeparator(rest.back()), result);
}

}  // namespace

uint16_t ResolveDosName(DriveTable drives, std::string_view currentDirectory,
                        std::string_view dosPath, ResolvedName& result) {
  result.host.Clear();
  result.exists = false;
  uint16_t error = Resolve(drives, currentDirectory, dosPath, result);
  if (error != DosError::None) {
    result.host.Clear();
    result.exists = false;
  }
  return error;
}

}  // namespace pc
