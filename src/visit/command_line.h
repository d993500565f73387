#pragma once
// The command line. The door's switches (/L, LOCAL, /Dseconds, /P path)
// are tested on each upper-cased argument as they always were; beside them
// stand the options of a Linux program (--dropfile, --questions, --node,
// --charset, --bbs-name, --help, --version), one row each of a table. An option's own argument is
// never examined as a switch, and "--" ends the options.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/visit_state.h"

namespace pc {
class Dos;
}

namespace door {

// What the options ask for, and the first fault among them.
struct CommandLineOptions {
  HostOptions host;  // --dropfile, --questions, --node, --charset, --bbs-name
  bool help = false;
  bool version = false;
  std::string fault;           // one line for standard error; empty: none
  std::vector<bool> isSwitch;  // per argument: not an option nor an option's argument
};

// Reads the options among the arguments (the program name not included).
CommandLineOptions ParseOptions(std::span<const std::string_view> args);

// What the program does before the machine is built: --help or --version
// on standard output with exit code 0, a faulty option on standard error
// with exit code 1, or code -1: go on with the visit.
struct EarlyExit {
  int code = -1;
  std::string out, err;
};
EarlyExit CheckCommandLine(std::span<const std::string_view> args);

// Sets LocalMode, AnswerSeconds, TopTenBase and the host options; returns
// one line for the sysop when the command line cannot be used, else empty.
// A switch the door takes other than it reads (a /D that is no usable
// number of seconds, a /P without a path or with a name the file names cut)
// adds a line to notes saying what the door does instead.
std::string ScanCommandLine(VisitState& visit, pc::Dos& dos,
                            std::vector<std::string>* notes = nullptr);
// The top-ten file's base and extension, the title line and the usage line.
void CompleteFileNames(VisitState& visit);

}  // namespace door
