// The floor of a caller's line: a process that sends back what comes in on
// the line the door would be given (THKESTRV_COM1=fd:N, a connected socket),
// set up as the door sets up its socket (no Nagle delay, keep-alive) and
// asleep in read between keys. bench_machine_figures starts one per caller,
// the way it starts a door.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  const char* line = std::getenv("THKESTRV_COM1");
  if (line == nullptr || std::strncmp(line, "fd:", 3) != 0) {
    std::fprintf(stderr, "bench_echo_line: THKESTRV_COM1 must be fd:N\n");
    return 2;
  }
  const int fd = std::atoi(line + 3);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t k = write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (k <= 0) return 0;
      done += k;
    }
  }
}
