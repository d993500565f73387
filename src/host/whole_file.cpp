/*
 * Replaces a file as a whole: the content goes into a temporary file in the target's directory,
 * which is then renamed onto the target, so a reader opening the name finds the old content or the
 * new, never a part. The WriteWholeFile that takes a path opens the directory and hands over to
 * the one that takes a descriptor, which creates and fills the temporary and leaves the rest to
 * PutInPlace. Failures are recorded through Fail as a step and an errno.
 */
#include "host/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "host/system_calls.h"

namespace host {

namespace {

// O_EXCL makes creation fail when anything has the name, even a dangling link, so an existing file
// is never opened.
constexpr int NewFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr std::string_view Unique = "XXXXXX";
// 62 characters; sizeof also counts the terminating zero, hence the 1 taken off where one is
// drawn.
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Returns false, so a caller can record the failure and return in one statement.
bool Fail(FileFailure& failure, FileFailure::Step step, int error, const char* reason = nullptr) {
  failure.step = step;
  failure.error = error;
  failure.reason = reason;
  return false;
}

}  // namespace

const char* StepName(FileFailure::Step step) {
  switch (step) {
    case FileFailure::Step::None:
      return "";
    case FileFailure::Step::Open:
      return "open";
    case FileFailure::Step::Read:
      return "read";
    case FileFailure::Step::Create:
      return "create";
    case FileFailure::Step::Write:
      return "write";
    case FileFailure::Step::Sync:
      return "sync";
    case FileFailure::Step::Check:
      return "check";
    case FileFailure::Step::Rename:
      return "rename";
    case FileFailure::Step::SyncDirectory:
      return "sync the directory of";
  }
  return "";
}

int CreateNew(int dirFd, const char* name, mode_t mode) {
  return sys::OpenAt(dirFd, name, NewFlags, mode);
}

int CreateTemporary(int dirFd, const char* name, mode_t mode) {
  // If the removal fails and the name stays, CreateNew fails with EEXIST and reports it.
  sys::UnlinkAt(dirFd, name);  // nothing there is the usual case
  return CreateNew(dirFd, name, mode);
}

// The temporary must be completely written. Mode and owner come before the sync so that it covers
// them, and the sync before the rename, or a crash could leave the target's name on a file without
// its data.
bool PutInPlace(int dirFd, int fd, const char* temporary, const char* target, bool durable,
                FileFailure& failure) {
  failure = FileFailure{};
  struct stat old {};
  if (sys::StatAt(dirFd, target, old) == 0 && S_ISREG(old.st_mode)) {
    // The sysop's protection and ownership stay with the name; a process
    // that may not give the file away still keeps its group where it can.
    sys::ChangeMode(fd, old.st_mode & 07777);
    // An owner of -1 means unchanged. A refusal of both calls does not stop the replacement.
    if (sys::ChangeOwner(fd, old.st_uid, old.st_gid) != 0)
      sys::ChangeOwner(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  // A file system that cannot sync (EINVAL) keeps its data by other means.
  if (durable && sys::Sync(fd) != 0 && errno != EINVAL)
    return Fail(failure, FileFailure::Step::Sync, errno);
  // Only our own file moves: another one put under the name meanwhile stays.
  struct stat ours {
  }, named{};
  if (sys::Stat(fd, ours) != 0) return Fail(failure, FileFailure::Step::Check, errno);
  if (sys::StatAt(dirFd, temporary, named) != 0)
    return Fail(failure, FileFailure::Step::Check, errno);
  // An inode number is unique only within its device, so both are compared.
  if (named.st_dev != ours.st_dev || named.st_ino != ours.st_ino)
    return Fail(failure, FileFailure::Step::Check, 0, "another file took the temporary's name");
  if (sys::RenameAt(dirFd, temporary, target) != 0)
    return Fail(failure, FileFailure::Step::Rename, errno);
  // The target already has the new content here; what failed is only the assurance that the rename
  // outlasts a crash.
  if (durable && sys::Sync(dirFd) != 0 && errno != EINVAL)
    return Fail(failure, FileFailure::Step::SyncDirectory, errno);
  return true;
}

bool WriteWholeFile(int dirFd, const char* target, const char* temporary, std::string_view content,
                    bool durable, mode_t mode, FileFailure& failure) {
  failure = FileFailure{};
  char name[NAME_MAX + 1];
  const std::size_t length = std::strlen(temporary);
  // The longest name allowed, NAME_MAX characters, just fits with its terminating zero.
  if (length >= sizeof name) return Fail(failure, FileFailure::Step::Create, ENAMETOOLONG);
  std::memcpy(name, temporary, length + 1);
  int fd = -1;
  // In "save.XXXXXX", 11 characters long, positions 5 to 10 are drawn anew for each attempt. Only
  // a name already taken leads to another attempt.
  if (length >= Unique.size() && std::string_view(name + length - Unique.size()) == Unique) {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      for (std::size_t i = length - Unique.size(); i < length; ++i)
        name[i] = Letters[random() % (sizeof Letters - 1)];
      fd = CreateNew(dirFd, name, mode);
      if (fd < 0 && errno != EEXIST) break;
    }
  } else {
    fd = CreateTemporary(dirFd, name, mode);
  }
  // Returns before the cleanup below, as nothing of ours exists yet to remove.
  if (fd < 0) return Fail(failure, FileFailure::Step::Create, errno);
  temporary = name;
  bool ok = true;
  // A short write moves done forward and the loop goes on from there; empty content skips it and
  // gives an empty file.
  for (std::size_t done = 0; ok && done < content.size();) {
    const ssize_t n = sys::Write(fd, content.data() + done, content.size() - done);
    // A write that takes nothing is a full disk.
    if (n <= 0) ok = Fail(failure, FileFailure::Step::Write, n < 0 ? errno : ENOSPC);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (ok) ok = PutInPlace(dirFd, fd, temporary, target, durable, failure);
  sys::Close(fd);
  // After a failed directory sync the temporary has already become the target, so its old name is
  // no longer ours to remove.
  if (!ok && failure.step != FileFailure::Step::SyncDirectory) sys::UnlinkAt(dirFd, temporary);
  return ok;
}

bool WriteWholeFile(const char* path, const char* temporary, std::string_view content, bool durable,
                    mode_t mode, FileFailure& failure) {
  failure = FileFailure{};
  const char* slash = std::strrchr(path, '/');
  char dir[PATH_MAX];
  if (slash == nullptr) {
    std::strcpy(dir, ".");
  } else {
    // "a/b/c" gives 3 characters, "a/b"; "/c" keeps its single slash, so the root is opened and
    // not an empty name.
    const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (n >= sizeof dir) return Fail(failure, FileFailure::Step::Open, ENAMETOOLONG);
    std::memcpy(dir, path, n);
    dir[n] = '\0';
  }
  const int dirFd = sys::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Fail(failure, FileFailure::Step::Open, errno);
  const bool written =
      WriteWholeFile(dirFd, slash ? slash + 1 : path, temporary, content, durable, mode, failure);
  sys::Close(dirFd);
  return written;
}

bool ReadWholeFile(const char* path, std::string& content, FileFailure& failure) {
  const int fd = sys::Open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(failure, FileFailure::Step::Open, errno);
  // Cleared only once the file is open: a failed open leaves the caller's string as it was, while
  // a failed read leaves the part read so far.
  content.clear();
  char block[65536];
  ssize_t n;
  while ((n = sys::Read(fd, block, sizeof block)) > 0)
    content.append(block, static_cast<std::size_t>(n));
  // Saved before Close can change errno; it counts only when the last read failed.
  const int error = errno;
  sys::Close(fd);
  return n == 0 || Fail(failure, FileFailure::Step::Read, error);
}

}  // namespace host
