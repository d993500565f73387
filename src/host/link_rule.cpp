/*
 * Follows the chain of symbolic links that a path ends in, one link a round, and judges each link
 * before its target becomes the next name. UntrustedLink does the walk and gives a reason or null.
 * OpenForWriting runs it first and comes to the open only when no link was refused.
 */
#include "host/link_rule.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/system_calls.h"

namespace host {

namespace {

// As many links as the kernel follows on one name.
constexpr int MostHops = 40;

bool Trusted(uid_t owner) { return owner == sys::EffectiveUser() || owner == 0; }

// The directory part of path ("." when it has none) into dir.
void DirectoryOf(const char* path, char (&dir)[PATH_MAX]) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(dir, ".");
    return;
  }
  // A slash in first place is kept, so "/x" gives "/" and not an empty name; "/var/log/x" has its
  // last slash at 8 and gives "/var/log".
  const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  std::memcpy(dir, path, n);
  dir[n] = '\0';
}

}  // namespace

const char* UntrustedLink(const char* path, char (&link)[PATH_MAX]) {
  char current[PATH_MAX];
  if (std::strlen(path) >= sizeof current) return nullptr;  // the open says it is too long
  std::strcpy(current, path);
  for (int hop = 0; hop < MostHops; ++hop) {
    struct stat st {};
    if (sys::StatPath(current, st, false) != 0 || !S_ISLNK(st.st_mode)) return nullptr;
    // Copied before the checks, so link names the one refused; after a null return it may still
    // hold a link that passed.
    std::strcpy(link, current);
    if (!Trusted(st.st_uid)) return "a symbolic link of another user, not followed";
    char dir[PATH_MAX];
    DirectoryOf(current, dir);
    struct stat d {};
    if (sys::StatPath(dir, d, true) != 0)
      return "a symbolic link in a directory that cannot be looked at, not followed";
    if (!Trusted(d.st_uid)) return "a symbolic link in a directory of another user, not followed";
    if (d.st_mode & (S_IWGRP | S_IWOTH))
      return "a symbolic link in a directory others may write, not followed";
    char target[PATH_MAX];
    // One byte is held back because readlink writes no terminating zero.
    const ssize_t n = sys::ReadLink(current, target, sizeof target - 1);
    if (n <= 0) return nullptr;
    target[n] = '\0';
    if (target[0] == '/') {
      std::strcpy(current, target);
      continue;
    }
    const std::size_t dirLength = std::strlen(dir);
    // A relative target counts from its link's directory: "../b" read from "/a/l" becomes
    // "/a/../b". The 1 is the slash, and >= leaves room for the zero.
    if (dirLength + 1 + static_cast<std::size_t>(n) >= sizeof current) return nullptr;
    std::memcpy(current, dir, dirLength);
    current[dirLength] = '/';
    std::memcpy(current + dirLength + 1, target, static_cast<std::size_t>(n) + 1);
  }
  return nullptr;  // the open meets the loop itself
}

int OpenForWriting(const char* path, int flags, mode_t mode, const char*& reason,
                   char (&link)[PATH_MAX]) {
  reason = UntrustedLink(path, link);
  if (reason != nullptr) {
    errno = 0;
    return -1;
  }
  return sys::Open(path, flags, mode);
}

}  // namespace host
