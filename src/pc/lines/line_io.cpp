#include "pc/lines/line_io.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include "host/system_calls.h"
#include "pc/host/signals.h"

namespace pc {

namespace sys = host::sys;

WakePipe::WakePipe() {
  if (sys::Pipe(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

WakePipe::~WakePipe() {
  if (fds_[0] >= 0) sys::Close(fds_[0]);
  if (fds_[1] >= 0) sys::Close(fds_[1]);
}

void WakePipe::Wake() {
  if (pending_.exchange(true, std::memory_order_seq_cst)) return;
  uint8_t b = 1;
  [[maybe_unused]] ssize_t n = sys::Write(fds_[1], &b, 1);
}

// Empties the pipe, then allows the next wake to write. A wake skipped in
// between signalled a change made before it, which the woken thread sees
// when it looks at its state after this.
void WakePipe::Drain() {
  uint8_t buf[64];
  while (sys::Read(fds_[0], buf, sizeof buf) > 0) {
  }
  pending_.store(false, std::memory_order_seq_cst);
}

std::string ErrnoText(int error) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be buf.
  return strerror_r(error, buf, sizeof buf);
}

int TerminationFd() { return WakeFd(); }
bool TerminationSeen() { return TerminationRequested(); }

void IgnoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sys::SignalAction(SIGPIPE, &action, nullptr);
}

}  // namespace pc
