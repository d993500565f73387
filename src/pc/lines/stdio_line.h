#pragma once
// The caller on standard input and output (a host that pipes the caller's
// connection through the door). Fronted by the virtual modem; the carrier
// lasts until end of input or a broken output.

#include <memory>
#include <string>

#include "pc/lines/stream_line.h"

namespace pc {

std::unique_ptr<StreamLine> OpenStdioLine(int port, bool telnet, Clock& clock, Activity& activity,
                                          std::string& error);

}  // namespace pc
