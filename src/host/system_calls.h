#pragma once
// The system calls made on the host's files, in one table a test can
// change: a full disk on one file, a signal in the middle of every call, no
// descriptors left. The helpers below make each call through the table and
// make it again when a signal interrupted it. DOS's services in the machine,
// the whole-file writes and the rule for links all go through it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace host {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fcntl)(int fd, int command, struct flock* lock);  // the lock commands
  long (*getdents)(int fd, void* buffer, size_t size);
  int (*openat)(int dirfd, const char* name, int flags, mode_t mode);
  int (*unlinkat)(int dirfd, const char* name, int flags);
  int (*renameat)(int fromDirfd, const char* from, int toDirfd, const char* to);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
};

// The table in force. Tests change entries, and put the host's back with
// ResetSystemCalls, while nothing else is using it.
SystemCalls& SystemCallTable();
const SystemCalls& HostSystemCalls();
void ResetSystemCalls();

// Each call through the table, made again when a signal interrupted it.
namespace sys {
int Open(const char* path, int flags, mode_t mode = 0);
int OpenAt(int dirFd, const char* name, int flags, mode_t mode = 0);
// A close that a signal interrupted has closed the descriptor all the same
// on this host: it counts as done, and is never made twice.
int Close(int fd);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t Write(int fd, const void* buffer, size_t count);
off_t Seek(int fd, off_t offset, int whence);
int Stat(int fd, struct stat& st);
int StatPath(const char* path, struct stat& st, bool followLinks);
int StatAt(int dirFd, const char* name, struct stat& st);  // the name itself, never a link's target
int Truncate(int fd, off_t length);
int Sync(int fd);
int ChangeMode(int fd, mode_t mode);
int ChangeOwner(int fd, uid_t owner, gid_t group);
int Rename(const char* from, const char* to);
int RenameAt(int dirFd, const char* from, const char* to);  // both names in one directory
int Unlink(const char* path);
int UnlinkAt(int dirFd, const char* name);
int Lock(int fd, int command, struct flock& lock);
long ReadDirectory(int fd, void* buffer, size_t size);
ssize_t ReadLink(const char* path, char* buffer, size_t size);
}  // namespace sys

}  // namespace host
