#pragma once
// Which descriptors the process was started with. A host passes the
// caller's connection as an inherited descriptor (fd:N, the DOOR32.SYS
// handle); a number the host did not pass may by then be one of the
// machine's own pipes, and must never be taken for the caller.

namespace pc {

// Notes the descriptors open now; call first thing, before the machine opens
// any of its own. Later calls do nothing.
void NoteInheritedDescriptors();

// Whether fd was open when NoteInheritedDescriptors ran (and is still open).
// Before any note was taken: whether fd is open.
bool InheritedDescriptor(int fd);

}  // namespace pc
