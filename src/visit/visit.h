#pragma once
// One visit in its fixed order: start-up, the visit, the farewell and the
// closing, and ExitCleanup, which runs on every way out of the program.

namespace door {

struct Door;

void StartUp(Door& door);
void PlayVisit(Door& door);
void SayFarewell(Door& door);
// Ends the program with exit code 0.
[[noreturn]] void CloseVisit(Door& door);
void ExitCleanup(Door& door);

}  // namespace door
