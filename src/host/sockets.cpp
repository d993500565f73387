/*
 * Turns a host and port into a listening or connected stream socket by trying the resolver's
 * addresses in order and keeping the first that works. Listen and Dial share the address list and
 * clear the failure record before they start. The record then holds the resolver's code, or the
 * errno of the last address that failed. The remaining functions set or query options on a
 * descriptor that is already open.
 */
#include "host/sockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "host/system_calls.h"

namespace host {

namespace {

// The resolver's list, freed on every way out.
class Addresses {
 public:
  Addresses(const std::string& host, uint16_t port, bool passive, SocketFailure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const std::string service = std::to_string(port);
    // A null host means the wildcard address when passive is set and the loopback address when it
    // is not.
    failure.resolver = sys::Resolve(host.empty() || host == "*" ? nullptr : host.c_str(),
                                    service.c_str(), hints, found_);
    // The list is not defined after a failed lookup, and the destructor frees whatever is not
    // null.
    if (failure.resolver != 0) found_ = nullptr;
  }
  ~Addresses() {
    if (found_ != nullptr) sys::FreeAddresses(found_);
  }
  Addresses(const Addresses&) = delete;
  Addresses& operator=(const Addresses&) = delete;

  const addrinfo* First() const { return found_; }

 private:
  addrinfo* found_ = nullptr;
};

void SetFlag(int fd, int level, int name) {
  const int on = 1;
  sys::SetSocketOption(fd, level, name, &on, sizeof on);
}

int ListenOn(const addrinfo& a, const ListenOptions& options) {
  const int fd = sys::Socket(
      a.ai_family, a.ai_socktype | SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0),
      a.ai_protocol);
  if (fd < 0) return -1;
  // Both options count at bind time, so they come before it. SO_REUSEADDR lets a restarted server
  // have its port while old connections linger in TIME_WAIT; IPV6_V6ONLY leaves the IPv4 side of
  // the port free for a socket of its own.
  SetFlag(fd, SOL_SOCKET, SO_REUSEADDR);
  if (options.v6Only && a.ai_family == AF_INET6) SetFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY);
  if (sys::Bind(fd, a.ai_addr, a.ai_addrlen) == 0 && sys::Listen(fd, options.backlog) == 0)
    return fd;
  // Close may change errno, and Listen reads it after this returns.
  const int error = errno;
  sys::Close(fd);
  errno = error;
  return -1;
}

// A connect that does not wait, then a bounded wait for it.
int DialOne(const addrinfo& a, int timeoutMillis, int& error) {
  const int fd =
      sys::Socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (sys::Connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
    error = errno;
    sys::Close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do ready = sys::Poll(&p, 1, timeoutMillis);
  while (ready < 0 && errno == EINTR);
  // A writable socket only says that the connect has ended, not how; SO_ERROR tells that. On a
  // timeout there is nothing to ask, so ETIMEDOUT stands in.
  int soError = ready == 0 ? ETIMEDOUT : 0;
  socklen_t length = sizeof soError;
  if (ready > 0) sys::GetSocketOption(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
  if (soError != 0) {
    error = soError;
    sys::Close(fd);
    return -1;
  }
  // Only the connect was to be non-blocking: the caller gets a blocking socket, its other flags
  // kept.
  sys::Control(fd, F_SETFL, sys::Control(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int IntOption(int fd, int name, int& value) {
  socklen_t length = sizeof value;
  return sys::GetSocketOption(fd, SOL_SOCKET, name, &value, &length);
}

}  // namespace

std::string SocketFailure::Text() const {
  // Resolver codes are numbered apart from errno values and need their own text, so they are
  // looked at first.
  if (resolver != 0) return gai_strerror(resolver);
  char text[256];
  // The GNU strerror_r returns the text, which may or may not be text.
  return strerror_r(error, text, sizeof text);
}

int Listen(const std::string& host, uint16_t port, const ListenOptions& options,
           SocketFailure& failure) {
  failure = {};
  Addresses found(host, port, true, failure);
  for (const addrinfo* a = found.First(); a != nullptr; a = a->ai_next) {
    const int fd = ListenOn(*a, options);
    if (fd >= 0) return fd;
    failure.error = errno;
  }
  return -1;
}

uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (sys::SocketName(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

int Dial(const std::string& host, uint16_t port, int timeoutMillis, SocketFailure& failure) {
  failure = {};
  Addresses found(host, port, false, failure);
  // The timeout holds for each address: three silent ones at 5000 ms take about 15 seconds. An
  // error left by an earlier address stays in failure even when a later one connects, so it counts
  // only beside -1.
  for (const addrinfo* a = found.First(); a != nullptr; a = a->ai_next) {
    const int fd = DialOne(*a, timeoutMillis, failure.error);
    if (fd >= 0) return fd;
  }
  return -1;
}

void NoDelay(int fd) { SetFlag(fd, IPPROTO_TCP, TCP_NODELAY); }

// Keepalive probes let an idle connection notice a peer that vanished without closing.
void Tune(int fd) {
  NoDelay(fd);
  SetFlag(fd, SOL_SOCKET, SO_KEEPALIVE);
}

int SocketType(int fd) {
  int type = 0;
  // The query fails on a descriptor that is no socket, and real types are positive, so -1 is free
  // to say so; IsSocket relies on that.
  return IntOption(fd, SO_TYPE, type) == 0 ? type : -1;
}

bool IsSocket(int fd) { return SocketType(fd) >= 0; }

bool IsListening(int fd) {
  int listening = 0;
  return IntOption(fd, SO_ACCEPTCONN, listening) == 0 && listening != 0;
}

}  // namespace host
