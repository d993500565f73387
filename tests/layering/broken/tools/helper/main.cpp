#include <unistd.h>

#include "common/cp437.h"
#include "files/record_file.h"
#include "helper/own.h"
#include "host/whole_file.h"
#include "pc/dos/dos.h"
#include "wire/frames.h"
