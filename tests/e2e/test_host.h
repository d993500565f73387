#pragma once
// A small BBS host for the tests, doing what a real one does: it answers a
// caller on a loopback port, writes the drop file into the node's
// directory, starts the door with the caller's socket inherited at a number
// of its own, waits for the door and takes the caller back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/door_process.h"

namespace e2e {

class TestHost {
 public:
  TestHost() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0)
      return;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~TestHost() {
    if (caller_ >= 0) close(caller_);
    if (listen_ >= 0) close(listen_);
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  uint16_t Port() const { return port_; }

  // The caller dials the host; the host answers.
  int Dial() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  bool Answer() {
    caller_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return caller_ >= 0;
  }
  int CallerSocket() const { return caller_; }
  int ListeningSocket() const { return listen_; }

  // DOOR32.SYS for a telnet caller on socket handle, as the host names it.
  static std::string Door32Sys(int handle, const std::string& alias = "Janey",
                               const std::string& minutes = "30", int node = 2) {
    return "2\r\n" + std::to_string(handle) + "\r\n38400\r\nTest Host 1.0\r\n12\r\nJane Real\r\n" +
           alias + "\r\n50\r\n" + minutes + "\r\n1\r\n" + std::to_string(node) + "\r\n";
  }

  // Starts the door in dir with the caller's socket as descriptor PassedFd.
  bool StartDoor(DoorProcess& door, const ScratchDir& dir, std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::string>> env = {}) const {
    DoorProcess::Options options;
    options.dir = dir.Path();
    options.args = std::move(args);
    options.env = std::move(env);
    options.passFd = caller_;
    return door.Start(options);
  }

  // After the door: the host still has the caller and speaks to them.
  bool TakeBack(const std::string& words) const {
    return send(caller_, words.data(), words.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(words.size());
  }

 private:
  int listen_ = -1;
  int caller_ = -1;
  uint16_t port_ = 0;
};

}  // namespace e2e
