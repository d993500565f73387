#include <thread>

#include "pc/chips/own.h"
#include "pc/lines/telnet.h"
