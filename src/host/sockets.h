#pragma once
// TCP sockets as the door's lines and the server use them: a port listened
// on, a host dialled within a bounded time, a connection tuned. Names are
// resolved here, every call goes through the table of system calls, and a
// failure says only what the system said: the message around it is the
// caller's.

#include <cstdint>
#include <string>

namespace host {

// Why a socket could not be had: the resolver's answer, or the errno of the
// last address tried.
struct SocketFailure {
  int resolver = 0;  // getaddrinfo's EAI_ code; 0 when the name resolved
  int error = 0;     // errno
  std::string Text() const;
};

struct ListenOptions {
  int backlog = 1;
  bool nonBlocking = false;
  // An IPv6 socket takes IPv6 alone, so [::]:PORT and 0.0.0.0:PORT can be
  // bound side by side.
  bool v6Only = false;
};

// A socket listening on the first address host resolves to that takes it
// ("" or "*": every address), with SO_REUSEADDR and closed on exec; -1
// with failure set.
int Listen(const std::string& host, uint16_t port, const ListenOptions& options,
           SocketFailure& failure);
// The port a socket is bound to (the one the system chose for 0); 0 when
// it cannot be told.
uint16_t BoundPort(int fd);

// A connection to the first address of host that answers, each given
// timeoutMillis before the next is tried (ETIMEDOUT), so an address where
// nobody answers is an error, not a hang. Blocking, closed on exec; -1 with
// failure set.
int Dial(const std::string& host, uint16_t port, int timeoutMillis, SocketFailure& failure);

// What leaves is gathered already: the kernel must add no delay of its own.
void NoDelay(int fd);
// No delay, and keepalive probes, so a caller whose network vanished is
// noticed in the end.
void Tune(int fd);

// -1 when fd is no socket.
int SocketType(int fd);
bool IsSocket(int fd);
bool IsListening(int fd);

}  // namespace host
