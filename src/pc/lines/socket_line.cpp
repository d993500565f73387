#include "pc/lines/socket_line.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/safe_text.h"
#include "pc/host/descriptors.h"
#include "pc/lines/line_settings.h"

namespace pc {

namespace {

constexpr int ConnectTimeoutMillis = 10'000;
// How long a new connection has to show it is a caller before the door
// starts: a port scanner or a health check closes at once without a word,
// a telnet client answers the opening within a round trip, and a caller
// who says nothing and stays is taken when the time is up.
constexpr int ProbeMillis = 50;

std::string Endpoint(const std::string& host, uint16_t tcpPort) {
  bool v6 = host.find(':') != std::string::npos;
  const std::string shown = common::SafeText(host, 80);
  return (v6 ? "[" + shown + "]" : shown) + ":" + std::to_string(tcpPort);
}

// Every byte the door sends goes out as the coalescer decides; the kernel
// must add no delay of its own.
void TuneSocket(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

StreamLine::Options SocketOptions(wire::Protocol protocol, bool opening,
                                  StreamLine::Ending ending) {
  StreamLine::Options options;
  options.protocol = protocol;
  options.opening = opening;
  options.socket = true;
  options.ending = ending;
  return options;
}

addrinfo* Resolve(const std::string& host, uint16_t tcpPort, bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  std::string service = std::to_string(tcpPort);
  int rc = getaddrinfo(host.empty() || host == "*" ? nullptr : host.c_str(), service.c_str(),
                       &hints, &found);
  if (rc != 0) {
    error = gai_strerror(rc);
    return nullptr;
  }
  return found;
}

// A connection that ends within ProbeMillis without a byte from its far
// side is a port probe, not a caller.
bool HungUpUnheard(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do ready = poll(&p, 1, ProbeMillis);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;  // quiet and still there: a caller waiting for the door
  int unread = 0;
  if (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return false;  // it spoke
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A non-blocking connect bounded in time, so an address where nobody answers
// is an error at start-up, not a hang.
int Dial(const addrinfo* a, int& error) {
  int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
    error = errno;
    close(fd);
    return -1;
  }
  pollfd pfd{fd, POLLOUT, 0};
  int ready;
  do ready = poll(&pfd, 1, ConnectTimeoutMillis);
  while (ready < 0 && errno == EINTR);
  int soError = ready == 0 ? ETIMEDOUT : 0;
  socklen_t len = sizeof soError;
  if (ready > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
  if (soError != 0) {
    error = soError;
    close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

bool IsListeningSocket(int fd) {
  int listening = 0;
  socklen_t len = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0;
}

// ---- listen:

ListenLine::ListenLine(Clock& clock, Activity& activity, wire::Protocol protocol, int port)
    : StreamLine(clock, activity, SocketOptions(protocol, true, Ending::Shutdown)), port_(port) {}

ListenLine::~ListenLine() {
  Stop();
  if (listenFd_ >= 0) close(listenFd_);
}

bool ListenLine::Bind(const std::string& address, uint16_t tcpPort, std::string& error) {
  std::string why;
  addrinfo* found = Resolve(address, tcpPort, true, why);
  if (!found) {
    error = LineErrorPrefix(port_) + "cannot listen on " + Endpoint(address, tcpPort) + ": " + why;
    return false;
  }
  int lastError = 0;
  for (addrinfo* a = found; a && listenFd_ < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0) {
      lastError = errno;
      close(fd);
      continue;
    }
    listenFd_ = fd;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    boundPort_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  freeaddrinfo(found);
  endpoint_ = Endpoint(address, boundPort_);
  if (listenFd_ < 0) {
    error = LineErrorPrefix(port_) + "cannot listen on " + Endpoint(address, tcpPort) + ": " +
            ErrnoText(lastError);
    return false;
  }
  return true;
}

void ListenLine::Adopt(int listenFd) {
  fcntl(listenFd, F_SETFD, FD_CLOEXEC);
  listenFd_ = listenFd;
}

// Like a modem waiting for the phone to ring: blocks until the caller comes,
// or the process is told to stop.
std::string ListenLine::Awaited() const {
  if (listenFd_ < 0) return {};
  return endpoint_.empty() ? std::string("a caller on the socket the host passed in")
                           : "a caller on " + endpoint_;
}

bool ListenLine::AnswerCall(std::string& error) {
  if (Connected()) return true;
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {TerminationFd(), POLLIN, 0}};
    int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (TerminationSeen() || (ready > 0 && fds[1].revents)) {
      error = LineErrorPrefix(port_) + "stopped while waiting for a caller";
      return false;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = LineErrorPrefix(port_) + "waiting for a caller: " + ErrnoText(errno);
      return false;
    }
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      error = LineErrorPrefix(port_) + "cannot take the caller: " + ErrnoText(errno);
      return false;
    }
    TuneSocket(fd);
    SendOpening(fd);
    if (HungUpUnheard(fd)) {
      close(fd);  // a port probe: the call is still to come
      continue;
    }
    // One caller per run: nobody else may queue up behind this one.
    close(listenFd_);
    listenFd_ = -1;
    Connect(fd, fd);
    return true;
  }
}

// ---- fd:

std::unique_ptr<StreamLine> OpenFdLine(int port, int fd, wire::Protocol protocol, Clock& clock,
                                       Activity& activity, std::string& error, bool negotiate) {
  // By now a low number may be one of the machine's own pipes.
  if (!InheritedDescriptor(fd)) {
    error = LineErrorPrefix(port) + "fd:" + std::to_string(fd) +
            " was not open when the door started (the host must pass the caller's connection "
            "as descriptor " +
            std::to_string(fd) + ")";
    return nullptr;
  }
  if (IsListeningSocket(fd)) {
    auto line = std::make_unique<ListenLine>(clock, activity, protocol, port);
    line->Adopt(fd);
    return line;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  bool socket = IsSocket(fd);
  if (socket) TuneSocket(fd);
  // The host keeps its own hold on the connection and takes the caller back
  // when the door ends: only a hang-up ends it for real.
  StreamLine::Options options = SocketOptions(protocol, negotiate, StreamLine::Ending::Close);
  options.socket = socket;
  auto line = std::make_unique<StreamLine>(clock, activity, options);
  line->Connect(fd, fd);
  return line;
}

// ---- connect:

std::unique_ptr<StreamLine> OpenConnectLine(int port, const std::string& host, uint16_t tcpPort,
                                            wire::Protocol protocol, Clock& clock,
                                            Activity& activity, std::string& error) {
  std::string why;
  std::string where = Endpoint(host, tcpPort);
  addrinfo* found = Resolve(host, tcpPort, false, why);
  if (!found) {
    error = LineErrorPrefix(port) + "cannot connect to " + where + ": " + why;
    return nullptr;
  }
  int fd = -1, lastError = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) fd = Dial(a, lastError);
  freeaddrinfo(found);
  if (fd < 0) {
    error = LineErrorPrefix(port) + "cannot connect to " + where + ": " + ErrnoText(lastError);
    return nullptr;
  }
  TuneSocket(fd);
  auto line = std::make_unique<StreamLine>(
      clock, activity, SocketOptions(protocol, false, StreamLine::Ending::Shutdown));
  line->Connect(fd, fd);
  return line;
}

}  // namespace pc
