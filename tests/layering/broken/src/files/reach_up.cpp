// files names pc/chips in the graph and never includes it.
#include "common/visit_state.h"
#include "files/own.h"
#include "game/top_ten.h"
#include "pc/testing/test_line.h"
