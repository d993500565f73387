#include "server/listeners.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace server {

namespace {

constexpr int Backlog = 128;
constexpr int FirstPassedFd = 3;  // SD_LISTEN_FDS_START

std::string BoundName(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "?";
  return AddressText(&a, true);
}

bool Split(const std::string& address, std::string& host, std::string& port) {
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
  if (IN6_IS_ADDR_V4MAPPED(&net.sin6_addr)) return AddressText(address, false);
  std::fill(net.sin6_addr.s6_addr + 8, net.sin6_addr.s6_addr + 16, 0);
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET6, &net.sin6_addr, text, sizeof text);
  return std::string(text) + "/64";
}

bool BindListener(const std::string& address, Listener& listener, std::string& error,
                  const char* option) {
  std::string host, port;
  if (!Split(address, host, port)) {
    error = std::string(option) + " takes ADDR:PORT or [IPv6]:PORT: \"" + address + "\"";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const char* node = host.empty() || host == "*" ? nullptr : host.c_str();
  if (int rc = getaddrinfo(node, port.c_str(), &hints, &found); rc != 0) {
    error = "cannot listen on " + address + ": " + gai_strerror(rc);
    return false;
  }
  int lastError = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, Backlog) == 0) {
      freeaddrinfo(found);
      listener.fd = fd;
      listener.where = BoundName(fd);
      return true;
    }
    lastError = errno;
    close(fd);
  }
  freeaddrinfo(found);
  error = "cannot listen on " + address + ": " + strerror(lastError);
  return false;
}

bool AdoptPassedListeners(std::vector<Listener>& listeners, std::string& error) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  bool ours = pid != nullptr && fds != nullptr && std::atol(pid) == static_cast<long>(getpid());
  int count = ours ? std::atoi(fds) : 0;
  // Names in order, separated by colons.
  std::vector<std::string> names;
  if (const char* n = std::getenv("LISTEN_FDNAMES"); ours && n != nullptr) {
    std::string all = n;
    for (std::size_t at = 0; at <= all.size();) {
      std::size_t colon = std::min(all.find(':', at), all.size());
      names.push_back(all.substr(at, colon - at));
      at = colon + 1;
    }
  }
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  for (int fd = FirstPassedFd; fd < FirstPassedFd + count; ++fd) {
    int accepting = 0, type = 0;
    socklen_t n = sizeof accepting, m = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &n) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &m) != 0 || !accepting || type != SOCK_STREAM) {
      error = "descriptor " + std::to_string(fd) +
              " from systemd is not a listening stream socket (a socket unit with "
              "Accept=yes starts one program per caller; the server needs Accept=no)";
      return false;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::size_t index = static_cast<std::size_t>(fd - FirstPassedFd);
    listeners.push_back({fd, BoundName(fd), index < names.size() && names[index] == "web"});
  }
  return true;
}

}  // namespace server
