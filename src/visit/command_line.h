#pragma once
// The switches the host starts the door with, and the file names that
// follow from them.

#include "common/visit_state.h"

namespace pc {
class Dos;
}

namespace door {

// /L and LOCAL (anywhere in an argument), /Dseconds, and /P path.
void ScanCommandLine(VisitState& visit, pc::Dos& dos);
// The top-ten file's base and extension, the title line and the usage line.
void CompleteFileNames(VisitState& visit);

}  // namespace door
