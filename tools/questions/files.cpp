/*
 * Reads files whole and replaces them by way of a temporary file. WriteWholeFile fills the
 * temporary, gives it the old mode, syncs and closes it, renames it over the target and then syncs
 * the directory. A failure before the rename is done removes the temporary and leaves the target
 * alone; a false result after it means the new contents are already in place. Most steps go
 * through the FileCalls table, but stat and fchmod call the host directly.
 */
#include "questions/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace questions {

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end is no error; only bad() tells a failed read, after which content may hold
  // just a part.
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

namespace {

int HostOpen(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t HostWrite(int fd, const void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

// The directory path names, for syncing its entries.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "out.dat" gives ".", "/out.dat" gives "/" and "data/out.dat" gives "data".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const FileCalls& HostFileCalls() {
  // close goes in without a retry: on Linux the descriptor is gone even after EINTR, and its
  // number may be in use again.
  static const FileCalls calls{HostOpen, HostWrite, ::fsync, ::close, ::rename, ::unlink};
  return calls;
}

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error,
                    const FileCalls& calls) {
  struct stat old {};
  const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A name of our own beside the target, so the rename stays on one file
  // system; made new, so nothing already there (or linked there) is written.
  std::random_device random;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp" + std::to_string(random() % 1000000u);
    fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try. After 100 of them errno is still EEXIST and
    // becomes the error.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  auto fail = [&](const char* what) {
    // The message comes first, since close and unlink may change errno.
    error = std::string(what) + std::strerror(errno);
    calls.close(fd);
    calls.unlink(temporary.c_str());
    return false;
  };
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = calls.write(fd, content.data() + done, content.size() - done);
    if (n < 0) return fail("");
    // A write that takes nothing would repeat forever, so it counts as a full disk.
    if (n == 0) {
      errno = ENOSPC;
      return fail("");
    }
    done += static_cast<std::size_t>(n);
  }
  // The umask may have narrowed the 0666 of the open, so the old bits are set outright; the mask
  // drops the file type.
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("keeping its mode: ");
  if (calls.fsync(fd) != 0) return fail("");
  if (calls.close(fd) != 0) {
    // Does not use fail, which would close the descriptor a second time.
    error = std::strerror(errno);
    calls.unlink(temporary.c_str());
    return false;
  }
  if (calls.rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    calls.unlink(temporary.c_str());
    return false;
  }
  // A file system that cannot sync a directory (EINVAL) keeps its entries
  // by other means.
  const int dir = calls.open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  const bool synced = dir >= 0 && (calls.fsync(dir) == 0 || errno == EINVAL);
  // Kept for the message, as the close below may change errno.
  const int syncErrno = errno;
  if (dir >= 0) calls.close(dir);
  if (!synced) {
    error = std::string("the new file is in place, but its directory did not reach the disk: ") +
            std::strerror(syncErrno);
    return false;
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  // With an error code a missing file gives false instead of an exception, so an output yet to be
  // made matches no input.
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool IsQuestionFileName(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".dat";
}

}  // namespace questions
