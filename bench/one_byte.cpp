// The floor of the door's start-up: a C++ program that writes one byte to
// the line it is given (THKESTRV_COM1=fd:N) and waits for the caller to hang
// up. bench/machine_figures.sh links it with the shared libraries of the
// door under test, so the loader maps and relocates what it does for the
// door; bench_machine_figures starts it exactly as it starts the door.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main() {
  const char* line = std::getenv("THKESTRV_COM1");
  if (line == nullptr || std::strncmp(line, "fd:", 3) != 0) return 2;
  const int fd = std::stoi(std::string(line + 3));
  if (write(fd, "\xc9", 1) != 1) return 1;
  char buffer[256];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
