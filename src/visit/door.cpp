// Builds the door's object graph on a machine and runs one visit; Halt
// unwinds to here with the exit code after the exit procedures have run.

#include "visit/door.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "pc/host/host_calls.h"
#include "pc/machine.h"
#include "visit/visit.h"

namespace door {

Door::Door(pc::Machine& m)
    : machine(m),
      host(m.host()),
      share(m.dos()),
      questionFile(m.dos()),
      com(m.bus(), m.cpu(), m.dos(), m.crt()),
      console(visit, m.crt(), m.dos(), m.bus(), com, m.host()),
      color(visit, m.crt(), console),
      prompts(visit, m.crt(), console),
      limits(visit, m.dos(), m.host(), limitFile),
      status(visit, m.crt()),
      drop(visit, m.dos(), m.crt(), m.host(), com, dropFile),
      topTen(visit, color, console, prompts, share, topTenFile, m.dos(), m.host()),
      game(visit, color, console, prompts, limits, questionFile, m.dos(), m.host()) {}

namespace {

constexpr int HostFailureCode = 1;

void ReportHostFailure(Door& door, const std::exception& failure) {
  try {
    std::string why = "the visit cannot go on: ";
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
      why += "out of memory";
    } else if (dynamic_cast<const std::system_error*>(&failure) != nullptr) {
      why += std::string("the host refused a thread (") + failure.what() + ")";
    } else {
      why += failure.what();
    }
    door.host.ReportToSysop(why);
  } catch (...) {
    // Not even the line could be made: the exit code says it.
  }
}

}  // namespace

int RunDoor(pc::Machine& machine) {
  // Built before the visit starts: nothing is allocated while it runs. A
  // host that has not the room for it gets one line, not an abort.
  std::unique_ptr<Door> door;
  try {
    door = std::make_unique<Door>(machine);
  } catch (const std::bad_alloc&) {
    machine.host().ReportToSysop("out of memory before the visit");
    return HostFailureCode;
  }
  return RunDoor(*door);
}

int RunDoor(Door& door) {
  try {
    try {
      StartUp(door);
      PlayVisit(door);
      SayFarewell(door);
      CloseVisit(door);
    } catch (const std::exception& failure) {
      // The host refused the machine what it needs (a thread, memory): one
      // line for the sysop, and the visit ends as every visit does, through
      // the exit procedure that closes the line.
      ReportHostFailure(door, failure);
      door.machine.dos().Halt(HostFailureCode);
    }
  } catch (const pc::ProgramEnd& end) {
    return end.code;
  }
  return 0;
}

}  // namespace door
