// Program entry: builds the machine from its settings and runs one visit.
// --help, --version and a faulty option are answered first, before any
// setting is read or a caller waited for. A bad machine setting stops the
// program before the visit, with one line on standard error and exit code 1.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "visit/command_line.h"
#include "visit/door.h"

namespace {

int Refuse(const std::string& error) {
  const std::string_view prefix = "thkestrv: ";
  std::fprintf(stderr, "%s%s\n", error.starts_with(prefix) ? "" : "thkestrv: ", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const door::EarlyExit early = door::CheckCommandLine(args);
  if (early.code >= 0) {
    std::fputs(early.out.c_str(), stdout);
    std::fputs(early.err.c_str(), stderr);
    return early.code;
  }
  std::string error;
  std::unique_ptr<pc::Machine> machine = pc::Machine::FromEnvironment(argc, argv, error);
  if (!machine) return Refuse(error);
  if (!machine->AnswerCalls(error)) return Refuse(error);
  const int code = door::RunDoor(*machine);
  machine->Finish(code);
  return code;
}
