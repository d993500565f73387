// The door's side of the monitor, as monitors see it on its socket: who is
// admitted, what each is sent as the screen and cursor change, whose keys
// reach the door, and what the runtime directory holds for --list.

#include "pc/screen/monitor_front_end.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/monitor_protocol.h"
#include "files/temp_dir.h"
#include "host/event_loop.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/screen/crt.h"
#include "pc/screen/scan_codes.h"

namespace pc {
namespace {

namespace monitor = common::monitor;
using monitor::KeyboardState;
using SteadyClock = std::chrono::steady_clock;
constexpr auto Patience = std::chrono::seconds(10);

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A monitor at the protocol's level: everything the door sends, kept as the
// state it describes.
class Watcher {
 public:
  explicit Watcher(const std::string& socket, int receiveBuffer = 0) : fd_(ConnectTo(socket)) {
    if (fd_ >= 0 && receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    cells.fill(0);
  }
  ~Watcher() { Close(); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool SendFrame(monitor::Type type, std::string_view payload) {
    std::string frame;
    monitor::AppendFrame(frame, type, payload);
    return SendRaw(frame);
  }
  bool Type(std::string_view keys) { return SendFrame(monitor::Type::Keys, keys); }
  bool SendRaw(std::string_view bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Reads what comes until pred holds, the door hangs up, or Patience passes.
  bool Until(const std::function<bool()>& pred) {
    const auto deadline = SteadyClock::now() + Patience;
    while (!pred()) {
      if (hungUp || SteadyClock::now() >= deadline) return false;
      Read(50);
    }
    return true;
  }
  void Read(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      hungUp = true;
      return;
    }
    ASSERT_TRUE(reader_.Feed(buffer, static_cast<std::size_t>(n)));
    monitor::Type type;
    std::string_view payload;
    while (reader_.Next(type, payload)) Take(type, payload);
  }

  std::string Row(int y) const {
    std::string text;
    for (int x = 0; x < monitor::Columns; ++x)
      text.push_back(static_cast<char>(cells[Cell(x + 1, y)]));
    return text;
  }
  uint8_t AttrAt(int x, int y) const { return cells[Cell(x, y) + 1]; }
  bool Shows(std::string_view text) const {
    for (int y = 1; y <= monitor::Rows; ++y)
      if (Row(y).find(text) != std::string::npos) return true;
    return false;
  }

  std::optional<uint32_t> helloPid;
  monitor::VisitInfo visit;
  int visits = 0, screens = 0, wholeScreens = 0, badScreens = 0, beeps = 0;
  std::optional<KeyboardState> keyboard;
  std::optional<int> end;
  std::string refused;
  bool hungUp = false;
  std::array<uint8_t, monitor::Rows * monitor::RowBytes> cells{};
  int cursorX = 0, cursorY = 0;
  int lastFirst = 0, lastCount = 0;  // the rows of the last screen frame

 private:
  static std::size_t Cell(int x, int y) {
    return static_cast<std::size_t>(y - 1) * monitor::RowBytes +
           static_cast<std::size_t>(x - 1) * 2;
  }
  void Take(monitor::Type type, std::string_view payload) {
    switch (type) {
      case monitor::Type::Hello:
        ASSERT_EQ(payload.size(), 5u);
        EXPECT_EQ(static_cast<uint8_t>(payload[0]), monitor::Version);
        helloPid = static_cast<uint32_t>(
            static_cast<uint8_t>(payload[1]) | static_cast<uint8_t>(payload[2]) << 8 |
            static_cast<uint8_t>(payload[3]) << 16 |
            static_cast<uint32_t>(static_cast<uint8_t>(payload[4])) << 24);
        return;
      case monitor::Type::Visit:
        EXPECT_TRUE(monitor::DecodeVisit(payload, visit));
        ++visits;
        return;
      case monitor::Type::Screen: {
        monitor::ScreenUpdate update;
        if (!monitor::DecodeScreen(payload, update)) {
          ++badScreens;
          return;
        }
        std::memcpy(cells.data() + static_cast<std::size_t>(update.first - 1) * monitor::RowBytes,
                    update.rows, static_cast<std::size_t>(update.count) * monitor::RowBytes);
        cursorX = update.cursorX;
        cursorY = update.cursorY;
        lastFirst = update.first;
        lastCount = update.count;
        ++screens;
        if (update.count == monitor::Rows) ++wholeScreens;
        return;
      }
      case monitor::Type::Beep:
        ++beeps;
        return;
      case monitor::Type::Keyboard:
        ASSERT_EQ(payload.size(), 1u);
        keyboard = static_cast<KeyboardState>(payload[0]);
        return;
      case monitor::Type::End:
        ASSERT_EQ(payload.size(), 2u);
        end = static_cast<uint8_t>(payload[0]) | static_cast<uint8_t>(payload[1]) << 8;
        return;
      case monitor::Type::Refused:
        refused = std::string(payload);
        return;
      default:
        ADD_FAILURE() << "a frame of the monitor's side from the door";
    }
  }

  int fd_;
  monitor::FrameReader reader_{"HVSBKXE"};
};

class MonitorFrontEndTest : public ::testing::Test {
 protected:
  MonitorFrontEndTest() {
    std::filesystem::create_directories(Runtime());
    chmod(Runtime().c_str(), 0700);
    std::string why;
    EXPECT_TRUE(loop_.Start(why)) << why;
  }
  ~MonitorFrontEndTest() override { StopDoor(); }

  std::string Node() const { return node_.path(); }
  std::string Runtime() const { return home_ / "thkestrv"; }
  std::string Entry() const {
    return Runtime() + "/" + monitor::EntryName(static_cast<uint32_t>(getpid()));
  }

  // The door's console served on its socket, once the loop has opened it;
  // false when it could not be. attach: on the door's screen as well.
  bool Serve(std::string nodeDirectory = {}, bool attach = true) {
    notice_.clear();
    front_ = std::make_unique<MonitorFrontEnd>(loop_);
    front_->Serve({nodeDirectory.empty() ? Node() : nodeDirectory, Runtime()},
                  [this](std::string_view notice) { notice_ = notice; });
    loop_.Call([] {});  // after the socket's opening, which went first
    if (front_->SocketPath().empty()) return false;
    if (attach) crt_.AttachFrontEnd(front_.get());
    return true;
  }
  void StopDoor() {
    if (!front_) return;
    crt_.AttachFrontEnd(nullptr);
    front_->Stop();
    front_.reset();
  }
  // What the door does, then the door turning to wait, as after every screen.
  void Door(const std::function<void(Crt&)>& act) {
    act(crt_);
    crt_.Delay(1);
  }
  // The next key the door reads, waited for; 0 and false when none comes.
  bool KeyArrives(uint8_t& key) {
    const auto deadline = SteadyClock::now() + Patience;
    while (!crt_.KeyPressed()) {
      if (SteadyClock::now() >= deadline) return false;
      crt_.Delay(1);
    }
    key = crt_.ReadKey();
    return true;
  }
  // An attached monitor that has its first whole screen.
  std::unique_ptr<Watcher> Attach(int receiveBuffer = 0) {
    auto w = std::make_unique<Watcher>(front_->SocketPath(), receiveBuffer);
    EXPECT_TRUE(w->Connected());
    EXPECT_TRUE(w->Until([&] { return w->wholeScreens > 0 || !w->refused.empty(); }));
    return w;
  }

  testing_files::TempDir node_, home_;
  host::EventLoop loop_;
  SystemClock clock_;
  Activity activity_{clock_};
  Crt crt_{clock_, activity_};
  std::unique_ptr<MonitorFrontEnd> front_;
  std::string notice_;
};

TEST_F(MonitorFrontEndTest, AMonitorIsToldWhoIsOnAndGetsTheWholeScreen) {
  Door([](Crt& crt) {
    crt.GotoXY(10, 4);
    crt.Write("Enter Answer:");
  });
  ASSERT_TRUE(Serve()) << notice_;
  EXPECT_EQ(notice_, "");
  EXPECT_EQ(front_->SocketPath(), Node() + "/" + std::string(monitor::SocketName));
  auto w = Attach();
  EXPECT_EQ(w->helloPid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(w->visits, 1);
  EXPECT_EQ(w->visit.directory, Node());
  EXPECT_EQ(w->visit.line, "local");
  EXPECT_EQ(w->keyboard, KeyboardState::Free);
  EXPECT_EQ(w->Row(4).substr(9, 13), "Enter Answer:");
  EXPECT_EQ(w->cursorX, 23);
  EXPECT_EQ(w->cursorY, 4);

  VisitSummary summary;
  summary.node = 7;
  summary.caller = "Jane Caller";
  summary.line = "fd:3";
  summary.startedAt = 1'800'000'000;
  front_->VisitChanged(summary);
  ASSERT_TRUE(w->Until([&] { return w->visits == 2; }));
  EXPECT_EQ(w->visit.node, 7);
  EXPECT_EQ(w->visit.caller, "Jane Caller");
  EXPECT_EQ(w->visit.line, "fd:3");
  EXPECT_EQ(w->visit.startedAt, 1'800'000'000);
  EXPECT_EQ(w->visit.pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(w->badScreens, 0);
}

// A monitor that comes before the door's screen is there is greeted, and
// gets the screen once it is.
TEST_F(MonitorFrontEndTest, AMonitorBeforeTheScreenGetsItWhenItComes) {
  ASSERT_TRUE(Serve({}, false)) << notice_;
  Watcher w(front_->SocketPath());
  ASSERT_TRUE(w.Until([&] { return w.keyboard.has_value(); }));
  EXPECT_EQ(w.screens, 0);
  crt_.Write("late screen");
  crt_.AttachFrontEnd(front_.get());
  crt_.Delay(1);
  EXPECT_TRUE(w.Until([&] { return w.Shows("late screen"); }));
}

// Every change reaches the monitor: text and attributes (blink too), and the
// cursor alone, to every corner and the last column and row.
TEST_F(MonitorFrontEndTest, TheScreenAndTheCursorAreFollowedEverywhere) {
  ASSERT_TRUE(Serve()) << notice_;
  auto w = Attach();
  // Only the rows that changed go out.
  Door([](Crt& crt) {
    crt.GotoXY(1, 20);
    crt.Write("one row");
  });
  ASSERT_TRUE(w->Until([&] { return w->Row(20).starts_with("one row"); }));
  EXPECT_EQ(w->lastFirst, 20);
  EXPECT_EQ(w->lastCount, 1);
  Door([](Crt& crt) {
    crt.SetTextAttr(0x8E);  // yellow on black, blinking
    crt.GotoXY(1, 12);
    crt.Write("blink");
  });
  ASSERT_TRUE(w->Until([&] { return w->Row(12).starts_with("blink"); }));
  EXPECT_EQ(w->AttrAt(1, 12), 0x8E);
  struct Place {
    int x, y;
  };
  for (Place p :
       {Place{80, 1}, Place{1, 25}, Place{80, 25}, Place{1, 1}, Place{40, 13}, Place{79, 24}}) {
    SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
    Door([&](Crt& crt) { crt.GotoXY(p.x, p.y); });
    EXPECT_TRUE(w->Until([&] { return w->cursorX == p.x && w->cursorY == p.y; }));
  }
  // The last column wraps, the last cell of the screen scrolls it: the
  // monitor follows both, the cursor with them.
  Door([](Crt& crt) {
    crt.GotoXY(80, 3);
    crt.Write("Z");
  });
  ASSERT_TRUE(w->Until([&] { return w->Row(3)[79] == 'Z'; }));
  EXPECT_TRUE(w->Until([&] { return w->cursorX == 1 && w->cursorY == 4; }));
  Door([](Crt& crt) {
    crt.SetTextAttr(0x1F);
    crt.GotoXY(71, 25);
    crt.Write("last colmn");
  });
  ASSERT_TRUE(w->Until([&] { return w->Row(24).substr(70) == "last colmn"; }));
  EXPECT_EQ(w->AttrAt(80, 24), 0x1F);
  EXPECT_EQ(w->Row(25), std::string(80, ' '));
  EXPECT_TRUE(w->Until([&] { return w->cursorX == 1 && w->cursorY == 25; }));
  Door([](Crt& crt) {
    crt.GotoXY(1, 2);
    crt.Write("after");
  });
  EXPECT_TRUE(w->Until([&] { return w->Row(2).starts_with("after"); }));
  EXPECT_EQ(w->cursorX, 6);
  EXPECT_EQ(w->cursorY, 2);
  EXPECT_EQ(w->badScreens, 0);
  Door([](Crt& crt) { crt.DisplayOutput(7); });
  EXPECT_TRUE(w->Until([&] { return w->beeps == 1; }));
}

// The first to type holds the keyboard; the others watch and their keys go
// nowhere. When the holder detaches the keyboard is free again, and the next
// to type takes it.
TEST_F(MonitorFrontEndTest, KeyboardOwnershipPassesWhenTheHolderDetaches) {
  ASSERT_TRUE(Serve()) << notice_;
  auto first = Attach();
  auto second = Attach();
  EXPECT_EQ(second->keyboard, KeyboardState::Free);
  ASSERT_TRUE(first->Type("a"));
  uint8_t key = 0;
  ASSERT_TRUE(KeyArrives(key));
  EXPECT_EQ(key, 'a');
  EXPECT_TRUE(first->Until([&] { return first->keyboard == KeyboardState::Yours; }));
  EXPECT_TRUE(second->Until([&] { return second->keyboard == KeyboardState::Another; }));
  // A third that comes now is told at once.
  auto third = Attach();
  EXPECT_EQ(third->keyboard, KeyboardState::Another);

  ASSERT_TRUE(second->Type("x"));
  ASSERT_TRUE(third->Type("\x1b[1;2P"));  // Shift-F1
  ASSERT_TRUE(first->Type("b"));
  ASSERT_TRUE(KeyArrives(key));
  EXPECT_EQ(key, 'b');
  Door([](Crt& crt) { crt.Write("."); });  // one more round for anything late
  EXPECT_TRUE(second->Until([&] { return second->Shows("."); }));
  EXPECT_FALSE(crt_.KeyPressed());

  first->Close();
  EXPECT_TRUE(second->Until([&] { return second->keyboard == KeyboardState::Free; }));
  EXPECT_TRUE(third->Until([&] { return third->keyboard == KeyboardState::Free; }));
  ASSERT_TRUE(third->Type("\x1b[1;2P"));
  ASSERT_TRUE(KeyArrives(key));
  EXPECT_EQ(key, 0);
  ASSERT_TRUE(KeyArrives(key));
  EXPECT_EQ(key, scan::ShiftF1);
  EXPECT_TRUE(third->Until([&] { return third->keyboard == KeyboardState::Yours; }));
  EXPECT_TRUE(second->Until([&] { return second->keyboard == KeyboardState::Another; }));
}

// A key sequence the monitor's terminal sends in a way of its own is taken
// as that key; one for a name no terminal has, or without its bytes, is not.
TEST_F(MonitorFrontEndTest, AMonitorsOwnKeySequencesAreLearned) {
  ASSERT_TRUE(Serve()) << notice_;
  auto w = Attach();
  ASSERT_TRUE(w->SendFrame(monitor::Type::KeySequence, std::string("kf13\0\x1b[99~", 10)));
  ASSERT_TRUE(w->SendFrame(monitor::Type::KeySequence, std::string("nonsense\0\x1bQ", 11)));
  ASSERT_TRUE(w->SendFrame(monitor::Type::KeySequence, "kf14"));
  ASSERT_TRUE(w->Type("\x1b[99~"));
  uint8_t key = 0;
  ASSERT_TRUE(KeyArrives(key));
  EXPECT_EQ(key, 0);
  ASSERT_TRUE(KeyArrives(key));
  EXPECT_EQ(key, scan::ShiftF1);  // kf13 is Shift-F1 in terminfo's numbering
}

// Sixteen monitors watch at once; the seventeenth is refused, unless one of
// the sixteen has stopped reading, which then gives way. Sixteen still
// waiting for the screen of a door that is starting have not stopped.
TEST_F(MonitorFrontEndTest, SixteenWatchAndTheSeventeenthIsRefused) {
  {
    SCOPED_TRACE("before the screen");
    ASSERT_TRUE(Serve({}, false)) << notice_;
    std::vector<std::unique_ptr<Watcher>> waiting;
    for (std::size_t i = 0; i < MonitorFrontEnd::MaxMonitors; ++i) {
      waiting.push_back(std::make_unique<Watcher>(front_->SocketPath()));
      Watcher& w = *waiting.back();
      ASSERT_TRUE(w.Until([&] { return w.keyboard.has_value() || w.hungUp; })) << i;
      ASSERT_EQ(w.refused, "") << i;
    }
    Watcher extra(front_->SocketPath());
    EXPECT_TRUE(extra.Until([&] { return extra.hungUp; }));
    EXPECT_EQ(extra.refused, "too many monitors are watching this door");
    StopDoor();
  }
  ASSERT_TRUE(Serve()) << notice_;
  std::vector<std::unique_ptr<Watcher>> watchers;
  for (std::size_t i = 0; i < MonitorFrontEnd::MaxMonitors; ++i) {
    watchers.push_back(Attach());
    ASSERT_EQ(watchers.back()->refused, "") << i;
  }
  auto extra = std::make_unique<Watcher>(front_->SocketPath());
  EXPECT_TRUE(extra->Until([&] { return extra->hungUp; }));
  EXPECT_EQ(extra->refused, "too many monitors are watching this door");
  EXPECT_FALSE(extra->helloPid.has_value());

  // One that leaves makes room.
  watchers.back()->Close();
  Door([](Crt& crt) { crt.Write("-"); });
  ASSERT_TRUE(watchers[0]->Until([&] { return watchers[0]->Shows("-"); }));
  watchers.back() = Attach();
  EXPECT_EQ(watchers.back()->refused, "");
  EXPECT_TRUE(watchers.back()->helloPid.has_value());
}

TEST_F(MonitorFrontEndTest, AMonitorThatStopsReadingGivesWayAndNeverSlowsTheDoor) {
  ASSERT_TRUE(Serve()) << notice_;
  auto stalled = Attach(4096);
  std::vector<std::unique_ptr<Watcher>> watchers;
  for (std::size_t i = 1; i < MonitorFrontEnd::MaxMonitors; ++i) watchers.push_back(Attach());
  // Whole screens of change, far more than the stalled one's queue and
  // socket hold; the monitors that read see every one.
  for (int round = 0; round < 150; ++round) {
    const std::string row =
        std::string(79, static_cast<char>('A' + round % 26)) + std::to_string(round % 10);
    Door([&](Crt& crt) {
      for (int y = 1; y <= 24; ++y) {
        crt.GotoXY(1, y);
        crt.Write(row);
      }
    });
    for (auto& w : watchers) ASSERT_TRUE(w->Until([&] { return w->Row(24) == row; })) << round;
  }
  auto late = std::make_unique<Watcher>(front_->SocketPath());
  ASSERT_TRUE(late->Until([&] { return late->wholeScreens > 0 || late->hungUp; }));
  EXPECT_EQ(late->refused, "");
  // The stalled one, reading at last, finds itself let go.
  EXPECT_TRUE(stalled->Until([&] { return stalled->hungUp; }));
  EXPECT_EQ(stalled->refused, "");
}

// A monitor that falls behind (a slow link) while there is room for it is
// kept: it skips screens and, reading again, catches up with the whole one.
TEST_F(MonitorFrontEndTest, AMonitorThatFallsBehindCatchesUp) {
  ASSERT_TRUE(Serve()) << notice_;
  auto slow = Attach(4096);
  auto pace = Attach();
  std::string row;
  for (int round = 0; round < 150; ++round) {
    row = std::string(79, static_cast<char>('A' + round % 26)) + std::to_string(round % 10);
    Door([&](Crt& crt) {
      for (int y = 1; y <= 24; ++y) {
        crt.GotoXY(1, y);
        crt.Write(row);
      }
    });
    ASSERT_TRUE(pace->Until([&] { return pace->Row(24) == row; })) << round;
  }
  EXPECT_TRUE(slow->Until([&] { return slow->Row(24) == row; }));
  EXPECT_FALSE(slow->hungUp);
  EXPECT_EQ(slow->badScreens, 0);
}

// Anything but the protocol is no monitor of ours: dropped, and the others
// served as before.
TEST_F(MonitorFrontEndTest, APeerSpeakingSomethingElseIsDropped) {
  ASSERT_TRUE(Serve()) << notice_;
  auto good = Attach();
  auto bad = Attach();
  ASSERT_TRUE(bad->SendRaw("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(bad->Until([&] { return bad->hungUp; }));
  auto tooLong = Attach();
  ASSERT_TRUE(tooLong->SendRaw(std::string("k\x01\x20", 3)));  // 8193 bytes promised
  EXPECT_TRUE(tooLong->Until([&] { return tooLong->hungUp; }));
  // At the limit a frame is taken (a sequence too long to learn, then a key).
  std::string longest("kf13\0\x1b", 6);
  longest.resize(monitor::MaxPayload, 'x');
  ASSERT_TRUE(good->SendFrame(monitor::Type::KeySequence, longest));
  ASSERT_TRUE(good->Type("q"));
  uint8_t key = 0;
  ASSERT_TRUE(KeyArrives(key));
  EXPECT_EQ(key, 'q');
  Door([](Crt& crt) { crt.Write("still here"); });
  EXPECT_TRUE(good->Until([&] { return good->Shows("still here"); }));
}

// At the door's end every monitor gets the last screen and the exit code,
// and the socket and the registry entry go.
TEST_F(MonitorFrontEndTest, TheEndIsToldAndNothingIsLeftBehind) {
  ASSERT_TRUE(Serve()) << notice_;
  ASSERT_TRUE(IsLink(Entry()));
  EXPECT_EQ(std::filesystem::read_symlink(Entry()).string(), front_->SocketPath());
  auto a = Attach();
  auto b = Attach();
  Door([](Crt& crt) { crt.Write("Returning"); });
  front_->SetExitCode(300);
  StopDoor();
  for (Watcher* w : {a.get(), b.get()}) {
    EXPECT_TRUE(w->Until([&] { return w->hungUp; }));
    EXPECT_EQ(w->end, 300);
    EXPECT_TRUE(w->Shows("Returning"));
  }
  EXPECT_FALSE(Exists(Node() + "/" + std::string(monitor::SocketName)));
  EXPECT_FALSE(Exists(Entry()));
}

// Entries of doors that are gone, and the sockets they kept there, are
// cleared when a door starts; a running door's entry stays.
TEST_F(MonitorFrontEndTest, TheRegistryKeepsLiveDoorsAndClearsDeadOnes) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string deadEntry = Runtime() + "/" + monitor::EntryName(static_cast<uint32_t>(dead));
  const std::string deadSocket = Runtime() + "/" + std::to_string(dead) + ".mon";
  const std::string liveEntry =
      Runtime() + "/" + monitor::EntryName(static_cast<uint32_t>(getppid()));
  const std::string other = Runtime() + "/notes.txt";
  // A gone door's name on something that is no socket of a door's: kept.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string goneEntry = Runtime() + "/" + monitor::EntryName(static_cast<uint32_t>(gone));
  const std::string notASocket = std::to_string(gone) + ".mon";
  home_.Put("thkestrv/" + notASocket, "a file");
  ASSERT_EQ(symlink("/nowhere", goneEntry.c_str()), 0);
  ASSERT_EQ(symlink(deadSocket.c_str(), deadEntry.c_str()), 0);
  ASSERT_EQ(symlink("/nowhere", liveEntry.c_str()), 0);
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(deadSocket.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, deadSocket.c_str(), deadSocket.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  home_.Put("thkestrv/notes.txt", "kept");
  ASSERT_TRUE(Serve()) << notice_;
  EXPECT_FALSE(Exists(deadEntry));
  EXPECT_FALSE(Exists(deadSocket));
  EXPECT_TRUE(IsLink(liveEntry));
  EXPECT_TRUE(Exists(other));
  EXPECT_FALSE(Exists(goneEntry));
  EXPECT_TRUE(Exists(Runtime() + "/" + notASocket));
  EXPECT_TRUE(IsLink(Entry()));
}

// Where the socket goes when the node directory cannot hold it, and what
// the sysop is told.
TEST_F(MonitorFrontEndTest, TheSocketFindsAPlaceAndTheSysopIsToldWhere) {
  const std::string fallback = Runtime() + "/" + std::to_string(getpid()) + ".mon";
  struct PlaceCase {
    const char* name;
    std::function<std::string()> prepare;  // the node directory
    std::string socket;                    // "" for the node's own
    std::string notice;
  };
  const std::string own = std::string(monitor::SocketName);
  const PlaceCase cases[] = {
      {"a stale socket there",
       [&] {
         const std::string path = Node() + "/" + own;
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         close(fd);
         return Node();
       },
       "", ""},
      {"a file of its name",
       [&] {
         node_.Put(own, "mine");
         return Node();
       },
       fallback,
       "monitor socket is " + fallback + " (NODE/" + own + " exists and is not a socket)"},
      {"a path too long for a socket",
       [&] {
         const std::string deep = Node() + "/" + std::string(100, 'd');
         std::filesystem::create_directories(deep);
         return deep;
       },
       fallback,
       "monitor socket is " + fallback + " (NODE/" + std::string(100, 'd') + "/" + own +
           ": too long a path for a socket)"},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string node = c.prepare();
    ASSERT_TRUE(Serve(node)) << notice_;
    std::string notice = c.notice;
    if (const std::size_t at = notice.find("NODE"); at != std::string::npos)
      notice.replace(at, 4, Node());
    EXPECT_EQ(notice_, notice);
    EXPECT_EQ(front_->SocketPath(), c.socket.empty() ? node + "/" + own : c.socket);
    EXPECT_EQ(std::filesystem::read_symlink(Entry()).string(), front_->SocketPath());
    auto w = Attach();
    EXPECT_EQ(w->helloPid, static_cast<uint32_t>(getpid()));
    w.reset();
    StopDoor();
    std::filesystem::remove_all(Node() + "/" + own);
  }
}

// A runtime directory others may enter is not trusted with links that lead
// monitors to sockets: the door serves from the node directory only, says
// so, and lists itself nowhere.
TEST_F(MonitorFrontEndTest, ARuntimeDirectoryOpenToOthersIsRefused) {
  for (mode_t mode : {0750, 0705, 0770}) {
    SCOPED_TRACE(mode);
    chmod(Runtime().c_str(), mode);
    ASSERT_TRUE(Serve()) << notice_;
    EXPECT_EQ(notice_, "monitor: " + Runtime() +
                           " is not a directory of this user's alone; thkestrv-monitor --list "
                           "will not show this door");
    EXPECT_FALSE(Exists(Entry()));
    auto w = Attach();
    EXPECT_TRUE(w->helloPid.has_value());
    w.reset();
    StopDoor();
  }
  // Nor when the node directory cannot hold the socket either: no monitor.
  chmod(Runtime().c_str(), 0750);
  const std::string deep = Node() + "/" + std::string(100, 'd');
  std::filesystem::create_directories(deep);
  EXPECT_FALSE(Serve(deep));
  EXPECT_EQ(notice_.rfind("no monitor for this door: ", 0), 0u) << notice_;
  EXPECT_NE(notice_.find("is not a directory of this user's alone"), std::string::npos) << notice_;
}

}  // namespace
}  // namespace pc
