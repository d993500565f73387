#include "pc/screen/monitor_front_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/directory.h"
#include "host/system_calls.h"
#include "pc/host/signals.h"
#include "pc/screen/crt.h"
#include "pc/screen/key_decoder.h"

namespace pc {

namespace monitor = common::monitor;
namespace sys = host::sys;

namespace {

constexpr int Backlog = 16;
constexpr int GoodbyeMs = 200;  // the last screen's chance to reach slow monitors

uint64_t NowMicros() { return host::EventLoop::MonotonicMicros(); }

std::string ErrnoText(int error) { return std::strerror(error); }

std::string CurrentDirectory() {
  char buffer[4096];
  return sys::CurrentDirectory(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// The address of path; a path too long for one is reached by its name from
// the current directory when that is where it lies.
bool AddressOf(const std::string& path, sockaddr_un& address, std::string& why) {
  address = {};
  address.sun_family = AF_UNIX;
  std::string name = path;
  // On Linux sun_path has 108 bytes, so a name may have 107 characters and the closing zero. A
  // longer path is cut to its last part, which works only while the current directory is the one
  // the socket lies in.
  if (name.size() >= sizeof address.sun_path) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos || name.substr(0, slash) != CurrentDirectory() ||
        name.size() - slash - 1 >= sizeof address.sun_path) {
      why = path + ": too long a path for a socket";
      return false;
    }
    name = name.substr(slash + 1);
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  return true;
}

// A socket at path that nobody serves is what a killed door left: it goes.
// One that answers belongs to a door that is still running.
bool ClearStaleSocket(const std::string& path, const sockaddr_un& address, std::string& why) {
  struct stat st {};
  if (sys::StatPath(path.c_str(), st, false) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    why = path + " exists and is not a socket";
    return false;
  }
  int probe = sys::Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    why = "no socket: " + ErrnoText(errno);
    return false;
  }
  const int answered =
      sys::Connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  sys::Close(probe);
  if (answered == 0) {
    why = path + " belongs to another door that is running";
    return false;
  }
  if (error != ECONNREFUSED) {
    why = path + ": " + ErrnoText(error);
    return false;
  }
  sys::Unlink(path.c_str());
  return true;
}

int BindAt(const std::string& path, std::string& why) {
  sockaddr_un address;
  if (!AddressOf(path, address, why) || !ClearStaleSocket(path, address, why)) return -1;
  int fd = sys::Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = "no socket: " + ErrnoText(errno);
    return -1;
  }
  if (sys::Bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    why = path + ": " + ErrnoText(errno);
    sys::Close(fd);
    return -1;
  }
  // The credentials check stands behind this too.
  if (sys::ChangeMode(path.c_str(), 0600) != 0 || sys::Listen(fd, Backlog) != 0) {
    why = path + ": " + ErrnoText(errno);
    sys::Unlink(path.c_str());
    sys::Close(fd);
    return -1;
  }
  return fd;
}

// The runtime directory must be this user's alone: its links lead monitors
// to sockets.
bool PrepareRuntimeDirectory(const std::string& dir, std::string& why) {
  if (sys::MakeDirectory(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = dir + ": " + ErrnoText(errno);
    return false;
  }
  struct stat st {};
  if (sys::StatPath(dir.c_str(), st, false) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != sys::EffectiveUser() || (st.st_mode & 077) != 0) {
    why = dir + " is not a directory of this user's alone";
    return false;
  }
  return true;
}

bool ProcessAlive(uint32_t pid) {
  return sys::Kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Entries of doors that are gone, with the sockets they kept here.
void ClearDeadEntries(const std::string& dir) {
  const int fd = sys::Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  host::DirectoryNames names(fd);
  while (const char* name = names.Next()) {
    const uint32_t pid = monitor::EntryPid(name);
    if (pid == 0 || ProcessAlive(pid)) continue;
    sys::Unlink((dir + "/" + name).c_str());
    const std::string socket = dir + "/" + std::to_string(pid) + ".mon";
    struct stat st {};
    if (sys::StatPath(socket.c_str(), st, false) == 0 && S_ISSOCK(st.st_mode))
      sys::Unlink(socket.c_str());
  }
  sys::Close(fd);
}

// A path that does not fit becomes empty rather than cut short: the signal handler would unlink a
// shortened path, which could name another file.
void CopyPath(const std::string& path, char* out, std::size_t size) {
  out[0] = '\0';
  if (path.size() < size) std::memcpy(out, path.c_str(), path.size() + 1);
}

}  // namespace

struct MonitorFrontEnd::Client {
  int fd = -1;
  uint64_t id = 0;
  monitor::FrameReader reader{"kq"};
  KeyDecoder decoder;
  std::string outbox;
  std::size_t sent = 0;
  // The next screen sent must be the whole of it: the monitor is new, or
  // missed screens while it did not read.
  bool needWhole = true;
  ScreenImage shown{};
  monitor::KeyboardState told = monitor::KeyboardState::Free;
  bool dropped = false;
  uint32_t watching = EPOLLIN;  // what the loop watches its socket for

  std::size_t Pending() const { return outbox.size() - sent; }
};

MonitorFrontEnd::Place MonitorFrontEnd::ThisProcess() {
  return {CurrentDirectory(),
          monitor::RuntimeDirectory(std::getenv("XDG_RUNTIME_DIR"), sys::EffectiveUser())};
}

void MonitorFrontEnd::Serve(const Place& place, std::function<void(std::string_view)> tell) {
  pid_ = static_cast<uint32_t>(sys::ProcessId());
  {
    std::lock_guard<std::mutex> lock(visitMutex_);
    visit_.pid = pid_;
    visit_.directory = place.nodeDirectory;
    visit_.line = "local";
    visit_.startedAt = static_cast<int64_t>(time(nullptr));
  }
  serving_ = true;
  loop_.Post([this, place, tell = std::move(tell)] {
    if (stopping_.load()) return;
    std::string notice;
    const bool listening = Listen(place, notice);
    if (listening && !loop_.Watch(listenFd_, EPOLLIN, this)) {
      notice = "monitor: cannot watch its socket: " + ErrnoText(errno);
      RemoveFiles();
    } else if (listening) {
      AddRestoreHook(&MonitorFrontEnd::RemoveFilesFromSignal, this);
    }
    if (!notice.empty()) tell(notice);
  });
}

bool MonitorFrontEnd::Listen(const Place& place, std::string& notice) {
  std::string runtimeWhy, nodeWhy, fallbackWhy;
  const bool runtimeOk = PrepareRuntimeDirectory(place.runtimeDirectory, runtimeWhy);
  if (runtimeOk) ClearDeadEntries(place.runtimeDirectory);
  socketPath_ = place.nodeDirectory + "/" + std::string(monitor::SocketName);
  listenFd_ = BindAt(socketPath_, nodeWhy);
  if (listenFd_ < 0 && runtimeOk) {
    socketPath_ = place.runtimeDirectory + "/" + std::to_string(pid_) + ".mon";
    listenFd_ = BindAt(socketPath_, fallbackWhy);
    if (listenFd_ >= 0) notice = "monitor socket is " + socketPath_ + " (" + nodeWhy + ")";
  }
  if (listenFd_ < 0) {
    notice = "no monitor for this door: " + nodeWhy +
             (runtimeOk ? "; " + fallbackWhy : "; " + runtimeWhy);
    socketPath_.clear();
    return false;
  }
  if (socketPath_[0] != '/') socketPath_ = CurrentDirectory() + "/" + socketPath_;
  if (runtimeOk) {
    entryPath_ = place.runtimeDirectory + "/" + monitor::EntryName(pid_);
    sys::Unlink(entryPath_.c_str());  // a process of this number that is gone
    if (sys::SymbolicLink(socketPath_.c_str(), entryPath_.c_str()) != 0) entryPath_.clear();
  } else if (notice.empty()) {
    notice = "monitor: " + runtimeWhy + "; thkestrv-monitor --list will not show this door";
  }
  CopyPath(socketPath_, socketPathC_, sizeof socketPathC_);
  CopyPath(entryPath_, entryPathC_, sizeof entryPathC_);
  return true;
}

MonitorFrontEnd::MonitorFrontEnd(host::EventLoop& loop) : loop_(loop) {}

MonitorFrontEnd::~MonitorFrontEnd() { Stop(); }

void MonitorFrontEnd::Attached(Crt& crt) {
  {
    std::lock_guard<std::mutex> lock(crtMutex_);
    crt_ = &crt;
  }
  // Called with crtMutex_ released. A monitor admitted before there was a screen still has
  // needWhole set, and Flush sends it the whole screen in the round this wakes.
  ScreenChanged();
}

// Taking the lock waits for a snapshot or key push in progress. Once this returns, the server
// thread no longer touches the Crt.
void MonitorFrontEnd::Detached() {
  std::lock_guard<std::mutex> lock(crtMutex_);
  crt_ = nullptr;
}

void MonitorFrontEnd::ScreenChanged() {
  // Nobody watching: the door's flow pays one load.
  if (clientCount_.load(std::memory_order_acquire) == 0) return;
  // Only the change that turns dirty_ from false to true writes to the pipe: 500 changes before
  // the server looks cost one write.
  if (!dirty_.exchange(true, std::memory_order_acq_rel)) Wake();
}

void MonitorFrontEnd::Beep() {
  if (clientCount_.load(std::memory_order_acquire) == 0) return;
  beeps_.fetch_add(1, std::memory_order_relaxed);
  Wake();
}

// Stored even with nobody watching, because Admit sends visit_ to monitors that come later.
void MonitorFrontEnd::VisitChanged(const VisitSummary& summary) {
  {
    std::lock_guard<std::mutex> lock(visitMutex_);
    visit_.node = summary.node;
    visit_.caller = summary.caller;
    visit_.line = summary.line;
    visit_.startedAt = summary.startedAt;
    visitChanged_ = true;
  }
  Wake();
}

void MonitorFrontEnd::Wake() { loop_.Poke(this); }

void MonitorFrontEnd::Stop() {
  if (!serving_) return;
  serving_ = false;
  stopping_.store(true);
  loop_.Call([this] {
    if (timerAt_ != 0) loop_.Cancel(timer_);
    timerAt_ = 0;
    loop_.Forget(this);
    SayGoodbye();
  });
  RemoveRestoreHook(&MonitorFrontEnd::RemoveFilesFromSignal, this);
}

void MonitorFrontEnd::RemoveFiles() {
  if (listenFd_ >= 0) sys::Close(listenFd_);
  listenFd_ = -1;
  if (!socketPath_.empty()) sys::Unlink(socketPath_.c_str());
  if (!entryPath_.empty()) sys::Unlink(entryPath_.c_str());
  socketPathC_[0] = entryPathC_[0] = '\0';
}

// Async-signal-safe: only unlink.
void MonitorFrontEnd::RemoveFilesFromSignal(void* self) {
  auto* m = static_cast<MonitorFrontEnd*>(self);
  if (m->socketPathC_[0] != '\0') sys::Unlink(m->socketPathC_);
  if (m->entryPathC_[0] != '\0') sys::Unlink(m->entryPathC_);
}

// ---- the loop's thread

void MonitorFrontEnd::Ready(int fd, uint32_t events) {
  if (fd == listenFd_) {
    AcceptAll();
  } else {
    for (auto& c : clients_) {
      if (c->fd != fd || c->dropped) continue;
      if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadFrom(*c);
      if (!c->dropped && (events & EPOLLOUT)) Flush(*c);
    }
  }
  Serve();
}

// Whatever woke the loop for this door's monitors, the rest follows: keys
// settled, a frame when one is due, beeps and the visit's news, and what
// is queued sent as far as each monitor takes it.
void MonitorFrontEnd::Serve() {
  if (stopping_.load()) return;
  for (auto& c : clients_) {
    if (c->dropped) continue;
    c->decoder.Tick(NowMicros());
    OfferKeys(*c);
  }
  if (dirty_.exchange(false, std::memory_order_acq_rel)) framePending_ = true;
  if (framePending_ && NowMicros() >= lastFrame_ + FrameMicros) {
    framePending_ = false;
    lastFrame_ = NowMicros();
    SendScreen();
  }
  const int beeps = beeps_.exchange(0);
  bool visitChanged;
  std::string visitFrame;
  {
    std::lock_guard<std::mutex> lock(visitMutex_);
    visitChanged = visitChanged_;
    visitChanged_ = false;
    if (visitChanged) monitor::AppendVisit(visitFrame, visit_);
  }
  for (auto& c : clients_) {
    if (c->dropped) continue;
    if (visitChanged) c->outbox += visitFrame;
    for (int b = 0; b < beeps && c->Pending() < QueueBytes; ++b)
      monitor::AppendFrame(c->outbox, monitor::Type::Beep, {});
    Flush(*c);
  }
  for (auto& c : clients_)
    if (c->dropped) Drop(*c);
  std::erase_if(clients_, [](const auto& c) { return c->fd < 0; });
  clientCount_.store(clients_.size(), std::memory_order_release);
  Rearm();
}

// What the loop watches each monitor's socket for, and when it must look
// again by itself: the next frame, an escape key waiting to be settled.
void MonitorFrontEnd::Rearm() {
  uint64_t at = framePending_ ? lastFrame_ + FrameMicros : 0;
  for (auto& c : clients_) {
    const uint32_t want = EPOLLIN | (c->Pending() > 0 ? EPOLLOUT : 0u);
    if (want != c->watching && loop_.Change(c->fd, want)) c->watching = want;
    if (uint64_t deadline = c->decoder.Deadline()) at = at == 0 ? deadline : std::min(at, deadline);
  }
  if (at == timerAt_) return;
  if (timerAt_ != 0) loop_.Cancel(timer_);
  timerAt_ = at;
  if (at != 0) {
    timer_ = loop_.At(at, [this] {
      timerAt_ = 0;
      Serve();
    });
  }
}

void MonitorFrontEnd::AcceptAll() {
  for (;;) {
    int fd = sys::Accept(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: the next poll tries again
    }
    Admit(fd);
  }
}

void MonitorFrontEnd::Admit(int fd) {
  auto refuse = [fd](std::string_view why) {
    std::string frame;
    monitor::AppendFrame(frame, monitor::Type::Refused, why);
    [[maybe_unused]] ssize_t n =
        sys::Send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    sys::Close(fd);
  };
  ucred peer{};
  socklen_t length = sizeof peer;
  if (sys::GetSocketOption(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      (peer.uid != sys::EffectiveUser() && peer.uid != 0)) {
    refuse("only the door's own user and root may watch this door");
    return;
  }
  std::size_t live = 0;
  for (const auto& c : clients_) live += c->dropped ? 0 : 1;
  if (live >= MaxMonitors) {
    // A monitor that has stopped reading gives way to one that came to watch.
    auto stalled = std::find_if(clients_.begin(), clients_.end(), [](const auto& c) {
      return !c->dropped && c->needWhole && c->Pending() > 0;
    });
    if (stalled == clients_.end()) {
      refuse("too many monitors are watching this door");
      return;
    }
    (*stalled)->dropped = true;
  }
  auto c = std::make_unique<Client>();
  c->fd = fd;
  c->id = nextId_++;
  c->outbox.reserve(QueueBytes + 2 * monitor::MaxPayload);
  monitor::AppendHello(c->outbox, pid_);
  {
    std::lock_guard<std::mutex> lock(visitMutex_);
    monitor::AppendVisit(c->outbox, visit_);
  }
  c->told = owner_ == 0 ? monitor::KeyboardState::Free : monitor::KeyboardState::Another;
  const char state = static_cast<char>(c->told);
  monitor::AppendFrame(c->outbox, monitor::Type::Keyboard, std::string_view(&state, 1));
  // Counted before the screen is taken, so no change falls between the two.
  clientCount_.store(clients_.size() + 1, std::memory_order_release);
  SendWholeScreen(*c);
  Flush(*c);
  const int watched = c->fd;
  clients_.push_back(std::move(c));
  if (!loop_.Watch(watched, EPOLLIN, this)) clients_.back()->dropped = true;
}

void MonitorFrontEnd::ReadFrom(Client& c) {
  char buffer[4096];
  // A monitor that never stops sending gets its turn, not the whole thread.
  for (int turn = 0; turn < 16; ++turn) {
    ssize_t n = sys::Receive(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      c.dropped = true;  // detached
      return;
    }
    // Anything but the protocol: the peer is no monitor of ours.
    if (!c.reader.Feed(buffer, static_cast<std::size_t>(n))) {
      c.dropped = true;
      return;
    }
    monitor::Type type;
    std::string_view payload;
    while (c.reader.Next(type, payload)) OnFrame(c, type, payload);
    OfferKeys(c);
  }
}

// A KeySequence payload of kcuu1, a zero byte and ESC [ A makes those three bytes the Up key for
// this monitor alone. Unknown names, or a payload without the zero, change nothing.
void MonitorFrontEnd::OnFrame(Client& c, monitor::Type type, std::string_view payload) {
  const uint64_t now = NowMicros();
  if (type == monitor::Type::Keys) {
    for (char b : payload) c.decoder.Feed(static_cast<uint8_t>(b), now);
    return;
  }
  // KeySequence: a terminfo key name, a zero byte, the bytes the terminal sends.
  const std::size_t zero = payload.find('\0');
  if (zero == std::string_view::npos) return;
  const std::string_view name = payload.substr(0, zero);
  for (const KeyCapability& key : TerminfoKeys)
    if (name == key.name) c.decoder.AddSequence(payload.substr(zero + 1), key.scanCode);
}

// Keys go to the door only from the monitor that holds the keyboard; the
// first to type takes it.
void MonitorFrontEnd::OfferKeys(Client& c) {
  DecodedKey key;
  while (c.decoder.Take(key)) {
    if (owner_ == 0) {
      owner_ = c.id;
      for (auto& other : clients_) TellKeyboard(*other);
    }
    // Keys of a monitor without the keyboard are taken out and discarded, so they do not turn up
    // later when it gets the keyboard.
    if (owner_ != c.id) continue;
    std::lock_guard<std::mutex> lock(crtMutex_);
    // With no screen attached the key is lost, but the keyboard stays with the monitor that typed
    // it.
    if (crt_ == nullptr) continue;
    if (key.extended) {
      crt_->PushExtendedKey(key.code);
    } else {
      crt_->PushKey(key.code);
    }
  }
  TellKeyboard(c);
}

// Queues a frame only when the state differs from the last one told, so it can be called freely.
// When monitor 1 types first it gets Yours and monitor 2 gets Another; when 1 leaves, 2 gets Free.
void MonitorFrontEnd::TellKeyboard(Client& c) {
  using monitor::KeyboardState;
  const KeyboardState state = owner_ == 0      ? KeyboardState::Free
                              : owner_ == c.id ? KeyboardState::Yours
                                               : KeyboardState::Another;
  if (state == c.told || c.dropped) return;
  c.told = state;
  const char byte = static_cast<char>(state);
  monitor::AppendFrame(c.outbox, monitor::Type::Keyboard, std::string_view(&byte, 1));
}

void MonitorFrontEnd::Flush(Client& c) {
  while (c.Pending() > 0) {
    ssize_t n = sys::Send(c.fd, c.outbox.data() + c.sent, c.Pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      c.dropped = true;
      return;
    }
    c.sent += static_cast<std::size_t>(n);
  }
  c.outbox.clear();
  c.sent = 0;
  // Caught up after missing screens: the whole screen again.
  if (c.needWhole) {
    SendWholeScreen(c);
    if (c.Pending() > 0) Flush(c);
  }
}

void MonitorFrontEnd::SendWholeScreen(Client& c) {
  ScreenImage image;
  {
    std::lock_guard<std::mutex> lock(crtMutex_);
    // needWhole stays set, so the screen is still owed once one is attached.
    if (crt_ == nullptr) return;
    crt_->Snapshot(image);
  }
  monitor::AppendScreen(c.outbox, &image.cells[0].ch, 1, monitor::Rows, image.cursorX,
                        image.cursorY);
  // SendScreen compares later screens with this one, so it must match what was just queued.
  c.shown = image;
  c.needWhole = false;
}

// The rows each monitor has not seen, in runs; a monitor with a full queue
// skips this screen and is owed the whole one.
void MonitorFrontEnd::SendScreen() {
  ScreenImage image;
  {
    // Held for the snapshot only, so the door does not wait while frames are built for each
    // monitor.
    std::lock_guard<std::mutex> lock(crtMutex_);
    if (crt_ == nullptr) return;
    crt_->Snapshot(image);
  }
  static_assert(sizeof(Cell) == 2, "a cell is sent as its two bytes");
  const auto* cells = &image.cells[0].ch;
  std::string frame;
  for (auto& c : clients_) {
    // A client that is owed the whole screen gets it from Flush once its outbox is empty.
    if (c->dropped || c->needWhole) continue;
    frame.clear();
    auto rowSame = [&](int y) {
      const Cell* now = image.cells.data() + (y - 1) * monitor::Columns;
      return std::equal(now, now + monitor::Columns,
                        c->shown.cells.data() + (y - 1) * monitor::Columns);
    };
    // Rows count from 1. With rows 3, 4, 5 and 9 changed, the frame holds a run of 3 rows from row
    // 3 and a run of 1 from row 9.
    for (int y = 1; y <= monitor::Rows;) {
      if (rowSame(y)) {
        ++y;
        continue;
      }
      int end = y;
      while (end < monitor::Rows && !rowSame(end + 1)) ++end;
      monitor::AppendScreen(frame, cells, y, end - y + 1, image.cursorX, image.cursorY);
      y = end + 1;
    }
    // A cursor that moved over unchanged text is sent as a screen of no rows.
    if (frame.empty() && (image.cursorX != c->shown.cursorX || image.cursorY != c->shown.cursorY))
      monitor::AppendScreen(frame, cells, 1, 0, image.cursorX, image.cursorY);
    if (frame.empty()) continue;
    if (c->Pending() + frame.size() > QueueBytes) {
      // The frame is left out as a whole. Later differences would build on rows this monitor never
      // got, so it needs a full screen next.
      c->needWhole = true;
      continue;
    }
    c->outbox += frame;
    c->shown = image;
  }
}

void MonitorFrontEnd::Drop(Client& c) {
  if (c.fd >= 0) {
    loop_.Unwatch(c.fd);
    sys::Close(c.fd);
  }
  c.fd = -1;
  if (owner_ == c.id) {
    owner_ = 0;
    for (auto& other : clients_)
      if (other->fd >= 0) TellKeyboard(*other);
  }
}

// The door is ending: no new monitors, the last screen and the exit code to
// those attached, as far as they take them in a moment.
void MonitorFrontEnd::SayGoodbye() {
  RemoveFiles();
  SendScreen();
  const int code = exitCode_.load(std::memory_order_relaxed);
  for (auto& c : clients_) {
    if (c->dropped) continue;
    if (c->needWhole && c->Pending() == 0) SendWholeScreen(*c);
    if (code >= 0) monitor::AppendEnd(c->outbox, code);
  }
  const uint64_t deadline = NowMicros() + GoodbyeMs * 1000;
  for (;;) {
    std::vector<pollfd> fds;
    for (auto& c : clients_) {
      if (!c->dropped && c->Pending() > 0) fds.push_back({c->fd, POLLOUT, 0});
    }
    const uint64_t now = NowMicros();
    if (fds.empty() || now >= deadline) break;
    sys::Poll(fds.data(), fds.size(), static_cast<int>((deadline - now) / 1000) + 1);
    for (auto& c : clients_) {
      if (!c->dropped && c->Pending() > 0) {
        c->needWhole = false;  // no more screens now
        Flush(*c);
      }
    }
  }
  for (auto& c : clients_) Drop(*c);
  clients_.clear();
  clientCount_.store(0);
}

}  // namespace pc
