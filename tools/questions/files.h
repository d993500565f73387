#pragma once
// Reading whole files and writing them so that nothing half-written is left.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace questions {

// The host calls a replace makes, one table so a test can watch their order
// or make one of them fail. Each returns what the host call returns, with errno.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};
const FileCalls& HostFileCalls();

// The whole file into content; false with error set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// Writes through a temporary file beside path and renames it into place,
// so path holds either its old contents or all of the new ones, even after
// a power cut: the data reach the disk before the rename, the directory's
// new entry after it. An old file's permission bits stay with the name.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error,
                    const FileCalls& calls = HostFileCalls());

// True when both name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Names ending in ".dat" (any case) are question files, the rest sources.
bool IsQuestionFileName(const std::string& path);

}  // namespace questions
