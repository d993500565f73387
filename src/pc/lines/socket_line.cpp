#include "pc/lines/socket_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "common/safe_text.h"
#include "host/sockets.h"
#include "host/system_calls.h"
#include "pc/host/descriptors.h"
#include "pc/lines/line_settings.h"

namespace pc {

namespace sys = host::sys;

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

StreamLine::Options SocketOptions(wire::Protocol protocol, bool opening,
                                  StreamLine::Ending ending) {
  StreamLine::Options options;
  options.protocol = protocol;
  options.opening = opening;
  options.socket = true;
  options.ending = ending;
  return options;
}

// A connection that ends within ProbeMillis without a byte from its far
// side is a port probe, not a caller.
bool HungUpUnheard(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do ready = sys::Poll(&p, 1, ProbeMillis);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;  // quiet and still there: a caller waiting for the door
  int unread = 0;
  if (sys::DeviceControl(fd, FIONREAD, &unread) == 0 && unread > 0) return false;  // it spoke
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

bool IsSocket(int fd) { return host::IsSocket(fd); }

bool IsListeningSocket(int fd) { return host::IsListening(fd); }

// ---- listen:

ListenLine::ListenLine(Clock& clock, Activity& activity, wire::Protocol protocol, int port)
    : StreamLine(clock, activity, SocketOptions(protocol, true, Ending::Shutdown)), port_(port) {}

ListenLine::~ListenLine() {
  Stop();
  if (listenFd_ >= 0) sys::Close(listenFd_);
}

bool ListenLine::Bind(const std::string& address, uint16_t tcpPort, std::string& error) {
  host::SocketFailure failure;
  listenFd_ = host::Listen(address, tcpPort, host::ListenOptions{}, failure);
  if (listenFd_ >= 0) boundPort_ = host::BoundPort(listenFd_);
  endpoint_ = Endpoint(address, boundPort_);
  if (listenFd_ < 0) {
    error = LineErrorPrefix(port_) + "cannot listen on " + Endpoint(address, tcpPort) + ": " +
            failure.Text();
    return false;
  }
  return true;
}

void ListenLine::Adopt(int listenFd) {
  sys::Control(listenFd, F_SETFD, FD_CLOEXEC);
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
    int ready = sys::Poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (TerminationSeen() || (ready > 0 && fds[1].revents)) {
      error = LineErrorPrefix(port_) + "stopped while waiting for a caller";
      return false;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = LineErrorPrefix(port_) + "waiting for a caller: " + ErrnoText(errno);
      return false;
    }
    int fd = sys::Accept(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == ECONNABORTED || errno == EAGAIN) continue;
      error = LineErrorPrefix(port_) + "cannot take the caller: " + ErrnoText(errno);
      return false;
    }
    host::Tune(fd);
    SendOpening(fd);
    if (HungUpUnheard(fd)) {
      sys::Close(fd);  // a port probe: the call is still to come
      continue;
    }
    // One caller per run: nobody else may queue up behind this one.
    sys::Close(listenFd_);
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
  sys::Control(fd, F_SETFD, FD_CLOEXEC);
  bool socket = IsSocket(fd);
  if (socket) host::Tune(fd);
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
  host::SocketFailure failure;
  const int fd = host::Dial(host, tcpPort, ConnectTimeoutMillis, failure);
  if (fd < 0) {
    error = LineErrorPrefix(port) + "cannot connect to " + Endpoint(host, tcpPort) + ": " +
            failure.Text();
    return nullptr;
  }
  host::Tune(fd);
  auto line = std::make_unique<StreamLine>(
      clock, activity, SocketOptions(protocol, false, StreamLine::Ending::Shutdown));
  line->Connect(fd, fd);
  return line;
}

}  // namespace pc
