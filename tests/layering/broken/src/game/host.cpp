#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>

#include "common/visit_state.h"
#include "files/text.h"
#include "own.h"
