#pragma once
// The names in a directory, read through the table of system calls
// (getdents64) into the reader's own buffer: no heap, so DOS's directory
// search and a signal-safe clean-up can use it as well as anyone.

#include <cstddef>

namespace host {

class DirectoryNames {
 public:
  // Reads the directory open as fd (O_DIRECTORY), which the caller closes.
  explicit DirectoryNames(int fd) : fd_(fd) {}
  DirectoryNames(const DirectoryNames&) = delete;
  DirectoryNames& operator=(const DirectoryNames&) = delete;

  // The next name ("." and ".." among them), nullptr at the end or when the
  // directory could not be read (Error() gives the errno then, 0 at the end).
  const char* Next();
  int Error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  long filled_ = 0;
  long at_ = 0;
  alignas(8) char records_[4096];
};

}  // namespace host
