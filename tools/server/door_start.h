#pragma once
// Starting one door: a process of its own session in the node directory,
// the caller's connection as descriptor 3, standard input and output on
// /dev/null, standard error on the node's console log, and no other
// descriptor of the server. When the server dies the door is told to end
// as if the caller had hung up.

#include <sys/types.h>

#include <string>
#include <vector>

namespace server {

// The descriptor the door finds the caller's connection on.
inline constexpr int CallerFdInDoor = 3;

struct DoorStart {
  std::string program;
  std::vector<std::string> args;         // after the program's name
  std::vector<std::string> environment;  // NAME=VALUE
  int nodeDirFd = -1;
  int callerFd = -1;
  int nullFd = -1;     // /dev/null, open for reading and writing
  int consoleFd = -1;  // -1: standard error on /dev/null as well
};

// The door's process id, or -1 with the reason in error. A door that cannot
// be executed says why on its standard error and ends with code 127.
pid_t StartDoor(const DoorStart& start, std::string& error);

}  // namespace server
