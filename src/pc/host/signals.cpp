/*
 * Turns signals into an orderly end or an immediate one. The first termination request is counted,
 * stored in the registered flags and written to the wake pipe, and its handler returns; a fatal
 * signal, or a second request, goes to DieOf. Each pipe is opened before the handler that writes
 * to it is installed. Hooks and flags sit in fixed slots, changed under hookMutex and scanned by
 * handlers without a lock.
 */
#include "pc/host/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "host/system_calls.h"
#include "pc/host/last_line.h"

namespace pc {

namespace sys = host::sys;

namespace {

constexpr int TerminationSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// A null hook marks the slot as free, whatever context still holds.
struct HookSlot {
  std::atomic<RestoreHook> hook{nullptr};
  std::atomic<void*> context{nullptr};
};

std::array<HookSlot, 8> hooks;
std::atomic<int> terminationCount{0};
std::atomic<int> firstTermination{0};
int wakeFds[2] = {-1, -1};
int resizeFds[2] = {-1, -1};
std::once_flag installed;
std::once_flag pipeOpened;
std::once_flag resizeWatched;
std::mutex hookMutex;  // between adders; handlers only read

// The slots stay filled, so a hook may run more than once, as when a fatal signal arrives inside
// DieOf.
void RunRestoreHooks() {
  for (auto& slot : hooks) {
    RestoreHook hook = slot.hook.load(std::memory_order_acquire);
    if (hook) hook(slot.context.load(std::memory_order_acquire));
  }
}

// The hooks come before the end line, whose wait for the log can take half a second.
void DieOf(int signal) {
  RunRestoreHooks();
  last_line::WriteFromHandler(signal);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // The signal is blocked while its handler runs, and raising it would only leave it pending. So
  // the default action is put back, the signal unblocked and then raised, and the parent sees a
  // process ended by that signal.
  sys::SignalAction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sys::SignalMask(SIG_UNBLOCK, &set, nullptr);
  sys::Raise(signal);
}

// Returns whether termination had been requested before.
std::array<std::atomic<std::atomic<bool>*>, 8> terminationFlags{};

// The count rises before the flags are scanned, while AddTerminationFlag fills its slot before it
// looks at the count. A request that comes in between therefore sets the new flag from one side or
// the other.
bool MarkTermination() {
  bool before = terminationCount.fetch_add(1) > 0;
  for (auto& slot : terminationFlags)
    if (std::atomic<bool>* flag = slot.load()) flag->store(true);
  if (!before && wakeFds[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = sys::Write(wakeFds[1], &b, 1);
  }
  return before;
}

void OnTermination(int signal) {
  // SIGTERM after SIGHUP ends the process at once; SIGHUP after SIGTERM changes nothing.
  if (signal == SIGHUP && TerminationRequested()) return;
  int saved = errno;
  int none = 0;
  // Stored before the count rises, so TerminationSignal does not find a request without its
  // signal.
  firstTermination.compare_exchange_strong(none, signal);
  if (MarkTermination()) DieOf(signal);
  errno = saved;
}

void OnFatal(int signal) { DieOf(signal); }

void OnResize(int) {
  int saved = errno;
  char b = 1;
  [[maybe_unused]] ssize_t n = sys::Write(resizeFds[1], &b, 1);  // full: a wake-up waits anyway
  errno = saved;
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // With the empty mask a different signal can interrupt a running handler; SA_RESTART resumes
  // system calls that can be restarted.
  action.sa_flags = SA_RESTART;
  sys::SignalAction(signal, &action, nullptr);
}

void OpenWakePipe() {
  std::call_once(pipeOpened, [] {
    if (sys::Pipe(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds[0] = wakeFds[1] = -1;
  });
}

}  // namespace

void InstallSignalHandlers() {
  std::call_once(installed, [] {
    OpenWakePipe();
    Handle(SIGPIPE, SIG_IGN);
    // A file-size limit makes a write fail (EFBIG) instead of killing the
    // door half-way through replacing the top ten.
    Handle(SIGXFSZ, SIG_IGN);
    for (int s : TerminationSignals) Handle(s, OnTermination);
    for (int s : FatalSignals) Handle(s, OnFatal);
    // exit() from anywhere skips the destructors that would put things back.
    std::atexit(RunRestoreHooks);
  });
}

bool TerminationRequested() { return terminationCount.load() > 0; }

bool AddTerminationFlag(std::atomic<bool>* flag) {
  std::lock_guard<std::mutex> lock(hookMutex);
  for (auto& slot : terminationFlags) {
    if (slot.load() != nullptr) continue;
    slot.store(flag);
    if (TerminationRequested()) flag->store(true);
    return true;
  }
  return false;
}

void RemoveTerminationFlag(std::atomic<bool>* flag) {
  std::lock_guard<std::mutex> lock(hookMutex);
  for (auto& slot : terminationFlags)
    if (slot.load() == flag) slot.store(nullptr);
}

int TerminationSignal() { return TerminationRequested() ? firstTermination.load() : 0; }

int WakeFd() {
  OpenWakePipe();
  return wakeFds[0];
}

int ResizeFd() {
  std::call_once(resizeWatched, [] {
    if (sys::Pipe(resizeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
      resizeFds[0] = resizeFds[1] = -1;
      return;
    }
    Handle(SIGWINCH, OnResize);
  });
  return resizeFds[0];
}

bool AddRestoreHook(RestoreHook hook, void* context) {
  std::lock_guard<std::mutex> lock(hookMutex);
  for (auto& slot : hooks) {
    if (slot.hook.load() != nullptr) continue;
    slot.context.store(context);  // before the hook, so a handler sees both
    slot.hook.store(hook);
    return true;
  }
  return false;
}

void RemoveRestoreHook(RestoreHook hook, void* context) {
  std::lock_guard<std::mutex> lock(hookMutex);
  for (auto& slot : hooks) {
    // Both must match, as one hook may be registered with several contexts.
    if (slot.hook.load() == hook && slot.context.load() == context) slot.hook.store(nullptr);
  }
}

// The result of MarkTermination is dropped, so repeated calls do not reach DieOf. Each still
// counts: a real SIGTERM afterwards is a second request.
void RequestTermination() {
  OpenWakePipe();
  int none = 0;
  firstTermination.compare_exchange_strong(none, SIGTERM);
  MarkTermination();
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return nullptr;
  }
}

}  // namespace pc
