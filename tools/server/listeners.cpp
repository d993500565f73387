/*
 * Gets the stream sockets that callers come in on and turns socket addresses into text.
 * BindListener opens one from an ADDR:PORT setting, while AdoptPassedListeners takes over those
 * already open from descriptor 3 up. Both name a listener through BoundName, which asks the socket
 * itself instead of repeating the setting. AdoptPassedListeners removes the variables it reads, so
 * a second call finds nothing to adopt.
 */
#include "server/listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "host/sockets.h"
#include "host/system_calls.h"

namespace server {

namespace sys = host::sys;

namespace {

constexpr int Backlog = 128;
constexpr int FirstPassedFd = 3;  // SD_LISTEN_FDS_START

std::string BoundName(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (sys::SocketName(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "?";
  return AddressText(&a, true);
}

bool Split(const std::string& address, std::string& host, std::string& port) {
  // The last colon splits off the port, so "[::1]:23" gives host "::1" and port "23". "::1:23" is
  // refused, since its host holds colons without brackets.
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // IPv6 goes in brackets
  }
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  // Checking the length first keeps the number within what atoi can hold. Port 0 passes.
  return port.size() <= 5 && std::atoi(port.c_str()) <= 65535;
}

}  // namespace

std::string AddressText(const void* address, bool withPort) {
  const auto* a = static_cast<const sockaddr*>(address);
  char text[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  bool v6 = false;
  if (a->sa_family == AF_INET) {
    const auto* v4 = static_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (a->sa_family == AF_INET6) {
    const auto* s6 = static_cast<const sockaddr_in6*>(address);
    port = ntohs(s6->sin6_port);
    // The IPv4 address is the last four of the sixteen bytes. v6 stays false, so the text gets no
    // brackets.
    if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
      inet_ntop(AF_INET, &s6->sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text);
      v6 = true;
    }
  } else if (a->sa_family == AF_UNIX) {
    return "local";
  }
  if (!withPort) return text;
  return (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + std::to_string(port);
}

std::string AddressKey(const void* address) {
  const auto* a = static_cast<const sockaddr*>(address);
  if (a->sa_family != AF_INET6) return AddressText(address, false);
  sockaddr_in6 net = *static_cast<const sockaddr_in6*>(address);
  // Has to come before the clearing below: mapped addresses share their first eight bytes, all
  // zero, so every IPv4 caller would end up under the one key "::/64".
  if (IN6_IS_ADDR_V4MAPPED(&net.sin6_addr)) return AddressText(address, false);
  std::fill(net.sin6_addr.s6_addr + 8, net.sin6_addr.s6_addr + 16, 0);
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET6, &net.sin6_addr, text, sizeof text);
  return std::string(text) + "/64";
}

bool BindListener(const std::string& address, Listener& listener, std::string& error,
                  const char* option) {
  std::string node, port;
  if (!Split(address, node, port)) {
    error = std::string(option) + " takes ADDR:PORT or [IPv6]:PORT: \"" + address + "\"";
    return false;
  }
  host::SocketFailure failure;
  const host::ListenOptions options{.backlog = Backlog, .nonBlocking = true, .v6Only = true};
  const int fd =
      host::Listen(node, static_cast<uint16_t>(std::atoi(port.c_str())), options, failure);
  if (fd < 0) {
    error = "cannot listen on " + address + ": " + failure.Text();
    return false;
  }
  listener.fd = fd;
  listener.where = BoundName(fd);
  return true;
}

// Also true when nothing was passed to this process, so the caller has to check whether listeners
// is still empty.
bool AdoptPassedListeners(std::vector<Listener>& listeners, std::string& error) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  bool ours =
      pid != nullptr && fds != nullptr && std::atol(pid) == static_cast<long>(sys::ProcessId());
  int count = ours ? std::atoi(fds) : 0;
  // Names in order, separated by colons.
  std::vector<std::string> names;
  if (const char* n = std::getenv("LISTEN_FDNAMES"); ours && n != nullptr) {
    std::string all = n;
    for (std::size_t at = 0; at <= all.size();) {
      // Without a further colon the end of the string closes the last name. "web:telnet" gives
      // "web" at 0 and "telnet" at 4, then at becomes 11, past the size of 10, and the loop ends.
      std::size_t colon = std::min(all.find(':', at), all.size());
      names.push_back(all.substr(at, colon - at));
      at = colon + 1;
    }
  }
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  for (int fd = FirstPassedFd; fd < FirstPassedFd + count; ++fd) {
    if (!host::IsListening(fd) || host::SocketType(fd) != SOCK_STREAM) {
      error = "descriptor " + std::to_string(fd) +
              " from systemd is not a listening stream socket (a socket unit with "
              "Accept=yes starts one program per caller; the server needs Accept=no)";
      return false;
    }
    sys::Control(fd, F_SETFD, FD_CLOEXEC);
    // The flags are read first so that setting O_NONBLOCK keeps the others.
    sys::Control(fd, F_SETFL, sys::Control(fd, F_GETFL) | O_NONBLOCK);
    const std::size_t index = static_cast<std::size_t>(fd - FirstPassedFd);
    // Descriptor 4 has index 1 and takes the second name. Descriptors beyond the last name are not
    // web.
    listeners.push_back({fd, BoundName(fd), index < names.size() && names[index] == "web"});
  }
  return true;
}

}  // namespace server
