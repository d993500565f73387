// thkestrv-monitor as a sysop runs it, against doors the test plays on the
// monitor protocol: what it draws (colours, blink, the cursor wherever the
// door's is), which keys it passes on and which it keeps, how it says the
// door ended, and how it finds doors through the runtime directory.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/monitor_protocol.h"
#include "e2e/monitor_rig.h"
#include "e2e/remote_rig.h"

namespace e2e {
namespace {

namespace monitor = common::monitor;

// An 80 x 25 screen as the door sends it.
struct DoorScreen {
  std::array<uint8_t, monitor::Rows * monitor::RowBytes> cells{};
  int cursorX = 1, cursorY = 1;
  DoorScreen() {
    for (std::size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  }
  DoorScreen& Put(int x, int y, std::string_view text, uint8_t attr) {
    for (char c : text) {
      const std::size_t at = static_cast<std::size_t>(y - 1) * monitor::RowBytes +
                             static_cast<std::size_t>(x++ - 1) * 2;
      cells[at] = static_cast<uint8_t>(c);
      cells[at + 1] = attr;
    }
    return *this;
  }
  std::string Whole() const {
    std::string frame;
    monitor::AppendScreen(frame, cells.data(), 1, monitor::Rows, cursorX, cursorY);
    return frame;
  }
  std::string CursorOnly(int x, int y) const {
    std::string frame;
    monitor::AppendScreen(frame, cells.data(), 1, 0, x, y);
    return frame;
  }
};

// A door's monitor socket played by the test: it admits monitors, greets
// each as a door does, and keeps what they send.
class PlayedDoor {
 public:
  // listening: a socket already listening at the path (another user's).
  PlayedDoor(std::string socket, monitor::VisitInfo visit, int listening = -1)
      : path_(std::move(socket)) {
    visit_ = std::move(visit);
    listen_ = listening >= 0 ? listening : Listen(path_);
  }
  // A socket listening at path.
  static int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return socket_(address);
  }
  ~PlayedDoor() {
    for (int fd : monitors_) close(fd);
    if (listen_ >= 0) close(listen_);
    unlink(path_.c_str());
  }
  bool Listening() const { return listen_ >= 0; }
  const std::string& Path() const { return path_; }

  // Admits who has come and greets them; reads what the monitors sent.
  void Serve(Millis wait = Millis(0)) {
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (int fd : monitors_) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return;
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) Receive(i - 1);
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      monitors_.push_back(fd);
      readers_.emplace_back("kq");
      hungUp_.push_back(false);
      std::string hello;
      monitor::AppendHello(hello, visit_.pid);
      monitor::AppendVisit(hello, visit_);
      const char free = static_cast<char>(monitor::KeyboardState::Free);
      monitor::AppendFrame(hello, monitor::Type::Keyboard, std::string_view(&free, 1));
      Send(hello + greeting);
    }
  }
  void Send(const std::string& bytes) {
    if (!monitors_.empty()) (void)!send(monitors_.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void HangUp() {
    if (monitors_.empty()) return;
    shutdown(monitors_.back(), SHUT_RDWR);
  }
  std::size_t Admitted() const { return monitors_.size(); }
  bool LastHungUp() const { return !hungUp_.empty() && hungUp_.back(); }

  std::string greeting;  // what follows Hello, Visit and Keyboard
  std::string keys;      // every Keys frame's bytes, in order
  int sequences = 0;     // KeySequence frames

 private:
  static int socket_(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  void Receive(std::size_t i) {
    char buffer[8192];
    const ssize_t n = recv(monitors_[i], buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) {
      if (n == 0) hungUp_[i] = true;
      return;
    }
    ASSERT_TRUE(readers_[i].Feed(buffer, static_cast<std::size_t>(n)));
    monitor::Type type;
    std::string_view payload;
    while (readers_[i].Next(type, payload)) {
      if (type == monitor::Type::Keys) keys += payload;
      if (type == monitor::Type::KeySequence) ++sequences;
    }
  }

  std::string path_;
  monitor::VisitInfo visit_;
  int listen_ = -1;
  std::vector<int> monitors_;
  std::vector<monitor::FrameReader> readers_;
  std::vector<bool> hungUp_;
};

// A node directory with a played door in it, and the runtime directory a
// sysop's shell has.
struct Rig {
  ScratchDir node, home;
  monitor::VisitInfo Visit(uint16_t nodeNumber = 3) const {
    monitor::VisitInfo visit;
    visit.pid = static_cast<uint32_t>(getpid());
    visit.node = nodeNumber;
    visit.directory = std::filesystem::canonical(node.Path()).string();
    visit.caller = "Jane Caller";
    visit.line = "fd:10";
    visit.startedAt = static_cast<int64_t>(time(nullptr)) - 125;
    return visit;
  }
  MonitorProcess::Options Options(std::vector<std::string> args = {}, int rows = 25) const {
    MonitorProcess::Options options;
    options.args = args.empty() ? std::vector<std::string>{node.Path()} : args;
    options.env = {{"XDG_RUNTIME_DIR", home.Path()}};
    options.rows = rows;
    return options;
  }
  std::string Socket() const { return node.File(std::string(monitor::SocketName)); }
};

// Serves the doors while waiting for the monitor to draw what drawn() wants.
bool DrawnWhileServed(MonitorProcess& m, const std::vector<PlayedDoor*>& doors,
                      const std::function<bool()>& drawn) {
  const auto deadline = SteadyClock::now() + Patience;
  while (!drawn()) {
    if (SteadyClock::now() >= deadline) return false;
    for (PlayedDoor* door : doors) door->Serve(Millis(2));
    m.Pump(Millis(5));
  }
  return true;
}
bool DrawnWhileServed(MonitorProcess& m, PlayedDoor& door, const std::function<bool()>& drawn) {
  return DrawnWhileServed(m, std::vector<PlayedDoor*>{&door}, drawn);
}

// The monitor's exit code, the doors served meanwhile.
std::optional<int> EndServed(MonitorProcess& m, const std::vector<PlayedDoor*>& doors) {
  const auto deadline = SteadyClock::now() + Patience;
  for (;;) {
    for (PlayedDoor* door : doors) door->Serve(Millis(1));
    if (std::optional<int> code = m.Wait(Millis(5))) return code;
    if (SteadyClock::now() >= deadline) return std::nullopt;
  }
}
std::optional<int> EndServed(MonitorProcess& m, PlayedDoor& door) {
  return EndServed(m, std::vector<PlayedDoor*>{&door});
}

// The monitor has taken its terminal (raw, the screen of its own): what is
// typed now is read key by key.
bool TerminalTaken(MonitorProcess& m, PlayedDoor& door) {
  return DrawnWhileServed(m, door,
                          [&] { return m.Output().find("\x1b[?1049h") != std::string::npos; });
}

#if THKESTRV_HAVE_VTERM

bool CursorAt(const MonitorProcess& m, int row, int col) {
  int r = -1, c = -1;
  m.Screen().Cursor(r, c);
  return r == row && c == col;
}

// Colours and blink as the door set them, and the cursor wherever the door
// puts it: every corner, the last column and the last row.
TEST(MonitorTool, DrawsTheScreenAndFollowsTheCursorEverywhere) {
  Rig rig;
  PlayedDoor door(rig.Socket(), rig.Visit());
  ASSERT_TRUE(door.Listening());
  DoorScreen screen;
  screen.Put(1, 3, "QUESTION:", 0x0E).Put(10, 5, "blinking", 0x8C).Put(1, 25, "User: Jane", 0x1F);
  screen.cursorX = 40, screen.cursorY = 13;
  door.greeting = screen.Whole();
  MonitorProcess m;
  ASSERT_TRUE(m.Start(rig.Options()));
  ASSERT_TRUE(DrawnWhileServed(m, door, [&] { return m.Screen().FindRow("QUESTION:") == 2; }))
      << m.Output();
  EXPECT_NE(m.Screen().Row(0).find("Ctrl-] detaches"), std::string::npos);
  // Who is on comes next; a long directory is cut at the edge.
  EXPECT_NE(m.Screen().Row(0).find("Watching Jane Caller on node 3 in /"), std::string::npos)
      << m.Screen().Row(0);
  // A key the sysop types goes to the door and takes the notice away.
  m.Type("x");
  ASSERT_TRUE(DrawnWhileServed(m, door, [&] { return door.keys == "x"; }));
  EXPECT_GT(door.sequences, 0) << "the terminal's own key sequences were not told";
  ASSERT_TRUE(DrawnWhileServed(m, door, [&] { return m.Screen().Row(0).empty(); }));
  EXPECT_EQ(m.Screen().ColourOf("QUESTION:").foreground % 8, 3);  // yellow
  EXPECT_FALSE(m.Screen().ColourOf("QUESTION:").blink);
  EXPECT_EQ(m.Screen().ColourOf("blinking").foreground % 8, 1);  // red
  EXPECT_TRUE(m.Screen().ColourOf("blinking").blink);
  EXPECT_EQ(m.Screen().Row(24), "User: Jane");
  EXPECT_TRUE(DrawnWhileServed(m, door, [&] { return CursorAt(m, 12, 39); }));
  struct Place {
    int x, y;
  };
  for (Place p :
       {Place{80, 1}, Place{1, 25}, Place{80, 25}, Place{1, 1}, Place{80, 24}, Place{2, 2}}) {
    SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
    door.Send(screen.CursorOnly(p.x, p.y));
    EXPECT_TRUE(DrawnWhileServed(m, door, [&] { return CursorAt(m, p.y - 1, p.x - 1); }));
  }
  // A row that changes is drawn again, the cursor after it.
  screen.Put(1, 12, "<1> Pupil", 0x07);
  screen.cursorX = 10, screen.cursorY = 12;
  std::string row;
  monitor::AppendScreen(row, screen.cells.data(), 12, 1, 10, 12);
  door.Send(row);
  EXPECT_TRUE(DrawnWhileServed(m, door, [&] { return m.Screen().Row(11) == "<1> Pupil"; }));
  EXPECT_TRUE(DrawnWhileServed(m, door, [&] { return CursorAt(m, 11, 9); }));
  door.Send(std::string("B\0\0", 3));  // a beep
  EXPECT_TRUE(
      DrawnWhileServed(m, door, [&] { return m.Output().find('\a') != std::string::npos; }));
  m.Type("\x1d");
  EXPECT_EQ(EndServed(m, door), 0);
}

// On a terminal of 24 rows the status line keeps the last row and the
// cursor is followed onto it.
TEST(MonitorTool, ASmallerTerminalKeepsTheStatusRowAndTheCursor) {
  Rig rig;
  PlayedDoor door(rig.Socket(), rig.Visit());
  DoorScreen screen;
  screen.Put(1, 25, "User: Jane", 0x1F).Put(1, 24, "Enter Answer:", 0x0E);
  screen.cursorX = 14, screen.cursorY = 24;
  door.greeting = screen.Whole();
  MonitorProcess m;
  ASSERT_TRUE(m.Start(rig.Options({}, 24)));
  ASSERT_TRUE(DrawnWhileServed(m, door, [&] { return m.Screen().Row(23) == "User: Jane"; }))
      << m.Output();
  EXPECT_EQ(m.Screen().Row(22), "Enter Answer:");
  EXPECT_TRUE(DrawnWhileServed(m, door, [&] { return CursorAt(m, 22, 13); }));
  door.Send(screen.CursorOnly(80, 25));
  EXPECT_TRUE(DrawnWhileServed(m, door, [&] { return CursorAt(m, 23, 79); }));
  m.Type("\x1d");
  EXPECT_EQ(EndServed(m, door), 0);
}

#endif

// Ctrl-] detaches and never reaches the door; what was typed before it in
// the same burst does.
TEST(MonitorTool, TheDetachKeyNeverReachesTheDoor) {
  struct DetachCase {
    const char* typed;
    const char* sent;
  };
  for (const DetachCase& c : {DetachCase{"12\x1dq3", "12"}, DetachCase{"\x1dq", ""}}) {
    SCOPED_TRACE(c.sent);
    Rig rig;
    PlayedDoor door(rig.Socket(), rig.Visit());
    door.greeting = DoorScreen().Put(1, 1, "ready", 0x07).Whole();
    MonitorProcess m;
    ASSERT_TRUE(m.Start(rig.Options()));
    ASSERT_TRUE(TerminalTaken(m, door)) << m.Output();
    m.Type(c.typed);
    EXPECT_EQ(EndServed(m, door), 0);
    EXPECT_NE(m.Output().find("detached; the visit goes on"), std::string::npos) << m.Output();
    ASSERT_TRUE(DrawnWhileServed(m, door, [&] { return door.LastHungUp(); }));
    EXPECT_EQ(door.keys, c.sent);
  }
}

// How the monitor tells the sysop the door is done with it, and its code.
TEST(MonitorTool, SaysHowTheDoorEnded) {
  struct EndCase {
    const char* name;
    std::string sent;  // by the door once the monitor has drawn
    bool resize;       // the sysop's window resized first
    bool hangUp;
    int code;
    std::string said;
  };
  std::string end, refused, another;
  monitor::AppendEnd(end, 65535);
  monitor::AppendFrame(refused, monitor::Type::Refused, "too many monitors are watching this door");
  const char state = static_cast<char>(monitor::KeyboardState::Another);
  monitor::AppendFrame(another, monitor::Type::Keyboard, std::string_view(&state, 1));
  const EndCase cases[] = {
      {"the end", end, false, false, 0, "the door ended with exit code 65535"},
      {"refused", refused, false, false, 1,
       "the door refused: too many monitors are watching this door"},
      {"hung up", "", false, true, 1, "the door went away"},
      {"hung up after a resize", "", true, true, 1, "the door went away"},
      {"garbage", "GET / HTTP/1.0\r\n", false, false, 1,
       "the door sent something this program does not understand"},
      {"another holds the keyboard", another + end, false, false, 0,
       "the door ended with exit code 65535"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    PlayedDoor door(rig.Socket(), rig.Visit());
    door.greeting = DoorScreen().Put(1, 2, "shown", 0x07).Whole();
    MonitorProcess m;
    ASSERT_TRUE(m.Start(rig.Options()));
    ASSERT_TRUE(DrawnWhileServed(m, door, [&] { return door.sequences > 0; })) << m.Output();
    if (c.resize) {
      const std::size_t drawn = m.Output().size();
      m.Resize(30, 100);
      ASSERT_TRUE(DrawnWhileServed(m, door, [&] {
        return m.Output().find("\x1b[2J", drawn) != std::string::npos;
      })) << m.Output();
    }
    door.Send(c.sent);
    if (c.hangUp) door.HangUp();
    EXPECT_EQ(EndServed(m, door), c.code);
    EXPECT_NE(m.Output().find("thkestrv-monitor: " + c.said + "\r\n"), std::string::npos)
        << m.Output();
    if (!another.empty() && c.sent.starts_with(another)) {
      EXPECT_NE(
          m.Output().find("Another monitor has the keyboard: what you type here is not sent."),
          std::string::npos);
    }
  }
  // Refused before it has a screen, and a door that says nothing at all.
  for (bool says : {true, false}) {
    Rig rig;
    PlayedDoor door(rig.Socket(), rig.Visit());
    MonitorProcess m;
    ASSERT_TRUE(m.Start(rig.Options()));
    ASSERT_TRUE(DrawnWhileServed(m, door, [&] { return door.Admitted() == 1; }));
    if (says) door.Send(refused);
    EXPECT_EQ(EndServed(m, door), 1);
    EXPECT_NE(m.Output().find(says ? "the door refused: too many" : "the door did not answer"),
              std::string::npos)
        << m.Output();
  }
}

// The lines of --list that name one of dirs, in the order shown.
std::vector<std::string> ListedOf(const std::string& out, const std::vector<std::string>& dirs) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    for (const std::string& dir : dirs)
      if (line.find(dir) != std::string::npos) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Doors list themselves in the runtime directory: --list shows them by node
// and directory, clears the entries of doors that are gone, and a node
// directory or a process number finds a door whose socket lives there.
TEST(MonitorTool, ListsAndFindsDoorsThroughTheRuntimeDirectory) {
  ScratchDir home, nodeA, nodeB, nodeC, empty;
  const std::string runtime = home.File("thkestrv");
  std::filesystem::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  // Three live processes to stand for the doors, and one that is gone.
  std::vector<std::unique_ptr<ChildProcess>> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(sleepers.back()->Start({"sleep", "60"}, InheritedEnvironment({}), std::nullopt));
  }
  ChildProcess gone;
  ASSERT_TRUE(gone.Start({"true"}, InheritedEnvironment({}), std::nullopt));
  ASSERT_EQ(gone.Wait(Patience), 0);

  struct Listed {
    ScratchDir* dir;
    uint16_t node;
  };
  const Listed listed[] = {{&nodeA, 2}, {&nodeB, 1}, {&nodeC, 1}};
  std::vector<std::unique_ptr<PlayedDoor>> doors;
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < 3; ++i) {
    monitor::VisitInfo visit;
    visit.pid = static_cast<uint32_t>(sleepers[i]->Pid());
    visit.node = listed[i].node;
    visit.directory = std::filesystem::canonical(listed[i].dir->Path()).string();
    visit.caller = "Caller " + std::to_string(i);
    visit.startedAt = static_cast<int64_t>(time(nullptr)) - 61;
    dirs.push_back(visit.directory);
    const std::string socket = runtime + "/" + std::to_string(visit.pid) + ".mon";
    doors.push_back(std::make_unique<PlayedDoor>(socket, visit));
    doors.back()->greeting = DoorScreen().Put(1, 1, "door " + std::to_string(i), 0x07).Whole();
    ASSERT_EQ(symlink(socket.c_str(), (runtime + "/" + monitor::EntryName(visit.pid)).c_str()), 0);
  }
  const std::string goneEntry = runtime + "/" + monitor::EntryName(gone.Pid());
  ASSERT_EQ(symlink("/nowhere", goneEntry.c_str()), 0);
  // A live process whose socket does not answer (a door starting or ending)
  // is no door to list, nor one to warn of.
  const std::string silentEntry = runtime + "/" + monitor::EntryName(getpid());
  ASSERT_EQ(symlink((runtime + "/silent.mon").c_str(), silentEntry.c_str()), 0);
  std::vector<PlayedDoor*> all;
  for (auto& d : doors) all.push_back(d.get());
  auto serveAll = [&](MonitorProcess& m) { return EndServed(m, all); };
  MonitorProcess::Options options;
  options.env = {{"XDG_RUNTIME_DIR", home.Path()}};

  options.args = {"--list"};
  MonitorProcess list;
  ASSERT_TRUE(list.Start(options));
  EXPECT_EQ(serveAll(list), 0);
  const std::vector<std::string> lines = ListedOf(list.Output(), dirs);
  ASSERT_EQ(lines.size(), 3u) << list.Output();
  // Node 1 before node 2; within a node, by directory.
  const std::size_t b = dirs[1] < dirs[2] ? 1 : 2, c = 3 - b;
  EXPECT_NE(lines[0].find(dirs[b]), std::string::npos) << list.Output();
  EXPECT_NE(lines[1].find(dirs[c]), std::string::npos) << list.Output();
  EXPECT_NE(lines[2].find(dirs[0]), std::string::npos) << list.Output();
  EXPECT_EQ(lines[2].substr(0, 5), "2    ");
  EXPECT_NE(lines[2].find(" 1:0"), std::string::npos) << lines[2];  // on for a minute or so
  EXPECT_NE(lines[2].find("Caller 0"), std::string::npos);
  EXPECT_FALSE(std::filesystem::is_symlink(goneEntry));
  EXPECT_TRUE(std::filesystem::is_symlink(silentEntry));
  EXPECT_EQ(list.Output().find("left out"), std::string::npos) << list.Output();

  // The node directory holds no socket: the runtime directory's entry names it.
  options.args = {nodeA.Path()};
  MonitorProcess byDir;
  ASSERT_TRUE(byDir.Start(options));
  ASSERT_TRUE(DrawnWhileServed(byDir, all, [&] {
    return byDir.Output().find("door 0") != std::string::npos;
  })) << byDir.Output();
  byDir.Type("\x1d");
  EXPECT_EQ(serveAll(byDir), 0);

  options.args = {"--pid", std::to_string(sleepers[1]->Pid())};
  MonitorProcess byPid;
  ASSERT_TRUE(byPid.Start(options));
  ASSERT_TRUE(DrawnWhileServed(byPid, all, [&] {
    return byPid.Output().find("door 1") != std::string::npos;
  })) << byPid.Output();
  byPid.Type("\x1d");
  EXPECT_EQ(serveAll(byPid), 0);

  struct Missing {
    std::vector<std::string> args;
    std::string said;
  };
  const std::string emptyDir = std::filesystem::canonical(empty.Path()).string();
  for (const Missing& miss :
       {Missing{{empty.Path()},
                "no door is running in " + emptyDir +
                    " (no THKESTRV.MON there, "
                    "and none of this user's doors names it)"},
        Missing{{"--pid", std::to_string(gone.Pid())},
                "there is no process " + std::to_string(gone.Pid())},
        Missing{{"--pid", std::to_string(getpid())},
                "no door of process " + std::to_string(getpid()) + " among those --list shows"}}) {
    options.args = miss.args;
    MonitorProcess m;
    ASSERT_TRUE(m.Start(options));
    EXPECT_EQ(serveAll(m), 1);
    EXPECT_NE(m.Output().find(miss.said), std::string::npos) << m.Output();
  }
}

// What the sysop typed wrong is told with the usage and code 2; a monitor
// without a terminal on both sides says so.
TEST(MonitorTool, WrongUsageAndNoTerminalAreTold) {
  struct UsageCase {
    std::vector<std::string> args;
    std::string said;
  };
  const UsageCase cases[] = {
      {{"--pid"}, "--pid takes one process number"},
      {{"--pid", "12x"}, "--pid takes one process number"},
      {{"--pid", "1", "2"}, "--pid takes one process number"},
      {{"--pid="}, "--pid takes one process number"},
      {{"--list", "x"}, "--list takes no other argument"},
      {{"a", "b"}, "unknown argument \"b\""},
      {{"--bogus"}, "unknown argument \"--bogus\""},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.said);
    MonitorProcess m;
    ASSERT_TRUE(m.Start({c.args, {}}));
    EXPECT_EQ(m.Wait(Patience), 2);
    EXPECT_NE(m.Output().find("thkestrv-monitor: " + c.said), std::string::npos) << m.Output();
  }
  Rig rig;
  PlayedDoor door(rig.Socket(), rig.Visit());
  door.greeting = DoorScreen().Whole();
  ChildProcess m;
  ASSERT_TRUE(m.Start({MonitorBinary(), rig.node.Path()}, InheritedEnvironment({}),
                      ChildProcess::Terminal{}, [] {
                        const int null = open("/dev/null", O_RDONLY);
                        dup2(null, 0);
                      }));
  std::optional<int> code;
  for (auto end = SteadyClock::now() + Patience; !code && SteadyClock::now() < end;) {
    door.Serve(Millis(2));
    code = m.Wait(Millis(5));
  }
  EXPECT_EQ(code, 1);
  EXPECT_NE(m.TerminalOutput().find("standard input and output must be a terminal"),
            std::string::npos)
      << m.TerminalOutput();
}

// A socket listening at path, made by a process of uid as that user's door
// makes it; -1 when it cannot be.
int ListenAs(uid_t uid, const std::string& path) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
    int fd = PlayedDoor::Listen(path);
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    _exit(fd >= 0 && sendmsg(pair[1], &message, 0) == 1 ? 0 : 2);
  }
  close(pair[1]);
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  int fd = -1;
  if (recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&message) != nullptr)
    std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return fd;
}

// Under root, --list shows every user's doors too, each found only through
// a registry and a socket that are that user's.
TEST(MonitorTool, RootListsEveryUsersDoors) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list another user's doors";
  const uid_t other = 60000 + static_cast<uid_t>(getpid() % 5000);
  const std::string registry = common::monitor::RuntimeDirectory(nullptr, other);
  std::filesystem::remove_all(registry);
  ASSERT_EQ(mkdir(registry.c_str(), 0700), 0);
  ASSERT_EQ(chown(registry.c_str(), other, other), 0);
  ChildProcess sleeper;
  ASSERT_TRUE(sleeper.Start({"sleep", "60"}, InheritedEnvironment({}), std::nullopt));
  ScratchDir node, home;
  monitor::VisitInfo visit;
  visit.pid = static_cast<uint32_t>(sleeper.Pid());
  visit.node = 7;
  visit.directory = std::filesystem::canonical(node.Path()).string();
  visit.caller = "Other User";
  const std::string socket = registry + "/" + std::to_string(visit.pid) + ".mon";
  PlayedDoor door(socket, visit, ListenAs(other, socket));
  ASSERT_TRUE(door.Listening());
  const std::string entry = registry + "/" + monitor::EntryName(visit.pid);
  ASSERT_EQ(symlink(socket.c_str(), entry.c_str()), 0);
  ASSERT_EQ(lchown(entry.c_str(), other, other), 0);
  MonitorProcess list;
  ASSERT_TRUE(list.Start({{"--list"}, {{"XDG_RUNTIME_DIR", home.Path()}}}));
  EXPECT_EQ(EndServed(list, door), 0);
  EXPECT_EQ(ListedOf(list.Output(), {visit.directory}).size(), 1u) << list.Output();
  std::filesystem::remove_all(registry);
}

}  // namespace
}  // namespace e2e
