/*
 * Gathers bytes in one buffer and writes from its front until it is empty or the descriptor would
 * block. In the second case the outlet watches for EPOLLOUT, and Ready takes up the same Flush
 * where it stopped. An error other than a full descriptor drops what is owed.
 */
#include "host/outlet.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "host/system_calls.h"

namespace host {

Outlet::Outlet(int fd, EventLoop& loop, std::size_t mostOwed)
    : loop_(loop), mostOwed_(mostOwed), fd_(fd) {
  struct stat st {};
  if (fd < 0 || sys::Stat(fd, st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    regular_ = true;
  } else if (S_ISSOCK(st.st_mode)) {
    socket_ = true;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // Opening the /proc name makes a new open file description; a dup would share its flags, and
    // O_NONBLOCK would then reach everyone else who holds fd.
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    const int mine = sys::Open(own, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // Without one of its own (no /proc) the host's description is written,
    // and may wait.
    if (mine >= 0) {
      fd_ = mine;
      own_ = true;
    }
  }
}

Outlet::~Outlet() {
  if (watching_) loop_.Unwatch(fd_);
  if (own_) sys::Close(fd_);
}

bool Outlet::Write(const char* data, std::size_t size) {
  if (fd_ < 0) return true;
  // Checked before the append, so a block is taken whole or not at all: with a bound of 100 and 90
  // owed, 10 bytes fit and 11 do not.
  if (owed_.size() + size > mostOwed_) return false;
  owed_.append(data, size);
  Flush();
  return true;
}

void Outlet::Ready(int, uint32_t) { Flush(); }

void Outlet::Flush() {
  bool moved = false;
  while (!owed_.empty()) {
    std::size_t size = std::min(owed_.size(), std::size_t{PIPE_BUF});
    if (size < owed_.size()) {
      // With a PIPE_BUF of 4096 and line ends at offsets 3000 and 5000, 3001 bytes go now. A
      // longer line has no end in reach and goes in pieces.
      const std::size_t lineEnd = owed_.rfind('\n', size - 1);
      if (lineEnd != std::string::npos) size = lineEnd + 1;
    }
    const ssize_t n = socket_ ? sys::Send(fd_, owed_.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : sys::Write(fd_, owed_.data(), size);
    if (n > 0) {
      owed_.erase(0, static_cast<std::size_t>(n));
      moved = true;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !regular_) {
      if (!watching_) watching_ = loop_.Watch(fd_, EPOLLOUT, this);
      if (watching_) break;
      owed_.clear();  // nothing would ever say it drained
    } else {
      owed_.clear();  // gone for good: nobody will read it
    }
  }
  // epoll reports a writable descriptor on every turn, so a watch kept with nothing owed would
  // keep the loop spinning.
  if (owed_.empty() && watching_) {
    loop_.Unwatch(fd_);
    watching_ = false;
  }
  if ((moved || owed_.empty()) && drained_ != nullptr) drained_(drainedContext_);
}

}  // namespace host
