#pragma once
// Which symbolic links a program of ours follows when it writes (the visit
// log, a bulletin rewritten in place, the lock file, a spool): only the
// sysop's. A link is followed when
//   - it belongs to the program's effective user or to root, and
//   - the directory it sits in belongs to that user or to root and neither
//     its group nor others may write it (sticky or not).
// That is the rule the kernel's protected_symlinks applies to sticky
// directories others may write, made stricter and applied to every
// directory: where anyone else may add or replace names, a link there may
// have been planted (or hard-linked in from elsewhere), so it is not
// followed. Each link on the way to the file is held to the rule in turn.
// Hard links are left to the kernel's protected_hardlinks.
//
// A refusal gives the reason in words and the link it met, so the file can
// be refused with one line that names it and says why.

#include <limits.h>
#include <sys/types.h>

namespace host {

// Null when path may be written through whatever links it ends in (or is
// none, or is not there); otherwise why not, with the link that stands in
// the way in link.
const char* UntrustedLink(const char* path, char (&link)[PATH_MAX]);

// open(2) for writing, once the rule allows what path ends in: the
// descriptor, or -1 with errno (0 and reason and link set when the rule
// refused it).
int OpenForWriting(const char* path, int flags, mode_t mode, const char*& reason,
                   char (&link)[PATH_MAX]);

}  // namespace host
