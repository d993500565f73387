#pragma once
// The node's drop file, DOOR32.SYS (common/door32_layout.h): who the caller is and where the
// connection is, as the door reads it. Written whole through a temporary
// file and a rename, so the door never reads half of one.

#include <string>

namespace server {

struct DropFileFields {
  int node = 1;
  int socketFd = 3;  // the caller's connection, as the door inherits it
  int minutes = 30;  // the caller's time allowance
  int securityLevel = 10;
  std::string name;  // code page 437, no control bytes
};

// The name the file has in the node directory (lower case, as hosts on
// case-sensitive systems write it).
inline constexpr const char* DropFileName = "door32.sys";

// The eleven lines, each ended by CR LF.
std::string Door32Text(const DropFileFields& fields);

// Writes text as DropFileName in the directory dirFd, replacing one that is
// there. False with the reason in error.
bool WriteDropFile(int dirFd, const std::string& text, std::string& error);

}  // namespace server
