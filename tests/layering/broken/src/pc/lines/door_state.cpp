#include <sys/socket.h>

#include <mutex>

#include "common/cp437.h"
#include "game/top_ten.h"
#include "pc/chips/uart.h"
#include "state/visit_state.h"
