#pragma once
// The server's command line.

#include <string>
#include <vector>

#include "server/name_editor.h"

namespace server {

struct Options {
  std::vector<std::string> listen;      // ADDR:PORT, as given
  std::vector<std::string> web;         // ADDR:PORT of the browser page, as given
  std::vector<std::string> webOrigins;  // other pages' origins allowed to reach the line
  int nodes = 8;
  std::string home = ".";
  std::string questions;         // empty: HOME/THKESTRV.DAT, else the bundled file
  std::string charset = "auto";  // passed to every telnet caller's door
  std::string bbsName;           // --bbs-name, passed to the door when given
  Charset nameCharset = Charset::Auto;
  int minutes = 30;
  std::string user;
  std::string door;  // empty: thkestrv beside this program
  std::string log;   // empty: standard error
  int perAddress = 2;
  int connectRate = 10;
  int nameTimeout = 60;
  int grace = 30;
  int visitLimit = 0;                     // seconds; 0: the allowance and a margin
  std::vector<std::string> doorSwitches;  // /D and /P with its path, in order
  bool help = false;
  bool version = false;
};

// How long a door may run past its caller's allowance before it is ended.
inline constexpr int OvertimeSeconds = 300;

// False with one line for standard error in error.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

extern const char* const Usage;

}  // namespace server
