// Program entry: builds the machine from its settings and runs one visit.
// --help, --version and a faulty option are answered first, before any
// setting is read or a caller waited for. A bad machine setting stops the
// program before the visit, with one line on standard error and exit code 1.

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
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
  std::unique_ptr<pc::Machine> machine;
  try {
    machine = pc::Machine::FromEnvironment(argc, argv, error);
    if (!machine) return Refuse(error);
    if (!machine->AnswerCalls(error)) return Refuse(error);
  } catch (const std::bad_alloc&) {
    return Refuse("out of memory before the visit");
  } catch (const std::system_error& failure) {
    // A low limit on processes or address space: no thread for the machine.
    return Refuse(std::string("the host refused a thread (") + failure.what() + ")");
  }
  const int code = door::RunDoor(*machine);
  machine->Finish(code);
  return code;
}
