// files names pc/chips in the graph and never includes it.
#include "files/own.h"
#include "game/top_ten.h"
#include "pc/testing/test_line.h"
#include "state/visit_state.h"
