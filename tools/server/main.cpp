// thkestrv-server: answers telnet callers and runs one trivia door per
// caller, each on a node of its own.

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/version.h"
#include "server/drop_file.h"
#include "server/listeners.h"
#include "server/options.h"
#include "server/privileges.h"
#include "server/server.h"
#include "server/server_log.h"

namespace {

using server::Options;

constexpr int Usage = 2, Failure = 1;
// The letter under which the door reaches the home directory for its
// top-ten bulletin: a host path in /P could hold the door's other switches.
constexpr char HomeDrive = 'H';
constexpr const char* VisitLog = "visits.log";

int Fail(const std::string& error, int code = Failure) {
  std::fprintf(stderr, "thkestrv-server: %s\n", error.c_str());
  return code;
}

std::string Absolute(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

std::string ProgramDir() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The question file: the one given, else the home's own, else the bundled
// one (beside the program in a build tree, in share/thkestrv when installed).
std::string QuestionFile(const Options& o, const std::string& home) {
  if (!o.questions.empty()) return Absolute(o.questions);
  const std::string candidates[] = {home + "/THKESTRV.DAT", ProgramDir() + "/THKESTRV.DAT",
                                    ProgramDir() + "/../share/thkestrv/THKESTRV.DAT"};
  for (const std::string& c : candidates) {
    if (Exists(c)) return Absolute(c);
  }
  return candidates[0];
}

// The question file as the door is to name it. The door's names start at
// drive H: when they start with "/", since its node directory lies on that
// drive, so the file is given relative to the node directory instead.
bool QuestionsFromNode(const std::string& questions, const std::string& home, std::string& out,
                       std::string& error) {
  constexpr std::size_t DoorNameLimit = 79;
  std::error_code ignored;
  const auto node = std::filesystem::weakly_canonical(home, ignored) / "node1";
  out = std::filesystem::weakly_canonical(questions, ignored).lexically_relative(node).string();
  if (out.empty() || out.size() > DoorNameLimit) {
    error = "the question file " + questions +
            " is too far from the node directories for the door (" + std::to_string(out.size()) +
            " characters of path from them, at most " + std::to_string(DoorNameLimit) +
            "); put it nearer, or in " + home;
    return false;
  }
  return true;
}

bool HasTopTenPath(const std::vector<std::string>& switches) {
  for (const std::string& s : switches) {
    if (s == "/P") return true;
  }
  return false;
}

// What names root's own places in an environment: a door of another user
// must not take them for its own (its monitor socket in root's runtime
// directory, say).
bool NamesTheStartingUser(const std::string& entry) {
  for (const char* name :
       {"HOME=", "USER=", "LOGNAME=", "MAIL=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=",
        "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_STATE_HOME=", "DBUS_SESSION_BUS_ADDRESS="})
    if (entry.starts_with(name)) return true;
  return false;
}

// Every door's environment: the server's own, without what names the
// server's sockets or would give the door another line or console. The
// visits go to one log in the home unless the sysop named another. A
// server started as root for another user gives its doors that user's
// HOME, USER and LOGNAME, and none of root's runtime or config places. A
// league spool named relative to the home is the home's, not a node's.
constexpr std::string_view LeagueSpool = "THKESTRV_LEAGUE_SPOOL=";

std::vector<std::string> DoorEnvironment(const std::string& home, bool homeDrive,
                                         const server::RunAs* user) {
  const std::string homeDriveName = std::string("THKESTRV_DRIVE_") + HomeDrive + "=";
  std::vector<std::string> out;
  bool visitLog = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    visitLog = visitLog || entry.starts_with("THKESTRV_LOG=");
    bool dropped = entry.starts_with("LISTEN_") || entry.starts_with("NOTIFY_SOCKET=") ||
                   entry.starts_with("THKESTRV_CONSOLE=") ||
                   (entry.starts_with("THKESTRV_COM") && entry.size() > 13 && entry[13] == '=') ||
                   (homeDrive && entry.starts_with(homeDriveName)) ||
                   (user != nullptr && NamesTheStartingUser(entry));
    if (entry.starts_with(LeagueSpool) && entry.size() > LeagueSpool.size() &&
        entry[LeagueSpool.size()] != '/')
      entry = std::string(LeagueSpool) + home + "/" + entry.substr(LeagueSpool.size());
    if (!dropped) out.push_back(entry);
  }
  if (user != nullptr) {
    out.push_back("HOME=" + user->home);
    out.push_back("USER=" + user->name);
    out.push_back("LOGNAME=" + user->name);
  }
  out.emplace_back("THKESTRV_CONSOLE=headless");
  if (homeDrive) out.push_back(homeDriveName + home);
  if (!visitLog) out.push_back("THKESTRV_LOG=" + home + "/" + VisitLog);
  return out;
}

// The visit log the doors write, when it is a file the server can find:
// an absolute path (a relative one is each node's own).
std::string VisitLogFile(const std::vector<std::string>& environment) {
  constexpr std::string_view Setting = "THKESTRV_LOG=";
  for (const std::string& entry : environment) {
    if (!entry.starts_with(Setting)) continue;
    const std::string value = entry.substr(Setting.size());
    return value.starts_with("/") ? value : std::string();
  }
  return {};
}

// More descriptors than a default shell gives: one per caller and node.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

bool MakeHome(const std::string& home, const server::RunAs* owner, std::string& error) {
  if (Exists(home)) return true;
  if (mkdir(home.c_str(), 0750) != 0) {
    error = "cannot make the home directory " + home + ": " + strerror(errno);
    return false;
  }
  if (owner != nullptr && chown(home.c_str(), owner->uid, owner->gid) != 0) {
    error = "cannot give " + home + " to " + owner->name + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!server::ParseOptions(argc, argv, o, error)) return Fail(error, Usage);
  if (o.help) {
    std::fputs(server::Usage, stdout);
    return 0;
  }
  if (o.version) {
    std::printf("thkestrv-server %s\n", common::ProjectVersion);
    return 0;
  }

  server::RunAs user;
  bool becomeUser = false;
  if (!o.user.empty()) {
    if (!server::FindUser(o.user, user, error)) return Fail(error);
    if (geteuid() == 0) {
      becomeUser = true;
    } else if (user.uid != geteuid()) {
      return Fail("--user " + o.user + " needs the server to be started as root");
    }
  } else if (geteuid() == 0) {
    return Fail(
        "refusing to run as root: give --user NAME, the user to run as once the ports are "
        "bound");
  }

  RaiseDescriptorLimit();
  std::vector<server::Listener> listeners;
  if (!server::AdoptPassedListeners(listeners, error)) return Fail(error);
  for (const std::string& address : o.listen) {
    server::Listener l;
    if (!server::BindListener(address, l, error)) return Fail(error);
    listeners.push_back(l);
  }
  for (const std::string& address : o.web) {
    server::Listener l;
    if (!server::BindListener(address, l, error, "--web")) return Fail(error);
    l.web = true;
    listeners.push_back(l);
  }
  if (listeners.empty()) {
    return Fail(
        "nothing to listen on: give --listen ADDR:PORT or --web ADDR:PORT, or start the server "
        "from a systemd socket unit",
        Usage);
  }

  const std::string home = Absolute(o.home);
  if (!MakeHome(home, becomeUser ? &user : nullptr, error)) return Fail(error);
  if (becomeUser && !server::BecomeUser(user, error)) return Fail(error);
  struct stat homeStat {};
  if (stat(home.c_str(), &homeStat) == 0 && !server::HomeIsOurs(home, homeStat, error))
    return Fail(error);
  if (access(home.c_str(), R_OK | W_OK | X_OK) != 0) {
    return Fail("the home directory " + home + " is not writable: " + strerror(errno));
  }
  const std::string door = o.door.empty() ? ProgramDir() + "/thkestrv" : Absolute(o.door);
  if (access(door.c_str(), X_OK) != 0) {
    return Fail("cannot run the door " + door + ": " + strerror(errno) + " (give --door PATH)");
  }
  const std::string questions = QuestionFile(o, home);
  if (access(questions.c_str(), R_OK) != 0) {
    return Fail("cannot read the question file " + questions + ": " + strerror(errno) +
                " (give --questions PATH, or put THKESTRV.DAT in " + home + ")");
  }

  server::ServerLog log;
  if (!log.Open(o.log, error)) return Fail(error);

  server::Settings settings;
  settings.home = home;
  settings.door = door;
  std::string doorQuestions;
  if (!QuestionsFromNode(questions, home, doorQuestions, error)) return Fail(error);
  settings.doorArgs = {"--dropfile", server::DropFileName, "--questions", doorQuestions};
  // A browser's page speaks UTF-8 whatever the telnet callers' terminals do.
  settings.telnetDoorArgs = {"--charset", o.charset};
  if (!o.bbsName.empty()) {
    settings.doorArgs.push_back("--bbs-name");
    settings.doorArgs.push_back(o.bbsName);
  }
  const bool homeDrive = !HasTopTenPath(o.doorSwitches);
  if (homeDrive) {
    o.doorSwitches.push_back("/P");
    o.doorSwitches.push_back(std::string(1, HomeDrive) + ":\\THKESTRV");
  }
  settings.doorArgs.insert(settings.doorArgs.end(), o.doorSwitches.begin(), o.doorSwitches.end());
  settings.environment = DoorEnvironment(home, homeDrive, becomeUser ? &user : nullptr);
  settings.visitLog = VisitLogFile(settings.environment);
  settings.options = o;

  server::Server s(std::move(settings), std::move(listeners), log);
  if (!s.Prepare(error)) return Fail(error);
  return s.Run();
}
