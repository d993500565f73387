#include <wslay/wslay.h>
#include <sys/socket.h>

#include "common/cp437.h"
#include "wire/frames.h"
