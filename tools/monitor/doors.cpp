/*
 * Finds running doors through their sockets and asks them who is on. ListDoors gathers the
 * registry directories, follows each entry's link to a socket, connects with ConnectTo, has
 * ServedBy check the process at the other end and only then reads the visit with ReadVisit.
 * FindDoor tries the node directory itself first and falls back on ListDoors. Failures come back
 * as text in why, and ServedBy and ReadVisit leave the descriptor open for their caller to close.
 */
#include "monitor/doors.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/safe_text.h"

namespace monitor_tool {

namespace monitor = common::monitor;

namespace {

// A path that does not resolve is kept as given, so that FindDoor can still name it in its
// message.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

}  // namespace

int ConnectTo(const std::string& socketPath, std::string& why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = socketPath;
  int dirFd = -1;
  // A path too long for an address is reached through its directory.
  if (name.size() >= sizeof address.sun_path) {
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash);
    dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      why = dir + ": " + std::strerror(errno);
      return -1;
    }
    // The name now runs through the open descriptor, as in /proc/self/fd/5/THKESTRV.MON, however
    // long the directory's path is. Without a slash in the path, slash + 1 wraps to 0 and the
    // whole name is kept.
    name = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name.substr(slash + 1);
    if (name.size() >= sizeof address.sun_path) {
      close(dirFd);
      why = socketPath + ": the socket's name is too long";
      return -1;
    }
  }
  // The terminating zero is copied too; the >= in the length tests above leaves room for it.
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int error = 0;
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Kept here because close may change errno.
    error = errno;
    close(fd);
    fd = -1;
  }
  // Open until now because connect resolves the name through it.
  if (dirFd >= 0) close(dirFd);
  if (fd < 0) why = socketPath + ": " + std::strerror(error != 0 ? error : errno);
  return fd;
}

// Credentials that cannot be read count as a wrong owner. ListDoors and Attach ask this before
// they read anything from the connection.
bool ServedBy(int fd, uid_t owner, std::string& why) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    why = std::string("cannot tell who serves it: ") + std::strerror(errno);
    return false;
  }
  if (peer.uid == owner) return true;
  why = "it is served by a process of uid " + std::to_string(peer.uid) + ", not of uid " +
        std::to_string(owner) + " whose door it should be";
  return false;
}

std::string Shown(std::string_view text, std::size_t most) { return common::SafeText(text, most); }

std::string RuntimeDir() { return monitor::RuntimeDirectory(getenv("XDG_RUNTIME_DIR"), geteuid()); }

bool ReadVisit(int fd, monitor::VisitInfo& visit, int timeoutMs, std::string& why) {
  monitor::FrameReader reader("HVSBKXE");
  // One deadline for the whole exchange, so a door that sends in small pieces gets no more time
  // than a silent one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The time left is checked before poll, which would take a negative timeout as waiting for
    // ever.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      why = "the door did not answer";
      return false;
    }
    char buffer[8192];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      why = "the door hung up";
      return false;
    }
    if (!reader.Feed(buffer, static_cast<std::size_t>(n))) {
      why = "the door speaks no monitor protocol this program knows";
      return false;
    }
    monitor::Type type;
    std::string_view payload;
    // One read may bring part of a frame or several; the reader keeps an unfinished one for the
    // next Feed. Frames of other types are passed over.
    while (reader.Next(type, payload)) {
      if (type == monitor::Type::Refused) {
        why = "the door refused: " + Shown(payload);
        return false;
      }
      if (type == monitor::Type::Visit) return monitor::DecodeVisit(payload, visit);
    }
  }
}

namespace {

// A directory doors list themselves in, and the user it must belong to.
struct Registry {
  std::string dir;
  uid_t owner;
};

// lstat does not follow links, so a symbolic link is neither a directory nor a socket here and
// fails.
bool OwnedBy(const std::string& path, uid_t owner, bool directory) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && st.st_uid == owner &&
         (directory ? S_ISDIR(st.st_mode) : S_ISSOCK(st.st_mode));
}

bool UidOf(std::string_view digits, uid_t& uid) {
  // Nine digits at most, so the largest value, 999999999, fits uid_t without overflow.
  if (digits.empty() || digits.size() > 9) return false;
  uid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    uid = uid * 10 + static_cast<uid_t>(c - '0');
  }
  return true;
}

// Every other user's registries: their login runtime directories and the
// fallback of their doors started without one, each only where it is theirs.
void AddEveryUsers(std::vector<Registry>& registries) {
  auto add = [&](const std::string& dir, uid_t uid) {
    // The running user's own directories are in ListDoors' list already.
    if (uid != geteuid() && OwnedBy(dir, uid, true)) registries.push_back({dir, uid});
  };
  if (DIR* d = opendir("/run/user")) {
    while (dirent* e = readdir(d)) {
      uid_t uid;
      const std::string login = std::string("/run/user/") + e->d_name;
      if (UidOf(e->d_name, uid)) add(monitor::RuntimeDirectory(login.c_str(), uid), uid);
    }
    closedir(d);
  }
  // PARENT/NAME-UID, from uid 0's.
  const std::string sample = monitor::RuntimeDirectory(nullptr, 0);
  const std::size_t slash = sample.rfind('/');
  const std::string parent = sample.substr(0, slash);
  // The length drops the final 0: /tmp/thkestrv-0 has 15 characters with its last slash at 4, so 9
  // are kept, "thkestrv-", and what follows that in a name must be the uid.
  const std::string prefix = sample.substr(slash + 1, sample.size() - slash - 2);
  if (DIR* d = opendir(parent.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      uid_t uid;
      if (name.starts_with(prefix) && UidOf(name.substr(prefix.size()), uid))
        add(monitor::RuntimeDirectory(nullptr, uid), uid);
    }
    closedir(d);
  }
}

}  // namespace

// Doors started without XDG_RUNTIME_DIR (by a service, a BBS host) list
// themselves in /tmp/thkestrv-UID, a login shell's doors in its runtime
// directory: both are looked through, and root looks through every user's.
std::vector<Door> ListDoors(std::vector<std::string>* passedOver) {
  std::vector<Door> doors;
  std::vector<Registry> registries{{RuntimeDir(), geteuid()}};
  const std::string fallback = monitor::RuntimeDirectory(nullptr, geteuid());
  if (fallback != registries[0].dir) registries.push_back({fallback, geteuid()});
  if (geteuid() == 0) AddEveryUsers(registries);
  for (const Registry& registry : registries) {
    const std::string& dir = registry.dir;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const uint32_t pid = monitor::EntryPid(e->d_name);
      if (pid == 0) continue;
      // A door listed in two registries is taken once, from the first.
      if (std::any_of(doors.begin(), doors.end(),
                      [pid](const Door& door) { return door.visit.pid == pid; }))
        continue;
      const std::string entry = dir + "/" + e->d_name;
      // Signal 0 only tests for the process. ESRCH alone means it is gone; EPERM means it runs
      // under another user, so its entry stays.
      if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        unlink(entry.c_str());  // a door that was killed
        continue;
      }
      char target[PATH_MAX];
      // readlink adds no terminating zero, so the length it returns is what bounds the target.
      ssize_t n = readlink(entry.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      Door door;
      door.socket.assign(target, static_cast<std::size_t>(n));
      door.owner = registry.owner;
      // Another user's link leads root only to that user's own socket.
      if (registry.owner != geteuid() && !OwnedBy(door.socket, registry.owner, false)) continue;
      std::string why;
      int fd = ConnectTo(door.socket, why);
      if (fd < 0) continue;
      if (!ServedBy(fd, registry.owner, why)) {
        close(fd);
        if (passedOver) passedOver->push_back(Shown(entry) + ": " + why + "; left out");
        continue;
      }
      // A door that stays silent holds the listing up for about a second and is left out without a
      // line in passedOver.
      const bool answered = ReadVisit(fd, door.visit, 1000, why);
      close(fd);
      if (answered) doors.push_back(door);
    }
    closedir(d);
  }
  // readdir gives entries in no set order; sorting by node, then directory, keeps the list steady.
  std::sort(doors.begin(), doors.end(), [](const Door& a, const Door& b) {
    return a.visit.node != b.visit.node ? a.visit.node < b.visit.node
                                        : a.visit.directory < b.visit.directory;
  });
  return doors;
}

bool FindDoor(const std::string& nodeDir, Door& door, std::string& why) {
  const std::string dir = RealPath(nodeDir);
  const std::string own = dir + "/" + std::string(monitor::SocketName);
  struct stat st {};
  const int looked = lstat(own.c_str(), &st) == 0 ? 0 : errno;
  if (looked == 0 && S_ISSOCK(st.st_mode)) {
    // Only the door's own user and root may watch a door; a socket of
    // another user's here is not this user's to reach.
    if (st.st_uid != geteuid() && geteuid() != 0) {
      why = "cannot watch the door in " + Shown(dir) + ": " + std::string(monitor::SocketName) +
            " there belongs to uid " + std::to_string(st.st_uid) +
            " (only the door's own user and root may watch it)";
      return false;
    }
    // visit stays unfilled, as nothing has connected yet. A socket left by a killed door is found
    // here too; Attach learns that from the refused connection.
    door.socket = own;
    door.owner = st.st_uid;
    return true;
  }
  // Being shut out of the directory ends the search here; a missing socket goes on to the listed
  // doors.
  if (looked == EACCES) {
    why = "cannot look in " + Shown(dir) + " for a door: " + std::strerror(looked) +
          " (only the door's own user and root may watch it)";
    return false;
  }
  // The door may have had to keep its socket in the runtime directory.
  for (const Door& listed : ListDoors()) {
    if (listed.visit.directory == dir) {
      door = listed;
      return true;
    }
  }
  why = "no door is running in " + Shown(dir) + " (no " + std::string(monitor::SocketName) +
        " there, and none of this user's doors names it)";
  return false;
}

std::string WhyNoDoorOf(uint32_t pid) {
  const std::string number = std::to_string(pid);
  // The owner of /proc/PID shows whose process it is, which tells another user's process from one
  // that is simply no door.
  struct stat st {};
  if (stat(("/proc/" + number).c_str(), &st) != 0) return "there is no process " + number;
  if (st.st_uid != geteuid() && geteuid() != 0) {
    return "process " + number + " belongs to uid " + std::to_string(st.st_uid) +
           " (only the door's own user and root may watch it)";
  }
  return "no door of process " + number + " among those --list shows";
}

}  // namespace monitor_tool
