#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>

#include "files/text.h"
#include "host/system_calls.h"
#include "own.h"
#include "state/visit_state.h"
