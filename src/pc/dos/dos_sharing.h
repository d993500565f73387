#pragma once
// DOS sharing modes and region locks between processes on one host, kept
// with open-file-description locks so that two handles conflict whether
// they belong to two door processes or to one.
//
// Each handle marks what it has and what it denies with shared locks on
// reserved bytes far beyond any real data. An open takes its marks first
// and then looks for conflicting marks of other handles; on a conflict it
// drops its own again. So two opens that race never both succeed, whatever
// the timing. A gate lock around this keeps racers apart where the host
// allows it (a handle that may only read can hold the gate only shared);
// a failed open retries a few times before it reports the violation.

#include <cstdint>

namespace pc {

// access: the low bits of the open mode (0 read, 1 write, 2 both); sharing:
// bits 4..6 (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny
// none). fd must be open for reading. 0, 32 on a conflict, or the host's error.
uint16_t TakeShareMarks(int fd, uint8_t access, uint8_t sharing);

// Function 5Ch. exclusive needs fd open for writing; a handle that may only
// read takes a shared lock, which still keeps writers' locks out. 0 or 33.
uint16_t LockRegion(int fd, uint32_t offset, uint32_t length, bool exclusive);
uint16_t UnlockRegion(int fd, uint32_t offset, uint32_t length);

}  // namespace pc
