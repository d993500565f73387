// Builds the door's object graph on a machine and runs one visit; Halt
// unwinds to here with the exit code after the exit procedures have run.

#include "visit/door.h"

#include <memory>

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

int RunDoor(pc::Machine& machine) {
  // Built before the visit starts: nothing is allocated while it runs.
  auto door = std::make_unique<Door>(machine);
  return RunDoor(*door);
}

int RunDoor(Door& door) {
  try {
    StartUp(door);
    PlayVisit(door);
    SayFarewell(door);
    CloseVisit(door);
  } catch (const pc::ProgramEnd& end) {
    return end.code;
  }
  return 0;
}

}  // namespace door
