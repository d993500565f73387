#include "host/directory.h"

#include <cerrno>
#include <cstring>

#include "host/system_calls.h"

namespace host {

namespace {

// A record of getdents64 (struct linux_dirent64): inode and offset (8 bytes
// each), the record's length (2), the type (1), then the zero-terminated name.
constexpr std::size_t RecordLengthAt = 16, NameAt = 19;

}  // namespace

const char* DirectoryNames::Next() {
  if (at_ >= filled_) {
    if (error_ != 0) return nullptr;
    filled_ = sys::ReadDirectory(fd_, records_, sizeof records_);
    at_ = 0;
    if (filled_ < 0) error_ = errno;
    if (filled_ <= 0) {
      filled_ = 0;
      return nullptr;
    }
  }
  unsigned short recordLength = 0;
  std::memcpy(&recordLength, records_ + at_ + RecordLengthAt, sizeof recordLength);
  const char* name = records_ + at_ + NameAt;
  at_ += recordLength;
  return name;
}

}  // namespace host
