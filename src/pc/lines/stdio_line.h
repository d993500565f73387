#pragma once
// The caller on standard input and output (a host that pipes the caller's
// connection through the door). Fronted by the virtual modem; the carrier
// lasts until end of input or a broken output.
//
// When standard input is a terminal (sshd's ForceCommand, a host that
// bridges the caller through a pty) it is put in raw mode for the visit (no
// echo, no line editing, no signal keys, bytes out as they are) and put back
// on every way out, signals included.

#include <memory>
#include <string>

#include "pc/lines/stream_line.h"

namespace pc {

std::unique_ptr<StreamLine> OpenStdioLine(int port, wire::Protocol protocol, Clock& clock,
                                          Activity& activity, std::string& error,
                                          bool negotiate = false);

}  // namespace pc
