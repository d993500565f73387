#include "host/system_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace host {

namespace {

int HostOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int HostOpenAt(int dirfd, const char* name, int flags, mode_t mode) {
  return ::openat(dirfd, name, flags, mode);
}
int HostFcntl(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
long HostGetdents(int fd, void* buffer, size_t size) {
  return ::syscall(SYS_getdents64, fd, buffer, size);
}

constexpr SystemCalls Host{HostOpen,   ::close,    ::read,      ::write,   ::lseek,
                           ::fstat,    ::fstatat,  ::ftruncate, ::fsync,   ::fchmod,
                           ::fchown,   ::rename,   ::unlink,    HostFcntl, HostGetdents,
                           HostOpenAt, ::unlinkat, ::renameat,  ::readlink};

SystemCalls table = Host;

template <typename Call>
auto Retried(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

SystemCalls& SystemCallTable() { return table; }
const SystemCalls& HostSystemCalls() { return Host; }
void ResetSystemCalls() { table = Host; }

namespace sys {

int Open(const char* path, int flags, mode_t mode) {
  return Retried([&] { return table.open(path, flags, mode); });
}
int OpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  return Retried([&] { return table.openat(dirFd, name, flags, mode); });
}
int Close(int fd) {
  const int result = table.close(fd);
  return result == -1 && errno == EINTR ? 0 : result;
}
ssize_t Read(int fd, void* buffer, size_t count) {
  return Retried([&] { return table.read(fd, buffer, count); });
}
ssize_t Write(int fd, const void* buffer, size_t count) {
  return Retried([&] { return table.write(fd, buffer, count); });
}
off_t Seek(int fd, off_t offset, int whence) {
  return Retried([&] { return table.lseek(fd, offset, whence); });
}
int Stat(int fd, struct stat& st) {
  return Retried([&] { return table.fstat(fd, &st); });
}
int StatPath(const char* path, struct stat& st, bool followLinks) {
  return Retried(
      [&] { return table.fstatat(AT_FDCWD, path, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW); });
}
int StatAt(int dirFd, const char* name, struct stat& st) {
  return Retried([&] { return table.fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW); });
}
int Truncate(int fd, off_t length) {
  return Retried([&] { return table.ftruncate(fd, length); });
}
int Sync(int fd) {
  return Retried([&] { return table.fsync(fd); });
}
int ChangeMode(int fd, mode_t mode) {
  return Retried([&] { return table.fchmod(fd, mode); });
}
int ChangeOwner(int fd, uid_t owner, gid_t group) {
  return Retried([&] { return table.fchown(fd, owner, group); });
}
int Rename(const char* from, const char* to) {
  return Retried([&] { return table.rename(from, to); });
}
int RenameAt(int dirFd, const char* from, const char* to) {
  return Retried([&] { return table.renameat(dirFd, from, dirFd, to); });
}
int Unlink(const char* path) {
  return Retried([&] { return table.unlink(path); });
}
int UnlinkAt(int dirFd, const char* name) {
  return Retried([&] { return table.unlinkat(dirFd, name, 0); });
}
int Lock(int fd, int command, struct flock& lock) {
  return Retried([&] { return table.fcntl(fd, command, &lock); });
}
long ReadDirectory(int fd, void* buffer, size_t size) {
  return Retried([&] { return table.getdents(fd, buffer, size); });
}
ssize_t ReadLink(const char* path, char* buffer, size_t size) {
  return Retried([&] { return table.readlink(path, buffer, size); });
}

}  // namespace sys

}  // namespace host
