#pragma once
// DOS error numbers, and how the host's errno values map onto them.

#include <cstdint>

namespace pc {

namespace DosError {
constexpr uint16_t None = 0;
constexpr uint16_t InvalidFunction = 1;
constexpr uint16_t FileNotFound = 2;
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t TooManyOpenFiles = 4;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t InvalidHandle = 6;
constexpr uint16_t OutOfMemory = 8;
constexpr uint16_t InvalidAccessCode = 12;
constexpr uint16_t InvalidData = 13;
constexpr uint16_t NotSameDevice = 17;
constexpr uint16_t SharingViolation = 32;
constexpr uint16_t LockViolation = 33;
constexpr uint16_t DiskFull = 39;
constexpr uint16_t FileExists = 80;
// Critical errors, reported as failures instead of the "Abort, Retry, Fail" prompt.
constexpr uint16_t WriteProtected = 150;
constexpr uint16_t DriveNotReady = 152;
constexpr uint16_t HardwareFailure = 162;
}  // namespace DosError

// missingIsPath: the name had a directory part that may be what is missing,
// so ENOENT means "path not found" (3) rather than "file not found" (2).
uint16_t DosErrorFromErrno(int error, bool missingIsPath = false);

}  // namespace pc
