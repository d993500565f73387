#include "pc/dos/dos_sharing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "host/system_calls.h"
#include "pc/dos/dos_errors.h"

namespace pc {

namespace sys = host::sys;

namespace {

// Reserved positions, far beyond any file a DOS program can address.
constexpr off_t MarkBase = off_t{1} << 62;
enum Mark : off_t { HasRead, HasWrite, DeniesRead, DeniesWrite, HasCompatible, MarkCount };
constexpr off_t GateByte = MarkBase + MarkCount;

constexpr int OpenAttempts = 4;

struct flock Range(short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fl;
}

bool Take(int fd, Mark m) {
  struct flock fl = Range(F_RDLCK, MarkBase + m, 1);
  return sys::Lock(fd, F_OFD_SETLK, fl) == 0;
}

// Whether another open file description holds mark m.
bool HeldByOther(int fd, Mark m) {
  struct flock fl = Range(F_WRLCK, MarkBase + m, 1);
  if (sys::Lock(fd, F_OFD_GETLK, fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

void DropMarks(int fd) {
  struct flock fl = Range(F_UNLCK, MarkBase, MarkCount);
  sys::Lock(fd, F_OFD_SETLK, fl);
}

bool Writable(int fd) {
  int flags = sys::Control(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

// Held while marks are checked and taken: exclusive for a handle that can
// write, shared for one that may only read (the host allows no more), so
// only two read-only opens can still meet in the middle.
class Gate {
 public:
  explicit Gate(int fd) : fd_(fd) {
    struct flock fl = Range(Writable(fd) ? F_WRLCK : F_RDLCK, GateByte, 1);
    sys::Lock(fd_, F_OFD_SETLKW, fl);
  }
  ~Gate() {
    struct flock fl = Range(F_UNLCK, GateByte, 1);
    sys::Lock(fd_, F_OFD_SETLK, fl);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  int fd_;
};

struct Wants {
  bool read, write, compatible, denyRead, denyWrite;
};

Wants WantsOf(uint8_t access, uint8_t sharing) {
  Wants w{};
  w.read = access == 0 || access == 2;
  w.write = access == 1 || access == 2;
  w.compatible = sharing == 0;
  w.denyRead = sharing == 1 || sharing == 3;
  w.denyWrite = sharing == 1 || sharing == 2;
  return w;
}

bool Conflicts(int fd, const Wants& w) {
  bool othersDenyRead = HeldByOther(fd, DeniesRead);
  bool othersDenyWrite = HeldByOther(fd, DeniesWrite);
  if (w.read && othersDenyRead) return true;
  if (w.write && othersDenyWrite) return true;
  if (w.denyRead && HeldByOther(fd, HasRead)) return true;
  if (w.denyWrite && HeldByOther(fd, HasWrite)) return true;
  // Compatibility mode and the deny modes keep each other out, as under DOS.
  if (w.compatible && (othersDenyRead || othersDenyWrite)) return true;
  if ((w.denyRead || w.denyWrite) && HeldByOther(fd, HasCompatible)) return true;
  return false;
}

uint16_t TakeAll(int fd, const Wants& w) {
  bool ok = (!w.read || Take(fd, HasRead)) && (!w.write || Take(fd, HasWrite)) &&
            (!w.denyRead || Take(fd, DeniesRead)) && (!w.denyWrite || Take(fd, DeniesWrite)) &&
            (!w.compatible || Take(fd, HasCompatible));
  return ok ? DosError::None : DosErrorFromErrno(errno);
}

}  // namespace

uint16_t TakeShareMarks(int fd, uint8_t access, uint8_t sharing) {
  Wants w = WantsOf(access, sharing);
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    {
      Gate gate(fd);
      if (uint16_t error = TakeAll(fd, w); error != DosError::None) {
        DropMarks(fd);
        return error;
      }
      if (!Conflicts(fd, w)) return DosError::None;
      DropMarks(fd);
    }
    // A real conflict stays; one with an open racing ours goes away. The
    // wait differs between racers so that they do not meet again.
    unsigned spread =
        static_cast<unsigned>(sys::ProcessId()) * 7919u + static_cast<unsigned>(fd) * 104729u;
    std::this_thread::sleep_for(std::chrono::microseconds(100 + (spread + 37u * attempt) % 400));
  }
  return DosError::SharingViolation;
}

uint16_t LockRegion(int fd, uint32_t offset, uint32_t length, bool exclusive) {
  if (length == 0) return DosError::None;  // a zero length would mean "to the end" to the host
  struct flock fl = Range(exclusive ? F_WRLCK : F_RDLCK, offset, length);
  if (sys::Lock(fd, F_OFD_SETLK, fl) == 0) return DosError::None;
  if (errno == EAGAIN || errno == EACCES) return DosError::LockViolation;
  return DosErrorFromErrno(errno);
}

uint16_t UnlockRegion(int fd, uint32_t offset, uint32_t length) {
  if (length == 0) return DosError::None;
  struct flock fl = Range(F_UNLCK, offset, length);
  if (sys::Lock(fd, F_OFD_SETLK, fl) == 0) return DosError::None;
  return DosErrorFromErrno(errno);
}

}  // namespace pc
