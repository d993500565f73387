/*
 * Folds the host's errno values into the smaller set of DOS error numbers with one stateless
 * switch; several causes share a number, so the errno cannot be recovered from the result.
 */
#include "pc/dos/dos_errors.h"

#include <cerrno>

namespace pc {

uint16_t DosErrorFromErrno(int error, bool missingIsPath) {
  switch (error) {
    case 0:
      return DosError::None;
    case ENOENT:
      return missingIsPath ? DosError::PathNotFound : DosError::FileNotFound;
    case ENOTDIR:
    // These give 3 whatever missingIsPath says: ENOTDIR, for example, means a component used as a
    // directory is something else.
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::PathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENOTEMPTY:
      return DosError::AccessDenied;
    case EBADF:
      return DosError::InvalidHandle;
    case ENOMEM:
      return DosError::OutOfMemory;
    case EINVAL:
      return DosError::InvalidFunction;
    case EXDEV:
      return DosError::NotSameDevice;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a separate case for it would not
    // compile.
    case EAGAIN:
    case EDEADLK:
      return DosError::LockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DosError::DiskFull;
    case EEXIST:
      return DosError::FileExists;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return DosError::DriveNotReady;
    default:
      // EIO and anything else the host cannot explain: the device failed.
      return DosError::HardwareFailure;
  }
}

}  // namespace pc
