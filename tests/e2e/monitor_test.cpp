// The sysop's monitor on a running door: a headless door with its caller on a
// socket, thkestrv-monitor on a pseudo-terminal rendered by the terminal
// emulator library, and the door's monitor socket abused directly.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/monitor_protocol.h"
#include "e2e/monitor_rig.h"
#include "e2e/remote_rig.h"
#include "e2e/scripted_game.h"

namespace e2e {
namespace {

namespace monitor = common::monitor;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The door opens its monitor socket beside its start: it is there a moment
// after the door's first words, not necessarily before them.
bool ComesToExist(const std::string& path) {
  auto deadline = SteadyClock::now() + Patience;
  while (!Exists(path)) {
    if (SteadyClock::now() >= deadline) return false;
    usleep(2000);
  }
  return true;
}

// A remote visit whose monitors and registry live in the test's own runtime
// directory, at the answer prompt of its first question.
class WatchedVisit {
 public:
  explicit WatchedVisit(RemoteVisit::Setup setup = {}) {
    setup.env.emplace_back("XDG_RUNTIME_DIR", runtime_.Path());
    visit_ = std::make_unique<RemoteVisit>(setup);
  }
  bool StartAtFirstQuestion(std::string& failure, const char* ansi = "n") {
    return visit_->Start(failure) && visit_->Answer(AnsiQuestion, ansi) &&
           visit_->WaitFor(AnswerPrompt) && WaitForSocket();
  }
  // The socket and then its registry entry.
  bool WaitForSocket() {
    auto deadline = SteadyClock::now() + Patience;
    while (!Exists(Socket()) || !Exists(Entry())) {
      if (SteadyClock::now() >= deadline) return false;
      usleep(2000);
    }
    return true;
  }
  MonitorProcess::Options MonitorOptions(std::vector<std::string> args = {}) const {
    MonitorProcess::Options options;
    options.args = args.empty() ? std::vector<std::string>{visit_->Dir().Path()} : args;
    options.env = {{"XDG_RUNTIME_DIR", runtime_.Path()}};
    return options;
  }
  std::string Socket() const { return visit_->Dir().File(std::string(monitor::SocketName)); }
  std::string Runtime() const { return runtime_.Path() + "/thkestrv"; }
  std::string Entry() const {
    return Runtime() + "/" + monitor::EntryName(static_cast<uint32_t>(visit_->Door().Pid()));
  }
  RemoteVisit& Visit() { return *visit_; }

 private:
  ScratchDir runtime_;
  std::unique_ptr<RemoteVisit> visit_;
};

#if THKESTRV_HAVE_VTERM

struct SysopKeyCase {
  const char* name;
  const char* keys;  // as xterm sends them
  int code;
  const char* said;                     // to the caller after the key, or nullptr
  std::vector<const char*> shown = {};  // on the monitor after the key, in turn
};

class MonitorKeys : public ::testing::TestWithParam<SysopKeyCase> {};

// The monitor shows the question screen with the status line, and its
// function keys end the visit as the local console's would.
TEST_P(MonitorKeys, ShowTheScreenAndSteerTheDoor) {
  const SysopKeyCase& c = GetParam();
  WatchedVisit watched;
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure, "y")) << failure;
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start(watched.MonitorOptions()));
  EXPECT_TRUE(monitor.WaitForScreen("Ctrl-] detaches", Patience, 0));  // said once on attach
  ASSERT_TRUE(monitor.WaitForScreen("Enter Answer: [1,2,3,4,<Q>uit to TARNHOLT]?", Patience))
      << monitor.Output();
  EXPECT_TRUE(monitor.WaitForScreen("User: Jane Caller", Patience, 24));
  EXPECT_NE(monitor.Screen().Row(24).find("Security: 50"), std::string::npos);
  EXPECT_GE(monitor.Screen().FindRow("QUESTION:"), 0);
  EXPECT_EQ(monitor.Screen().ColourOf("Enter Answer:").foreground % 8, 3);  // yellow

  monitor.Type(c.keys);
  for (const char* text : c.shown) EXPECT_TRUE(monitor.WaitForScreen(text, Patience)) << text;
  EXPECT_EQ(watched.Visit().Finish(), c.code);
  if (c.said) {
    EXPECT_NE(watched.Visit().SinceMark().find(c.said), std::string::npos);
  }
  EXPECT_TRUE(watched.Visit().Caller().Ended());
  EXPECT_EQ(monitor.Wait(Patience), 0);
  EXPECT_NE(monitor.Output().find("the door ended with exit code " + std::to_string(c.code)),
            std::string::npos);
  EXPECT_FALSE(Exists(watched.Socket()));
  EXPECT_FALSE(Exists(watched.Entry()));
}

INSTANTIATE_TEST_SUITE_P(Keys, MonitorKeys,
                         ::testing::Values(SysopKeyCase{"ShiftF1ReturnsTheCaller", "\x1b[1;2P", 1,
                                                        "Your Sysop is returning you to TARNHOLT!"},
                                           // The seconds of the hang-up are not silent.
                                           SysopKeyCase{"ShiftF9HangsUp",
                                                        "\x1b[20;2~",
                                                        0,
                                                        nullptr,
                                                        {"Hanging up the caller's line...",
                                                         "The caller's line is hung up."}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Monitor, DetachingLeavesTheVisitRunning) {
  WatchedVisit watched;
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start(watched.MonitorOptions()));
  ASSERT_TRUE(monitor.WaitForScreen("Enter Answer:", Patience));
  monitor.Type("\x1d");
  EXPECT_EQ(monitor.Wait(Patience), 0);
  EXPECT_NE(monitor.Output().find("detached; the visit goes on"), std::string::npos);
  ASSERT_TRUE(watched.Visit().Caller().Send("q"));
  EXPECT_EQ(watched.Visit().Finish(), 0);
  EXPECT_NE(watched.Visit().SinceMark().find(ThankYou), std::string::npos);
  EXPECT_FALSE(Exists(watched.Socket()));
}

// A smaller terminal keeps the cursor's rows and the status line in view.
TEST(Monitor, ATerminalOf24RowsShowsRowsTwoToTwentyFive) {
  WatchedVisit watched;
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
  MonitorProcess monitor;
  MonitorProcess::Options options = watched.MonitorOptions();
  options.rows = 24;
  ASSERT_TRUE(monitor.Start(options));
  ASSERT_TRUE(monitor.WaitForScreen("User: Jane Caller", Patience, 23)) << monitor.Output();
  EXPECT_TRUE(monitor.WaitForScreen("Enter Answer:", Patience));
  monitor.Type("\x1d");
  EXPECT_EQ(monitor.Wait(Patience), 0);
}

// The first monitor to type holds the keyboard; the other is told, and its
// keys never reach the door.
TEST(Monitor, TheFirstToTypeHoldsTheKeyboard) {
  WatchedVisit watched;
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
  MonitorProcess first, second;
  ASSERT_TRUE(first.Start(watched.MonitorOptions()));
  ASSERT_TRUE(second.Start(watched.MonitorOptions()));
  ASSERT_TRUE(first.WaitForScreen("Enter Answer:", Patience));
  ASSERT_TRUE(second.WaitForScreen("Enter Answer:", Patience));
  first.Type("x");  // not an answer: it only takes the keyboard
  ASSERT_TRUE(second.WaitForScreen("Another monitor has the keyboard", Patience, 0));
  second.Type("\x1b[1;2P");  // Shift-F1, refused
  usleep(200000);
  first.Type("\x1b[20;2~");  // Shift-F9 from the holder
  EXPECT_EQ(watched.Visit().Finish(), 0);
  EXPECT_EQ(watched.Visit().SinceMark().find("Your Sysop is returning"), std::string::npos);
}

// The operator's keys while a caller plays, from the local keyboard and
// from a monitor, beside the caller's own: each answers one question, once.
TEST(Monitor, EveryKeyFromEveryKeyboardReachesTheDoorOnce) {
  RemoteVisit::Setup setup;
  setup.terminal = true;               // the door's own console on a terminal too
  setup.questions = SweepQuestions();  // 1 is right every time
  setup.env = {{"THKESTRV_CONSOLE", "terminal"}};
  WatchedVisit watched(setup);
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start(watched.MonitorOptions()));
  ASSERT_TRUE(monitor.WaitForScreen("Enter Answer:", Patience)) << monitor.Output();
  RemoteVisit& visit = watched.Visit();
  enum class From { Local, Monitor, Caller };
  const struct {
    From from;
    char key;
  } keys[] = {{From::Local, '1'}, {From::Monitor, '2'}, {From::Caller, '1'}, {From::Monitor, '1'},
              {From::Local, '2'}, {From::Caller, '2'},  {From::Local, '1'},  {From::Monitor, '1'}};
  int right = 0, wrong = 0, n = 0;
  for (const auto& k : keys) {
    const std::string key(1, k.key);
    visit.MarkNow();
    if (k.from == From::Local) visit.Door().Type(key);
    if (k.from == From::Monitor) monitor.Type(key);
    if (k.from == From::Caller) {
      ASSERT_TRUE(visit.Caller().Send(key));
    }
    (k.key == '1' ? right : wrong) += 1;
    const std::string score = "RIGHT: " + std::to_string(right) +
                              std::string(28 - (right > 9) - (wrong > 9), ' ') +
                              "WRONG: " + std::to_string(wrong) + "\r\n";
    // The monitor's screen is read all along, as a sysop's terminal does.
    auto watch = [&] { monitor.Pump(Millis(0)); };
    ASSERT_TRUE(visit.WaitFor(score, watch))
        << "key " << n << " (" << key << ") was not judged once:\n"
        << visit.SinceMark();
    ASSERT_TRUE(visit.WaitFor(AnswerPrompt, watch));
    // A copy of the key would have answered the next question by now.
    for (int i = 0; i < 30; ++i) {
      watch();
      usleep(10000);
    }
    ++n;
  }
  ASSERT_TRUE(visit.Caller().Send("q"));
  EXPECT_EQ(visit.Finish(), 0);
}

// Two doors in one node directory (a guest door's callers): the second
// serves its console from the runtime directory, and --pid reaches it.
TEST(Monitor, PidReachesTheSecondDoorOfANodeDirectory) {
  WatchedVisit watched;
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
  int doorEnd = -1, callerEnd = -1;
  ASSERT_TRUE(SocketPair(doorEnd, callerEnd));
  CallerLine caller(callerEnd);
  DoorProcess second;
  DoorProcess::Options options;
  options.dir = watched.Visit().Dir().Path();
  options.env = watched.MonitorOptions().env;
  options.env.emplace_back("THKESTRV_COM1", "fd:" + std::to_string(PassedFd));
  options.passFd = doorEnd;
  ASSERT_TRUE(second.Start(options));
  close(doorEnd);
  ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience));
  // Its registry entry comes a moment after its first words.
  ASSERT_TRUE(ComesToExist(watched.Runtime() + "/" +
                           monitor::EntryName(static_cast<uint32_t>(second.Pid()))));

  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start(watched.MonitorOptions({"--pid", std::to_string(second.Pid())})));
  ASSERT_TRUE(monitor.WaitForScreen("Do you want ANSI/GRAPHICS?", Patience)) << monitor.Output();
  monitor.Type("\x1b[1;2P");  // Shift-F1
  EXPECT_EQ(second.Wait(Patience), 1);
  EXPECT_EQ(monitor.Wait(Patience), 0);
  EXPECT_FALSE(watched.Visit().Door().Wait(Millis(0)).has_value()) << "the first door plays on";
  ASSERT_TRUE(watched.Visit().Caller().Send("q"));
  EXPECT_EQ(watched.Visit().Finish(), 0);
}

#endif

// The door keeps nothing behind on any way out; a socket a killed door left
// is cleared by the next door on the node.
TEST(Monitor, TheSocketGoesOnEveryWayOut) {
  struct Case {
    const char* name;
    void (*end)(WatchedVisit&);
  };
  const Case cases[] = {
      {"quit", [](WatchedVisit& w) { (void)w.Visit().Caller().Send("q"); }},
      {"carrier lost", [](WatchedVisit& w) { w.Visit().Caller().Close(); }},
      {"SIGTERM", [](WatchedVisit& w) { kill(w.Visit().Door().Pid(), SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedVisit watched;
    std::string failure;
    ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
    EXPECT_TRUE(Exists(watched.Entry()));
    c.end(watched);
    EXPECT_EQ(watched.Visit().Door().Wait(Patience), 0);
    EXPECT_FALSE(Exists(watched.Socket()));
    EXPECT_FALSE(Exists(watched.Entry()));
  }
}

TEST(Monitor, ASocketLeftBySigkillIsClearedByTheNextDoor) {
  ScratchDir runtime;
  RemoteVisit::Setup setup;
  setup.env = {{"XDG_RUNTIME_DIR", runtime.Path()}};
  RemoteVisit killed(setup);
  std::string failure;
  ASSERT_TRUE(killed.Start(failure)) << failure;
  ASSERT_TRUE(killed.WaitFor(AnsiQuestion));
  const std::string socket = killed.Dir().File(std::string(monitor::SocketName));
  ASSERT_TRUE(ComesToExist(socket));
  killed.Door().Kill();
  ASSERT_TRUE(Exists(socket));  // SIGKILL leaves it

  // The next door on that node: same directory, a new caller.
  int doorEnd = -1, callerEnd = -1;
  ASSERT_TRUE(SocketPair(doorEnd, callerEnd));
  CallerLine caller(callerEnd);
  DoorProcess next;
  DoorProcess::Options options;
  options.dir = killed.Dir().Path();
  options.env = {{"XDG_RUNTIME_DIR", runtime.Path()},
                 {"THKESTRV_COM1", "fd:" + std::to_string(PassedFd)}};
  options.passFd = doorEnd;
  ASSERT_TRUE(next.Start(options));
  close(doorEnd);
  ASSERT_TRUE(caller.WaitFor(AnsiQuestion, Patience));
  int fd = -1;
  for (auto deadline = SteadyClock::now() + Patience;
       (fd = ConnectMonitorSocket(socket)) < 0 && SteadyClock::now() < deadline;)
    usleep(2000);
  EXPECT_GE(fd, 0);  // the new door's own socket, serving
  if (fd >= 0) close(fd);
  EXPECT_EQ(killed.Dir().Read("door.err").find("monitor"), std::string::npos);
  caller.Close();
  EXPECT_EQ(next.Wait(Patience), 0);
  EXPECT_FALSE(Exists(socket));
}

// Only the door's own user and root: the socket's mode keeps others out,
// and the credentials check refuses one that gets past it.
TEST(Monitor, AnotherUsersMonitorIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  WatchedVisit watched;
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
  struct stat st {};
  ASSERT_EQ(stat(watched.Socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto asNobody = [&](bool widen) {
    if (widen) {
      chmod(watched.Visit().Dir().Path().c_str(), 0711);
      chmod(watched.Socket().c_str(), 0666);
    }
    pid_t child = fork();
    if (child == 0) {
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
      const int fd = ConnectMonitorSocket(watched.Socket());
      if (fd < 0) _exit(errno == EACCES ? 20 : 21);
      monitor::FrameReader reader("HVSBKXE");
      char buffer[1024];
      ssize_t n = read(fd, buffer, sizeof buffer);
      monitor::Type type{};
      std::string_view payload;
      if (n > 0 && reader.Feed(buffer, static_cast<std::size_t>(n)) && reader.Next(type, payload) &&
          type == monitor::Type::Refused)
        _exit(30);
      _exit(31);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(asNobody(false), 20);  // the mode
  EXPECT_EQ(asNobody(true), 30);   // the credentials
  ASSERT_TRUE(watched.Visit().Caller().Send("q"));
  EXPECT_EQ(watched.Visit().Finish(), 0);
}

// Garbage, connections that never read, hundreds of connects: the door
// serves its caller all along, and a real monitor after them.
TEST(Monitor, AbuseOfTheSocketCostsTheVisitNothing) {
  WatchedVisit watched;
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
  for (int i = 0; i < 300; ++i) {
    const int fd = ConnectMonitorSocket(watched.Socket());
    ASSERT_GE(fd, 0) << i;
    close(fd);
  }
  const int garbage = ConnectMonitorSocket(watched.Socket());
  ASSERT_GE(garbage, 0);
  (void)!write(garbage, "GET / HTTP/1.0\r\n\r\n", 18);
  // A monitor that never reads, with a small receive buffer.
  const int stalled = ConnectMonitorSocket(watched.Socket());
  ASSERT_GE(stalled, 0);
  int small = 4096;
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The caller plays on: every answer is answered while the stalled monitor
  // falls behind.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(watched.Visit().Answer(AnswerPrompt, "1")) << i;
    ASSERT_TRUE(watched.Visit().WaitFor(AnswerPrompt)) << i;
  }
  // Once it reads again it gets the whole screen, as it is now.
  monitor::FrameReader reader("HVSBKXE");
  monitor::ScreenUpdate last;
  bool whole = false;
  auto deadline = SteadyClock::now() + Patience;
  std::string lastRows;
  while (!whole && SteadyClock::now() < deadline) {
    pollfd p{stalled, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(stalled, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(reader.Feed(buffer, static_cast<std::size_t>(n)));
    monitor::Type type;
    std::string_view payload;
    while (reader.Next(type, payload)) {
      if (type == monitor::Type::Screen && monitor::DecodeScreen(payload, last) &&
          last.count == monitor::Rows) {
        whole = true;
        lastRows.assign(reinterpret_cast<const char*>(last.rows),
                        monitor::Rows * monitor::RowBytes);
      }
    }
  }
  EXPECT_TRUE(whole);
  std::string text;
  for (std::size_t i = 0; i < lastRows.size(); i += 2) text.push_back(lastRows[i]);
  EXPECT_NE(text.find("RIGHT:"), std::string::npos);
  close(stalled);
  close(garbage);
#if THKESTRV_HAVE_VTERM
  MonitorProcess monitor;
  ASSERT_TRUE(monitor.Start(watched.MonitorOptions()));
  EXPECT_TRUE(monitor.WaitForScreen("Enter Answer:", Patience));
  monitor.Type("\x1d");
  EXPECT_EQ(monitor.Wait(Patience), 0);
#endif
  ASSERT_TRUE(watched.Visit().Answer(AnswerPrompt, "q"));
  EXPECT_EQ(watched.Visit().Finish(), 0);
}

TEST(Monitor, ListNamesTheRunningDoors) {
  RemoteVisit::Setup setup;
  setup.drop.Set(2, "Lister \x1b[31mRed");
  WatchedVisit watched(setup);
  std::string failure;
  ASSERT_TRUE(watched.StartAtFirstQuestion(failure)) << failure;
  MonitorProcess list;
  ASSERT_TRUE(list.Start(watched.MonitorOptions({"--list"})));
  EXPECT_EQ(list.Wait(Patience), 0);
  const std::string out = list.Output();
  EXPECT_NE(out.find(watched.Visit().Dir().Path()), std::string::npos) << out;
  EXPECT_NE(out.find("Lister ?[31mRed"), std::string::npos) << out;
  EXPECT_NE(out.find(" 0:0"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  ASSERT_TRUE(watched.Visit().Caller().Send("q"));
  EXPECT_EQ(watched.Visit().Finish(), 0);
}

// A door a service started has no XDG_RUNTIME_DIR and lists itself in
// /tmp/thkestrv-UID; the sysop's shell has one, and --list still finds it.
TEST(Monitor, ListFindsDoorsStartedWithoutARuntimeDirectory) {
  RemoteVisit::Setup setup;
  setup.drop.Set(2, "Service Started");
  setup.env = {{"XDG_RUNTIME_DIR", ""}};
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
  ScratchDir shell;
  MonitorProcess list;
  MonitorProcess::Options options;
  options.args = {"--list"};
  options.env = {{"XDG_RUNTIME_DIR", shell.Path()}};
  ASSERT_TRUE(list.Start(options));
  EXPECT_EQ(list.Wait(Patience), 0);
  EXPECT_NE(list.Output().find("Service Started"), std::string::npos) << list.Output();
  ASSERT_TRUE(visit.Caller().Send("q"));
  EXPECT_EQ(visit.Finish(), 0);
}

}  // namespace
}  // namespace e2e
