#pragma once
// A file replaced whole, so that its name holds the old contents or all of
// the new ones, even after a crash: written through a temporary file of our
// own beside it and renamed over it. Everything happens by name inside one
// directory, opened once: the temporary is made new (never opened where
// something already stands, so a link planted under its name is removed,
// not followed), written through the descriptor that made it, checked to
// be still that file, and renamed by name, so nothing outside the
// directory is ever written or moved.
//
// The door's DOS, the question tool and the server all replace files this
// way; every call goes through the table of system calls.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// What failed, for a message that says what to fix.
struct FileFailure {
  enum class Step : uint8_t { None, Open, Create, Write, Sync, Check, Rename, SyncDirectory, Read };
  Step step = Step::None;
  int error = 0;  // errno; 0 when refused without one (reason says why)
  const char* reason = nullptr;
};
// "create", "write", "rename" ... for messages.
const char* StepName(FileFailure::Step step);

// The name in dirFd made new (O_CREAT | O_EXCL | O_NOFOLLOW), read and
// write: -1 with errno when anything stands under it.
int CreateNew(int dirFd, const char* name, mode_t mode);
// The same after removing what stands under the name (a temporary left by
// a process that died, or a link: the link goes, its target stays).
int CreateTemporary(int dirFd, const char* name, mode_t mode);

// Puts the file open as fd, named temporary in dirFd, in the place of
// target in the same directory: it takes target's permission bits (and its
// owner and group where the host allows) when target is a regular file, its
// data reach the disk (when durable), the name temporary is checked to be
// fd's file still, it is renamed over target (a link standing there is
// replaced, never followed), and the directory's new entry reaches the disk
// (when durable). False with what failed; a failed directory sync
// (Step::SyncDirectory) leaves the new file in place.
bool PutInPlace(int dirFd, int fd, const char* temporary, const char* target, bool durable,
                FileFailure& failure);

// The whole replace of target in dirFd through temporary; on any failure
// before the rename the temporary is removed and target is as it was. A
// temporary name ending in XXXXXX is made unique instead (those letters
// random, tried until a name is free), and nothing is removed to make it.
bool WriteWholeFile(int dirFd, const char* target, const char* temporary, std::string_view content,
                    bool durable, mode_t mode, FileFailure& failure);
// The same by path: the directory path names is opened for it.
bool WriteWholeFile(const char* path, const char* temporary, std::string_view content, bool durable,
                    mode_t mode, FileFailure& failure);

// The whole file at path into content; false with what failed (Open or Read).
bool ReadWholeFile(const char* path, std::string& content, FileFailure& failure);

}  // namespace host
