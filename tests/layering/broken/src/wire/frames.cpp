#include "wire/frames.h"

#include <sys/socket.h>
#include <wslay/wslay.h>

#include "common/cp437.h"
