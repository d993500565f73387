// thkestrv-monitor: watches a running door's operator console from any
// terminal and types on its keyboard; --list names this user's doors.

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/version.h"
#include "monitor/doors.h"
#include "monitor/session.h"

namespace {

constexpr int Usage = 2;

constexpr const char* Help =
    "usage: thkestrv-monitor [NODE_DIR]\n"
    "       thkestrv-monitor --pid PID\n"
    "       thkestrv-monitor --list\n"
    "\n"
    "Shows the operator's console of the door running in NODE_DIR (default: the\n"
    "current directory) in this terminal, live, and sends what is typed here to\n"
    "the door as its operator's keyboard: Shift-F1 sends the caller back to the\n"
    "BBS, Shift-F9 hangs up. Ctrl-] detaches and leaves the visit running.\n"
    "Several monitors may watch one door; the first to type holds the keyboard\n"
    "until it detaches.\n"
    "\n"
    "  --list     the doors running under this user (under root: every user's):\n"
    "             node directory, node, caller and how long they have been on\n"
    "  --pid PID  the door of that process, as --list shows it: one of several\n"
    "             doors that run in one node directory\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "\n"
    "Exit codes: 0 detached or the door ended, 1 no door, refused or lost,\n"
    "2 wrong usage.\n";

// Minutes do not roll over into hours: 125 seconds give "2:05" and 3725 give "62:05". A start time
// ahead of this clock shows as "0:00".
std::string Duration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

int List() {
  const auto doors = monitor_tool::ListDoors();
  if (doors.empty()) {
    std::printf("No door is running under this user.\n");
    return 0;
  }
  // Read once, so that all rows are measured against the same moment.
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::printf("%-5s %-8s %-8s %-26s %s\n", "NODE", "PID", "ON", "CALLER", "DIRECTORY");
  for (const auto& door : doors) {
    // Node 0 stands for no node number and is shown as a dash.
    const std::string node = door.visit.node != 0 ? std::to_string(door.visit.node) : "-";
    const std::string caller = door.visit.caller.empty() ? "(no caller yet)" : door.visit.caller;
    std::printf("%-5s %-8u %-8s %-26s %s\n", node.c_str(), door.visit.pid,
                Duration(now - door.visit.startedAt).c_str(), caller.c_str(),
                door.visit.directory.c_str());
  }
  return 0;
}

// Shared by both ways of choosing a door. nodeDir serves just the error text; the connection is
// made to socket. The session's result becomes the program's exit code.
int Attach(const std::string& socket, const std::string& nodeDir) {
  std::string why;
  const int fd = monitor_tool::ConnectTo(socket, why);
  if (fd < 0) {
    // ConnectTo hands back text rather than an errno, so the cause is recognised by strerror's
    // English wording. That holds as long as no other locale is set before this point; main sets
    // none. Refused here means the socket file exists but nothing listens on it, the case
    // FindDoor's file check lets through.
    if (why.find("Connection refused") != std::string::npos) {
      why = "no door is running in " + nodeDir + ": " + socket +
            " is left from a door that was killed (the next door there clears it)";
    } else if (why.find("Permission denied") != std::string::npos) {
      why += " (only the door's own user and root may watch it)";
    }
    std::fprintf(stderr, "thkestrv-monitor: %s\n", why.c_str());
    return 1;
  }
  const int code = monitor_tool::RunSession(fd);
  close(fd);
  return code;
}

int Watch(const std::string& nodeDir) {
  std::string why;
  const std::string socket = monitor_tool::FindDoor(nodeDir, why);
  if (socket.empty()) {
    std::fprintf(stderr, "thkestrv-monitor: %s\n", why.c_str());
    return 1;
  }
  return Attach(socket, nodeDir);
}

// Looks through the same listing as --list, so a door that does not answer there cannot be chosen
// here. Numbers are compared as text: a huge one cannot overflow and simply matches nothing, and
// "042" does not match process 42.
int WatchPid(std::string_view pid) {
  for (const auto& door : monitor_tool::ListDoors())
    if (std::to_string(door.visit.pid) == pid) return Attach(door.socket, door.visit.directory);
  // A string_view need not end in a zero byte, so its length is passed along.
  std::fprintf(stderr, "thkestrv-monitor: no door of process %.*s among those --list shows\n",
               static_cast<int>(pid.size()), pid.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string nodeDir = ".";
  bool dirGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Help, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("thkestrv-monitor %s\n", common::ProjectVersion);
      return 0;
    }
    if (arg == "--list") {
      if (argc != 2) break;
      return List();
    }
    if (arg == "--pid" || arg.starts_with("--pid=")) {
      // "--pid=" is six characters long, so "--pid=42" leaves "42". A bare --pid at the end of the
      // line yields an empty value, which the next check turns into a usage error.
      const std::string_view pid =
          arg == "--pid" ? (i + 1 < argc ? argv[i + 1] : "") : arg.substr(6);
      // The separate form makes argc 3 and the joined form 2, so a directory or a second option
      // beside --pid is refused.
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos ||
          argc != (arg == "--pid" ? 3 : 2)) {
        std::fprintf(stderr, "thkestrv-monitor: --pid takes one process number\n%s", Help);
        return Usage;
      }
      return WatchPid(pid);
    }
    // A second directory is refused here as well. One whose name starts with a dash has to be
    // written with a path in front, such as ./-node.
    if (arg.starts_with("-") || dirGiven) {
      std::fprintf(stderr, "thkestrv-monitor: unknown argument \"%s\"\n%s", argv[i], Help);
      return Usage;
    }
    nodeDir = argv[i];
    dirGiven = true;
  }
  // With more than one argument, dirGiven can still be false here just after the break for --list,
  // since the other arguments either return or set it.
  if (argc > 2 && !dirGiven) {
    std::fprintf(stderr, "thkestrv-monitor: --list takes no other argument\n");
    return Usage;
  }
  return Watch(nodeDir);
}
