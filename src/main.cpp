// Program entry: builds the machine from its settings and runs one visit.

#include <cstdio>
#include <memory>
#include <string>

#include "pc/machine.h"
#include "visit/door.h"

int main(int argc, char** argv) {
  std::string error;
  std::unique_ptr<pc::Machine> machine = pc::Machine::FromEnvironment(argc, argv, error);
  if (!machine) {
    std::fprintf(stderr, "thkestrv: %s\n", error.c_str());
    return 1;
  }
  if (!machine->AnswerCalls(error)) {
    std::fprintf(stderr, "thkestrv: %s\n", error.c_str());
    return 1;
  }
  const int code = door::RunDoor(*machine);
  machine->Shutdown();
  return code;
}
