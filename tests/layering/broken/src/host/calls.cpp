// The host side may use the system's headers.
#include <fcntl.h>
#include <unistd.h>
