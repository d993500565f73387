#pragma once
// The socket lines: a caller accepted on a listening port, a socket the host
// passed in, or a connection dialled to the host.

#include <cstdint>
#include <memory>
#include <string>

#include "pc/lines/stream_line.h"

namespace pc {

// Binds at once (so a taken port is a start-up error) and takes its one
// caller in AnswerCall.
class ListenLine final : public StreamLine {
 public:
  ListenLine(Clock& clock, Activity& activity, wire::Protocol protocol, int port);
  ~ListenLine() override;
  // false with error set when the address cannot be bound.
  bool Bind(const std::string& address, uint16_t tcpPort, std::string& error);
  // Takes a socket that is listening already (one the host passed in).
  void Adopt(int listenFd);
  // The port bound (the one the system chose when asked for 0).
  uint16_t BoundPort() const { return boundPort_; }
  bool AnswerCall(std::string& error) override;
  std::string Awaited() const override;

 private:
  int port_;
  int listenFd_ = -1;
  std::string endpoint_;  // where it listens, for the screen
  uint16_t boundPort_ = 0;
};

// The descriptor must be one the process was started with. A listening
// socket answers one caller, as listen: does; a connected one is the
// caller, left open for the host at the end; negotiate sends the telnet
// opening on it.
std::unique_ptr<StreamLine> OpenFdLine(int port, int fd, wire::Protocol protocol, Clock& clock,
                                       Activity& activity, std::string& error,
                                       bool negotiate = false);
// Whether fd is a socket, and whether it listens.
bool IsSocket(int fd);
bool IsListeningSocket(int fd);
std::unique_ptr<StreamLine> OpenConnectLine(int port, const std::string& host, uint16_t tcpPort,
                                            wire::Protocol protocol, Clock& clock,
                                            Activity& activity, std::string& error);

}  // namespace pc
