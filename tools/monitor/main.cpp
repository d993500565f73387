// thkestrv-monitor: watches a running door's operator console from any
// terminal and types on its keyboard; --list names this user's doors.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "monitor/doors.h"
#include "monitor/session.h"

namespace {

// The exit code for wrong usage, kept apart from the 1 returned when no door can be watched.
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

// Minutes are not folded into hours: 3725 seconds give 62:05. A start time ahead of this clock
// gives a negative span, shown as 0:00.
std::string Duration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Every text a door sent is shown made safe: a name or directory holding
// escape sequences cannot reach this terminal as commands.
int List() {
  std::vector<std::string> passedOver;
  const auto doors = monitor_tool::ListDoors(&passedOver);
  // These go to stderr, which keeps them out of the table on stdout; ListDoors has already made
  // the entry names printable.
  for (const std::string& line : passedOver)
    std::fprintf(stderr, "thkestrv-monitor: %s\n", line.c_str());
  if (doors.empty()) {
    // Finding no door is an answer, not a failure, so the code is 0.
    std::printf("No door is running under this user.\n");
    return 0;
  }
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::printf("%-5s %-8s %-8s %-26s %s\n", "NODE", "PID", "ON", "CALLER", "DIRECTORY");
  for (const auto& door : doors) {
    const std::string node = door.visit.node != 0 ? std::to_string(door.visit.node) : "-";
    const std::string caller =
        door.visit.caller.empty() ? "(no caller yet)" : monitor_tool::Shown(door.visit.caller, 30);
    std::printf("%-5s %-8u %-8s %-26s %s\n", node.c_str(), door.visit.pid,
                Duration(now - door.visit.startedAt).c_str(), caller.c_str(),
                monitor_tool::Shown(door.visit.directory).c_str());
  }
  return 0;
}

// Connects afresh even for a door ListDoors has just reached, since that connection was closed
// once its visit was read. The owner is therefore checked again before the session starts. nodeDir
// serves only the message.
int Attach(const monitor_tool::Door& door, const std::string& nodeDir) {
  using monitor_tool::Shown;
  std::string why;
  const int fd = monitor_tool::ConnectTo(door.socket, why);
  if (fd < 0) {
    // The cause is recognised by the system's error text in why, as ConnectTo hands back no error
    // number. A refused connection means the socket file is there but nobody listens on it any
    // more.
    if (why.find("Connection refused") != std::string::npos) {
      why = "no door is running in " + Shown(nodeDir) + ": " + Shown(door.socket) +
            " is left from a door that was killed (the next door there clears it)";
    } else if (why.find("Permission denied") != std::string::npos) {
      why = Shown(why) + " (only the door's own user and root may watch it)";
    } else {
      why = Shown(why);
    }
    std::fprintf(stderr, "thkestrv-monitor: %s\n", why.c_str());
    return 1;
  }
  if (!monitor_tool::ServedBy(fd, door.owner, why)) {
    close(fd);
    std::fprintf(stderr, "thkestrv-monitor: not attached to %s: %s\n", Shown(door.socket).c_str(),
                 why.c_str());
    return 1;
  }
  const int code = monitor_tool::RunSession(fd);
  close(fd);
  return code;
}

int Watch(const std::string& nodeDir) {
  std::string why;
  monitor_tool::Door door;
  // FindDoor may answer from the node directory alone, without connecting, so a door found here
  // can still turn out to be gone; Attach reports that.
  if (!monitor_tool::FindDoor(nodeDir, door, why)) {
    std::fprintf(stderr, "thkestrv-monitor: %s\n", why.c_str());
    return 1;
  }
  return Attach(door, nodeDir);
}

// pid holds digits only, which main has checked. It is compared as text with each listed door, and
// only when none matches is it turned into a number for WhyNoDoorOf to explain.
int WatchPid(std::string_view pid) {
  for (const auto& door : monitor_tool::ListDoors())
    if (std::to_string(door.visit.pid) == pid) return Attach(door, door.visit.directory);
  // Held at 2^32 after each digit, so a long number cannot overflow: 99999999999 reaches that
  // ceiling at its tenth digit, stays there and is passed on as 4294967295.
  uint64_t number = 0;
  for (char c : pid)
    number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(c - '0'), 1ULL << 32);
  std::fprintf(
      stderr, "thkestrv-monitor: %s\n",
      monitor_tool::WhyNoDoorOf(static_cast<uint32_t>(std::min<uint64_t>(number, UINT32_MAX)))
          .c_str());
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
      // --pid 42 takes the next argument, --pid=42 what follows the six characters of "--pid=". A
      // missing number becomes empty text and fails the check below.
      const std::string_view pid =
          arg == "--pid" ? (i + 1 < argc ? argv[i + 1] : "") : arg.substr(6);
      // The count allows nothing besides the option: with the program's name, three arguments for
      // --pid 42 and two for --pid=42.
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos ||
          argc != (arg == "--pid" ? 3 : 2)) {
        std::fprintf(stderr, "thkestrv-monitor: --pid takes one process number\n%s", Help);
        return Usage;
      }
      return WatchPid(pid);
    }
    // A second directory is refused in the same way as an unknown option.
    if (arg.starts_with("-") || dirGiven) {
      std::fprintf(stderr, "thkestrv-monitor: unknown argument \"%s\"\n%s", argv[i], Help);
      return Usage;
    }
    nodeDir = argv[i];
    dirGiven = true;
  }
  if (argc > 2 && !dirGiven) {
    std::fprintf(stderr, "thkestrv-monitor: --list takes no other argument\n");
    return Usage;
  }
  return Watch(nodeDir);
}
