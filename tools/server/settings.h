#pragma once
// What the server needs beyond its options, resolved before it starts.

#include <string>
#include <vector>

#include "server/options.h"

namespace server {

struct Settings {
  Options options;
  std::string home;                         // absolute
  std::vector<std::string> doorArgs;        // every door's arguments
  std::vector<std::string> telnetDoorArgs;  // and those of a telnet caller's door
  std::vector<std::string> environment;     // every door's environment
  std::string door;                         // the door program
  std::string visitLog;                     // the doors' visit log file; empty: none to read
};

}  // namespace server
