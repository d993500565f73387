#pragma once
// The one place the process's signals are handled.
//
// Termination requests (SIGHUP, SIGTERM, SIGINT, SIGQUIT: with our terminal
// in raw mode the keyboard cannot send the last two, so they come from
// outside) set a flag and make WakeFd() readable, so the machine can end the
// visit in order. A second request means the orderly end did not come: the
// restore hooks run, the visit log gets its end line from the handler (see
// last_line.h), and the signal takes its default action. A SIGHUP is never
// a second request: a terminal that closes sends one from the shell and one
// from the kernel (then SIGCONT), and both tell of the one hang-up.
//
// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) run the restore
// hooks, write the end line and then take their default action. SIGPIPE is ignored: a closed
// socket shows up as a failed write; so is SIGXFSZ, so that a file-size
// limit shows up as a failed write too (the top ten stays as it was). The
// restore hooks still registered when the process calls exit() run then too.

#include <atomic>

namespace pc {

// Installs the handlers; later calls do nothing.
void InstallSignalHandlers();

bool TerminationRequested();
// flag is set (from the signal handler: a lock-free store) at the first
// termination request, or now if one came already; false when all slots
// are taken. Remove it before it goes.
bool AddTerminationFlag(std::atomic<bool>* flag);
void RemoveTerminationFlag(std::atomic<bool>* flag);
// The signal of the first termination request, 0 before one came.
int TerminationSignal();
// Readable from the first termination request on, and stays readable: poll()
// it, never read it.
int WakeFd();

// Readable after each change of the terminal's size (SIGWINCH): the handler
// is installed at the first call. Drain it (it is non-blocking) and look at
// the size again. -1 when no pipe could be made.
int ResizeFd();

// A hook that puts something of the host back (the terminal). It runs inside
// a signal handler, so it may use only async-signal-safe calls. false when
// all slots are taken.
using RestoreHook = void (*)(void* context);
bool AddRestoreHook(RestoreHook hook, void* context);
void RemoveRestoreHook(RestoreHook hook, void* context);

// For tests: acts as the handler does on a termination request.
void RequestTermination();

// "SIGTERM" for the signals handled here; null for any other.
// Async-signal-safe.
const char* SignalName(int signal);

}  // namespace pc
