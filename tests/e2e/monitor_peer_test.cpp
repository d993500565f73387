// thkestrv-monitor against a fake door: every text a door sends (who is on,
// the node directory, a refusal) carries terminal commands, and none of them
// reaches the sysop's terminal as one; a socket served by another user's
// process than the one whose door it should be is not attached to.

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/monitor_protocol.h"
#include "e2e/monitor_rig.h"
#include "e2e/remote_rig.h"

namespace e2e {
namespace {

namespace monitor = common::monitor;

// Commands a terminal obeys: a window title, a cursor report the terminal
// would type back, the eight-bit CSI, a bell.
const std::string Evil =
    "\x1b]2;PWNED\x07\x1b[6n\xc2\x9b"
    "5i";

// A door that is no door: on its socket it says hello, names a visit whose
// every text is hostile, shows a screen, and refuses with hostile words once
// the monitor has spoken.
class FakeDoor {
 public:
  // Listens at path; the process runs as uid when it is not -1 (as root).
  bool Start(const std::string& path, uid_t uid = static_cast<uid_t>(-1)) {
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) Serve(path, uid);
    for (int i = 0; i < 500; ++i) {
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0) return true;
      usleep(2000);
    }
    return false;
  }
  ~FakeDoor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  [[noreturn]] static void Serve(const std::string& path, uid_t uid) {
    if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(10);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0)
      _exit(11);
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::string out;
      monitor::AppendHello(out, static_cast<uint32_t>(getpid()));
      monitor::VisitInfo visit;
      visit.pid = static_cast<uint32_t>(getpid());
      visit.node = 3;
      visit.startedAt = static_cast<int64_t>(time(nullptr));
      visit.caller = "Mallory" + Evil;
      visit.directory = "/srv/bbs/" + Evil + "node3";
      visit.line = Evil;
      monitor::AppendVisit(out, visit);
      uint8_t cells[monitor::Rows * monitor::RowBytes];
      for (std::size_t i = 0; i < sizeof cells; i += 2) {
        cells[i] = static_cast<uint8_t>(i / 2 % 32);  // the control bytes as CP437 glyphs
        cells[i + 1] = 0x07;
      }
      monitor::AppendScreen(out, cells, 1, monitor::Rows, 1, 1);
      (void)!send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      // A monitor that attaches speaks first (its key sequences); --list does not.
      pollfd p{fd, POLLIN, 0};
      char buffer[4096];
      if (poll(&p, 1, 2000) > 0 && read(fd, buffer, sizeof buffer) > 0) {
        usleep(300'000);  // time to draw the notice of who is on
        std::string refusal;
        monitor::AppendFrame(refusal, monitor::Type::Refused, "go away" + Evil);
        (void)!send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
      }
      close(fd);
    }
  }
  pid_t pid_ = -1;
};

// What a peer could have put there: no C0 control but the line ends, no
// DEL, no C1 control in UTF-8.
bool HoldsNoControlByte(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if ((b < 0x20 && b != '\r' && b != '\n') || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0)
      return false;
  }
  return true;
}

// The registry the monitor looks through, with the fake door's entry in it.
struct Registry {
  ScratchDir runtime;
  std::string Dir() const { return runtime.Path() + "/thkestrv"; }
  bool List(const std::string& socket, pid_t pid) const {
    mkdir(Dir().c_str(), 0700);
    return symlink(socket.c_str(),
                   (Dir() + "/" + monitor::EntryName(static_cast<uint32_t>(pid))).c_str()) == 0;
  }
  MonitorProcess::Options Options(std::vector<std::string> args) const {
    MonitorProcess::Options options;
    options.args = std::move(args);
    options.env = {{"XDG_RUNTIME_DIR", runtime.Path()}};
    return options;
  }
};

TEST(MonitorPeer, HostileTextsOfADoorReachTheTerminalMadeSafe) {
  ScratchDir node;
  const std::string socket = node.File(std::string(monitor::SocketName));
  FakeDoor door;
  ASSERT_TRUE(door.Start(socket));
  Registry registry;
  ASSERT_TRUE(registry.List(socket, door.Pid()));

  MonitorProcess list;
  ASSERT_TRUE(list.Start(registry.Options({"--list"})));
  EXPECT_EQ(list.Wait(Patience), 0);
  EXPECT_TRUE(HoldsNoControlByte(list.Output())) << list.Output();
  EXPECT_NE(list.Output().find("Mallory\\x1B]2;PWNED\\x07"), std::string::npos) << list.Output();
  EXPECT_NE(list.Output().find("/srv/bbs/\\x1B]2;PWNED"), std::string::npos) << list.Output();

  // Attached, the monitor draws the screen with sequences of its own; none
  // of the door's gets through, in the notice of who is on or the refusal.
  MonitorProcess attached;
  ASSERT_TRUE(attached.Start(registry.Options({node.Path()})));
  EXPECT_EQ(attached.Wait(Patience), 1);
  const std::string out = attached.Output();
  for (const std::string& command :
       {std::string("\x1b]"), std::string("\x1b[6n"), std::string("\xc2\x9b"), std::string("\x07")})
    EXPECT_EQ(out.find(command), std::string::npos) << out;
  EXPECT_NE(out.find("Watching Mallory\\x1B]2;PWNED"), std::string::npos) << out;
  EXPECT_NE(out.find("the door refused: go away\\x1B]2;PWNED\\x07\\x1B[6n"), std::string::npos)
      << out;
}

// A socket in the registry, or with the sysop's name on it, that another
// user's process serves is not that user's door: left out, and not attached.
TEST(MonitorPeer, AnotherUsersProcessBehindTheSocketIsNotTheDoor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  constexpr uid_t Other = 65531;
  ScratchDir node;
  ASSERT_EQ(chmod(node.Path().c_str(), 0777), 0);
  const std::string socket = node.File(std::string(monitor::SocketName));
  FakeDoor door;
  ASSERT_TRUE(door.Start(socket, Other));
  Registry registry;
  ASSERT_TRUE(registry.List(socket, door.Pid()));
  MonitorProcess list;
  ASSERT_TRUE(list.Start(registry.Options({"--list"})));
  EXPECT_EQ(list.Wait(Patience), 0);
  EXPECT_EQ(list.Output().find("Mallory"), std::string::npos) << list.Output();
  EXPECT_NE(list.Output().find("served by a process of uid 65531, not of uid 0"), std::string::npos)
      << list.Output();
  // The socket made to look like root's own.
  ASSERT_EQ(lchown(socket.c_str(), 0, 0), 0);
  MonitorProcess attached;
  ASSERT_TRUE(attached.Start(registry.Options({node.Path()})));
  EXPECT_EQ(attached.Wait(Patience), 1);
  EXPECT_NE(attached.Output().find("not attached to " + socket), std::string::npos)
      << attached.Output();
  EXPECT_EQ(attached.Output().find("Mallory"), std::string::npos);
}

// The monitor run as nobody, without a terminal: its exit code and what it
// said on standard error.
std::pair<int, std::string> MonitorAsNobody(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
  std::vector<std::string> store{MonitorBinary()};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv = ExecPointers(store);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(out[1], 2);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

// Where the sysop may not look, the monitor says so, not that no door runs.
TEST(MonitorPeer, LackOfPermissionIsToldAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir closed;  // root's, 0700
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{closed.Path()}, "cannot look in " + closed.Path() + " for a door: Permission denied"},
      {{"--pid", "1"}, "process 1 belongs to uid 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto [code, said] = MonitorAsNobody(c.args);
    EXPECT_EQ(code, 1);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("only the door's own user and root may watch it"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("no door is running"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace e2e
