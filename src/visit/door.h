#pragma once
// The composition root: one object that owns the visit's state and every
// subsystem of the door, wired to one machine. Two doors can run side by
// side in one process, each on its own machine.

#include "caller/drop_file.h"
#include "caller/status_line.h"
#include "caller/time_limits.h"
#include "console/door_console.h"
#include "files/record_file.h"
#include "files/share_device.h"
#include "files/text_file.h"
#include "game/color_output.h"
#include "game/prompts.h"
#include "game/question_loop.h"
#include "game/top_ten.h"
#include "pc/dos/dos.h"
#include "serial/com_driver.h"
#include "state/visit_state.h"

namespace pc {
class HostCalls;
class Machine;
}  // namespace pc

namespace door {

struct Door {
  explicit Door(pc::Machine& machine);
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  pc::Machine& machine;
  pc::HostCalls& host;
  VisitState visit;
  ShareDevice share;
  TextFile dropFile;
  TextFile topTenFile;
  TextFile limitFile;
  RecordFile questionFile;
  ComDriver com;
  DoorConsole console;
  ColorOutput color;
  Prompts prompts;
  TimeLimits limits;
  StatusLine status;
  DropFile drop;
  TopTen topTen;
  QuestionGame game;
  // The exit procedure that was installed before ExitCleanup.
  pc::ExitProcedure previousExitProc;
};

// Runs one visit on the machine and returns the program's exit code.
int RunDoor(pc::Machine& machine);
// The same on a door that is already built (tests look at it afterwards).
int RunDoor(Door& door);

}  // namespace door
