#include "pc/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pc/dos_errors.h"

namespace pc {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p.append(name);
  return p;
}

// The entry of dir that answers to name: the exact spelling when it exists,
// else the smallest of the case-insensitive matches, so the choice does not
// depend on directory order. errno-style result in error when dir is unreadable.
bool FindEntry(const std::string& dir, std::string_view name, std::string& found, int& error) {
  error = 0;
  struct stat st {};
  std::string exact = Join(dir, name);
  if (lstat(exact.c_str(), &st) == 0) {
    found = std::string(name);
    return true;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    error = errno;
    return false;
  }
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (!SameName(entry, name)) continue;
    if (!any || entry < found) found = std::string(entry);
    any = true;
  }
  closedir(d);
  return any;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProcessDirectory() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  return buf.data();
}

// Root for a name that starts with a separator but has no drive: the drive
// the current directory lies on, or the host root.
std::string RootOf(DriveTable drives, const std::string& base) {
  std::string best = "/";
  for (int i = 0; i < 26; ++i) {
    const std::string& r = drives.roots[i];
    if (r.empty() || r.size() <= best.size() || base.compare(0, r.size(), r) != 0) continue;
    if (base.size() == r.size() || base[r.size()] == '/' || r.back() == '/') best = r;
  }
  return best;
}

}  // namespace

uint16_t ResolveDosName(DriveTable drives, std::string_view currentDirectory,
                        std::string_view dosPath, ResolvedName& result) {
  result = {};
  // A zero byte ends a DOS name; one inside would let the host see another name.
  if (dosPath.find('\0') != std::string_view::npos) return DosError::PathNotFound;
  std::string base = currentDirectory.empty() ? ProcessDirectory() : std::string(currentDirectory);
  std::string_view rest = dosPath;
  bool fromCurrent = true;  // ".." may climb out of the current directory, never out of a root
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = AsciiUpper(rest[0]);
    if (letter < 'A' || letter > 'Z') return DosError::PathNotFound;
    const std::string& root = drives.roots[letter - 'A'];
    if (root.empty()) return DosError::PathNotFound;
    base = root;
    rest.remove_prefix(2);
    fromCurrent = false;
  } else if (!rest.empty() && IsSeparator(rest.front())) {
    base = RootOf(drives, base);
    fromCurrent = false;
  }
  if (rest.empty()) return DosError::PathNotFound;

  // Split into components.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else if (fromCurrent) {
        std::size_t slash = base.find_last_of('/');
        base = slash == 0 || slash == std::string::npos ? "/" : base.substr(0, slash);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  bool trailingSeparator = IsSeparator(rest.back());

  std::string dir = base;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    bool last = k + 1 == parts.size() && !trailingSeparator;
    std::string found;
    int error = 0;
    if (!FindEntry(dir, parts[k], found, error)) {
      if (error != 0 && error != ENOENT) return DosErrorFromErrno(error, true);
      if (!last) return DosError::PathNotFound;
      result.host = Join(dir, parts[k]);
      return DosError::None;
    }
    std::string next = Join(dir, found);
    if (last) {
      result.host = next;
      result.exists = true;
      return DosError::None;
    }
    if (!IsDirectory(next)) return DosError::PathNotFound;
    dir = next;
  }
  // The name was a directory itself ("SUB\", "." or a drive root).
  result.host = dir;
  result.exists = IsDirectory(dir);
  return result.exists ? DosError::None : DosError::PathNotFound;
}

}  // namespace pc
