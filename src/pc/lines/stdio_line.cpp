#include "pc/lines/stdio_line.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pc/lines/line_settings.h"

namespace pc {

std::unique_ptr<StreamLine> OpenStdioLine(int port, bool telnet, Clock& clock, Activity& activity,
                                          std::string& error) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (fcntl(fd, F_GETFD) < 0) {
      error = LineErrorPrefix(port) + "stdio: standard " + (fd == 0 ? "input" : "output") +
              " is not open: " + ErrnoText(errno);
      return nullptr;
    }
  }
  // A host that hands over a socket as standard I/O still wants no delay.
  int on = 1;
  setsockopt(STDOUT_FILENO, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  StreamLine::Options options;
  options.telnet = telnet;
  options.socket = false;
  options.ending = StreamLine::Ending::Keep;
  auto line = std::make_unique<StreamLine>(clock, activity, options);
  line->Connect(STDIN_FILENO, STDOUT_FILENO);
  return line;
}

}  // namespace pc
