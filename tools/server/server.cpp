#include "server/server.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/telnet.h"
#include "server/drop_file.h"
#include "server/name_editor.h"

namespace server {

namespace {

// What callers read. Plain ASCII, so every terminal shows it alike.
constexpr const char* Greeting = "\r\nWelcome to Kestrane's Hollow Trivia!\r\n";
constexpr const char* Prompt = "\r\nPlease enter your name: ";
constexpr const char* Busy = "All nodes are busy. Please call again later.\r\n";
constexpr const char* AddressFull =
    "Too many connections from your address. Please call again later.\r\n";
constexpr const char* TooFast = "Too many callers at once. Please call again in a minute.\r\n";
constexpr const char* TooManyWaiting =
    "Too many callers are waiting. Please call again in a minute.\r\n";
constexpr const char* NameTimedOut = "\r\nNo name was entered in time. Goodbye.\r\n";
constexpr const char* TooMuchInput = "\r\nThat is too much for a name. Goodbye.\r\n";
constexpr const char* Stopping =
    "\r\nThe trivia server is shutting down. Please call again later.\r\n";
constexpr const char* NotStarted =
    "\r\nSorry, the game could not be started. Please call again later.\r\n";
constexpr const char* EndedBadly = "\r\nSorry, the game ended unexpectedly.\r\n";

constexpr const char* ConsoleLog = "console.log";

// How long a refused or finished caller gets to read the last words: until
// then what arrives is read and dropped, so the close sends no reset that
// could destroy them.
constexpr int64_t LingerMillis = 2000;
// A connection that has sent nothing by then is closed: a telnet client
// answers the server's options at once, so only a silent one is held shut.
constexpr int64_t SilentMillis = 10'000;
// After a bare CR, how long the LF or NUL of the telnet line end may take.
constexpr int64_t LineEndMillis = 100;
// A door asked to end that is still there this much later is killed.
constexpr int64_t KillAfterMillis = 10'000;
// Bytes a caller may send at the name prompt, and bytes the server keeps
// for one that does not read: a name needs a few dozen.
constexpr std::size_t MaxNameInput = 16 * 1024;
constexpr std::size_t MaxPending = 8 * 1024;
// Callers at the prompt at once, and refused callers lingering.
constexpr int WaitingPerNode = 2, WaitingExtra = 16;
constexpr std::size_t MaxLingering = 256;
constexpr int AcceptsPerWakeUp = 64;
constexpr int RefusalLinesASecond = 10;

enum Kind : uint64_t { ListenerKind = 1, SignalKind = 2, ConnectionKind = 3 };
uint64_t Tag(Kind kind, int fd) {
  return (static_cast<uint64_t>(kind) << 32) | static_cast<uint32_t>(fd);
}

int64_t MonotonicMillis() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

std::string Duration(int64_t millis) {
  int64_t s = millis / 1000;
  char text[32];
  snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
           static_cast<long long>(s % 60));
  return text;
}

std::string HowItEnded(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  return "status " + std::to_string(status);
}

}  // namespace

struct Server::Connection {
  Connection(int f, std::string a, std::string p, Charset charset)
      : fd(f), address(std::move(a)), peer(std::move(p)), editor(charset) {}
  int fd;
  std::string address, peer;
  Phase phase = Phase::Name;
  bool counted = false;  // counts against its address
  common::Telnet telnet;
  NameEditor editor;
  std::string out;
  uint32_t watched = 0;
  bool shutDown = false;
  int64_t nameDeadline = 0;
  int64_t deadline = 0;
  int64_t lastInput = 0;  // when the caller last sent something, or came
  bool heard = false;     // has sent anything at all
  std::size_t input = 0;
  std::string name;
};

Server::Server(Settings settings, std::vector<Listener> listeners, ServerLog& log)
    : settings_(std::move(settings)),
      listeners_(std::move(listeners)),
      log_(log),
      admission_(settings_.options.perAddress, settings_.options.connectRate) {
  nodes_.resize(static_cast<std::size_t>(settings_.options.nodes));
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i].number = static_cast<int>(i) + 1;
}

Server::~Server() {
  for (auto& [fd, c] : connections_) close(fd);
  for (Node& node : nodes_) {
    if (node.callerFd >= 0) close(node.callerFd);
  }
  for (int fd : {epollFd_, signalFd_, nullFd_, homeFd_, spareFd_}) {
    if (fd >= 0) close(fd);
  }
  for (Listener& l : listeners_) {
    if (l.fd >= 0) close(l.fd);
  }
}

bool Server::Prepare(std::string& error) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  nullFd_ = open("/dev/null", O_RDWR | O_CLOEXEC);
  spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  homeFd_ = open(settings_.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (signalFd_ < 0 || epollFd_ < 0 || nullFd_ < 0 || spareFd_ < 0) {
    error = std::string("cannot set up the event loop: ") + strerror(errno);
    return false;
  }
  if (homeFd_ < 0) {
    error = "cannot open the home directory " + settings_.home + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(homeFd_, &st) != 0) {
    error = "cannot look at the home directory " + settings_.home + ": " + strerror(errno);
    return false;
  }
  if (!HomeIsOurs(settings_.home, st, error)) return false;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = Tag(SignalKind, signalFd_);
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, signalFd_, &e);
  for (const Listener& l : listeners_) {
    e.data.u64 = Tag(ListenerKind, l.fd);
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, l.fd, &e) != 0) {
      error = "cannot watch " + l.where + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

// The shared files live in the home: a home another user owns, or that
// others may write, would let them plant links and files there, as a node
// directory would.
bool HomeIsOurs(const std::string& home, const struct stat& st, std::string& error) {
  if (st.st_uid != geteuid()) {
    error = "the home directory " + home + " belongs to another user (uid " +
            std::to_string(st.st_uid) + "), not to the server's (uid " + std::to_string(geteuid()) +
            ")";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = "the home directory " + home + " may be written by " +
            ((st.st_mode & S_IWOTH) ? "others" : "its group") + " (mode " + mode +
            "); take that away (chmod go-w " + home + ")";
    return false;
  }
  return true;
}

int Server::Run() {
  for (const Listener& l : listeners_) Log("listening on " + l.where);
  Log(std::to_string(nodes_.size()) + " nodes in " + settings_.home + ", door " + settings_.door);
  epoll_event events[64];
  for (;;) {
    if (stopping_ && running_ == 0 && connections_.empty()) break;
    int n = epoll_wait(epollFd_, events, 64, NextTimeout());
    if (n < 0 && errno != EINTR) {
      Log(std::string("event loop failed: ") + strerror(errno));
      return 1;
    }
    now_ = MonotonicMillis();
    for (int i = 0; i < n; ++i) Dispatch(events[i].data.u64, events[i].events);
    RunDeadlines();
  }
  Log("stopped");
  return 0;
}

void Server::Dispatch(uint64_t tag, uint32_t events) {
  const int fd = static_cast<int>(tag & 0xFFFFFFFFu);
  switch (tag >> 32) {
    case ListenerKind:
      AcceptCallers(fd);
      break;
    case SignalKind:
      ReadSignals();
      break;
    case ConnectionKind:
      OnConnection(fd, events);
      break;
  }
}

// ---- new callers

void Server::AcceptCallers(int listenerFd) {
  for (int i = 0; i < AcceptsPerWakeUp && !stopping_; ++i) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = accept4(listenerFd, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd, &address);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE) {
      // Out of descriptors: the spare one lets the caller in just to close
      // it, so it is not left waiting in the backlog, waking the loop.
      LogLimited("out of descriptors; closing a new caller at once");
      close(spareFd_);
      int taken = accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (taken >= 0) close(taken);
      spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (errno != EAGAIN) {
      Log(std::string("cannot take a caller: ") + strerror(errno));
    }
    return;
  }
}

void Server::Admit(int fd, const void* sockaddr) {
  std::string address = AddressKey(sockaddr), peer = AddressText(sockaddr, true);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  switch (admission_.Arrive(address, now_)) {
    case Admission::Verdict::AddressFull:
      return Refuse(fd, peer, "too many connections from the address", AddressFull);
    case Admission::Verdict::TooFast:
      return Refuse(fd, peer, "too many new connections a second", TooFast);
    case Admission::Verdict::Admitted:
      break;
  }
  const int maxWaiting = WaitingPerNode * static_cast<int>(nodes_.size()) + WaitingExtra;
  if (FreeNodes() == 0 || (Waiting() >= maxWaiting && !MakeRoom())) {
    admission_.Leave(address);
    return Refuse(fd, peer, FreeNodes() == 0 ? "every node busy" : "too many callers waiting",
                  FreeNodes() == 0 ? Busy : TooManyWaiting);
  }
  auto owned = std::make_unique<Connection>(fd, address, peer, settings_.options.nameCharset);
  Connection& c = *owned;
  connections_[fd] = std::move(owned);
  c.counted = true;
  c.lastInput = now_;
  c.nameDeadline = now_ + settings_.options.nameTimeout * 1000LL;
  c.deadline = std::min(c.nameDeadline, now_ + SilentMillis);
  uint8_t opening[common::Telnet::OpeningLength];
  std::size_t n = c.telnet.Opening(opening);
  c.out.append(reinterpret_cast<const char*>(opening), n);
  Send(c, Greeting);
  Send(c, Prompt);
  Watch(c);
  Flush(c);
}

// The waiting room is full: the caller at the prompt who has been quiet
// longest gives way, so callers who trickle a byte now and then cannot keep
// every new one out. False when nobody there is still at the prompt.
bool Server::MakeRoom() {
  Connection* idlest = nullptr;
  for (auto& [fd, c] : connections_) {
    if (c->phase == Phase::Name && (idlest == nullptr || c->lastInput < idlest->lastInput))
      idlest = c.get();
  }
  if (idlest == nullptr) return false;
  LogLimited(idlest->peer + " gave way to a new caller after " +
             std::to_string((now_ - idlest->lastInput) / 1000) + " s without a key");
  StartClosing(*idlest, TooManyWaiting);
  return true;
}

// A flood of refusals is logged as a count, not as a line each.
void Server::LogLimited(const std::string& text) {
  if (refusalsLogged_ < RefusalLinesASecond) {
    if (refusalsLogged_++ == 0) refusalWindow_ = now_;
    Log(text);
  } else {
    ++refusalsUnlogged_;
  }
}

void Server::Refuse(int fd, const std::string& peer, const char* why, const std::string& text) {
  LogLimited("refused " + peer + ": " + why);
  std::size_t lingering = 0;
  for (const auto& [f, c] : connections_) lingering += c->phase == Phase::Closing;
  if (lingering >= MaxLingering) {
    (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    return;
  }
  auto owned = std::make_unique<Connection>(fd, std::string(), peer, Charset::Cp437);
  Connection& c = *owned;
  connections_[fd] = std::move(owned);
  StartClosing(c, text);
}

// ---- callers at the prompt

void Server::OnConnection(int fd, uint32_t events) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (events & EPOLLOUT) {
    Flush(c);
    if (connections_.find(fd) == connections_.end()) return;
  }
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
  switch (c.phase) {
    case Phase::Name:
      ReadName(c);
      break;
    case Phase::AfterEnter:
      ReadAfterEnter(c);
      break;
    case Phase::Closing:
      Discard(c);
      break;
    case Phase::Handover:
      break;  // what arrives now is the door's
  }
}

// Reads with MSG_PEEK and takes out only what the name used, so keys typed
// after Enter stay in the connection for the door.
void Server::ReadName(Connection& c) {
  char raw[512];
  ssize_t n = recv(c.fd, raw, sizeof raw, MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    Log(c.peer + " hung up at the name prompt");
    return Drop(c);
  }
  if (!c.heard) c.deadline = c.nameDeadline;
  c.heard = true;
  c.lastInput = now_;
  std::size_t used = static_cast<std::size_t>(n);
  bool entered = false;
  std::string echo;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n) && !entered; ++i) {
    uint8_t data[1], replies[common::Telnet::MaxReply];
    std::size_t replyCount = 0;
    const auto* byte = reinterpret_cast<const uint8_t*>(raw + i);
    std::size_t got = c.telnet.Decode(byte, 1, data, replies, replyCount);
    c.out.append(reinterpret_cast<const char*>(replies), replyCount);
    if (got == 0) continue;
    echo.clear();
    NameEditor::Result result = c.editor.Feed(data[0], now_, echo);
    Send(c, echo);
    if (result == NameEditor::Result::Empty) Send(c, Prompt);
    if (result == NameEditor::Result::Entered) {
      entered = true;
      used = i + 1;
      // CR LF and CR NUL are one Enter; take the second byte when it is here.
      if (raw[i] == '\r' && used < static_cast<std::size_t>(n) &&
          (raw[used] == '\n' || raw[used] == '\0'))
        ++used;
    }
  }
  (void)!recv(c.fd, raw, used, 0);
  c.input += used;
  if (!entered && c.input > MaxNameInput) {
    Log(c.peer + " sent too much at the name prompt");
    return StartClosing(c, TooMuchInput);
  }
  if (entered) {
    c.name = std::string(c.editor.Name());
    bool bareCr = raw[used - 1] == '\r';
    c.phase = bareCr ? Phase::AfterEnter : Phase::Handover;
    c.deadline = bareCr ? now_ + LineEndMillis : c.nameDeadline;
  }
  Watch(c);
  Flush(c);
}

void Server::ReadAfterEnter(Connection& c) {
  char next = 0;
  ssize_t n = recv(c.fd, &next, 1, MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    Log(c.peer + " hung up at the name prompt");
    return Drop(c);
  }
  if (next == '\n' || next == '\0') (void)!recv(c.fd, &next, 1, 0);
  c.phase = Phase::Handover;
  c.deadline = c.nameDeadline;
  Watch(c);
  Flush(c);
}

void Server::Discard(Connection& c) {
  char sink[4096];
  for (;;) {
    ssize_t n = recv(c.fd, sink, sizeof sink, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    return Drop(c);  // the caller has closed too, or the connection broke
  }
}

// Queues bytes for the caller, telnet-escaped.
void Server::Send(Connection& c, std::string_view bytes) {
  for (char ch : bytes) {
    uint8_t encoded[2];
    std::size_t n = common::Telnet::Encode(static_cast<uint8_t>(ch), encoded);
    c.out.append(reinterpret_cast<const char*>(encoded), n);
  }
}

void Server::Flush(Connection& c) {
  while (!c.out.empty()) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      return Drop(c);
    }
  }
  if (c.out.size() > MaxPending) {
    Log(c.peer + " does not read; closing");
    return Drop(c);
  }
  if (c.out.empty()) {
    if (c.phase == Phase::Handover) return Launch(c);
    if (c.phase == Phase::Closing && !c.shutDown) {
      shutdown(c.fd, SHUT_WR);
      c.shutDown = true;
    }
  }
  Watch(c);
}

void Server::StartClosing(Connection& c, const std::string& text) {
  if (c.counted) admission_.Leave(c.address);
  c.counted = false;
  c.phase = Phase::Closing;
  c.deadline = now_ + LingerMillis;
  Send(c, text);
  Watch(c);
  Flush(c);
}

// Reading is watched except while the connection is being handed over;
// writing only while bytes wait.
void Server::Watch(Connection& c) {
  uint32_t want = (c.phase == Phase::Handover ? 0u : EPOLLIN) | (c.out.empty() ? 0u : EPOLLOUT);
  if (want == c.watched && c.watched != 0) return;
  epoll_event e{};
  e.events = want;
  e.data.u64 = Tag(ConnectionKind, c.fd);
  if (c.watched == 0 && want != 0) {
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, c.fd, &e);
  } else if (want == 0) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  } else {
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &e);
  }
  c.watched = want;
}

void Server::Drop(Connection& c) {
  if (c.counted) admission_.Leave(c.address);
  const int fd = c.fd;
  close(fd);  // also leaves the epoll set
  connections_.erase(fd);
}

// ---- doors

void Server::Launch(Connection& c) {
  auto free = std::find_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.pid == 0; });
  if (free == nodes_.end()) {
    Log(c.peer + " (" + Quoted(c.name) + ") found every node busy");
    return StartClosing(c, Busy);
  }
  Node& node = *free;
  int dirFd = -1;
  std::string error;
  if (!PrepareNode(node, dirFd, error)) {
    Log("node " + std::to_string(node.number) + ": " + error);
    return StartClosing(c, NotStarted);
  }
  DropFileFields fields;
  fields.node = node.number;
  fields.socketFd = CallerFdInDoor;
  fields.minutes = settings_.options.minutes;
  fields.name = c.name;
  if (!WriteDropFile(dirFd, Door32Text(fields), error)) {
    close(dirFd);
    Log("node " + std::to_string(node.number) + ": " + error);
    return StartClosing(c, NotStarted);
  }
  DoorStart start;
  start.program = settings_.door;
  start.args = settings_.doorArgs;
  start.environment = settings_.environment;
  start.nodeDirFd = dirFd;
  start.callerFd = c.fd;
  start.nullFd = nullFd_;
  start.consoleFd =
      openat(dirFd, ConsoleLog, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The door gets the connection as hosts hand one over: blocking.
  SetBlocking(c.fd, true);
  pid_t pid = StartDoor(start, error);
  if (start.consoleFd >= 0) close(start.consoleFd);
  close(dirFd);
  if (pid < 0) {
    SetBlocking(c.fd, false);
    Log("node " + std::to_string(node.number) + ": " + error);
    return StartClosing(c, NotStarted);
  }
  if (c.watched != 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  node.pid = pid;
  node.callerFd = c.fd;
  node.address = c.address;
  node.peer = c.peer;
  node.name = c.name;
  node.started = now_;
  node.stage = 0;
  const int64_t limit = settings_.options.visitLimit > 0
                            ? settings_.options.visitLimit
                            : settings_.options.minutes * 60LL + OvertimeSeconds;
  node.deadline = now_ + limit * 1000;
  ++running_;
  Log("node " + std::to_string(node.number) + ": " + Quoted(node.name) + " from " + node.peer +
      " (door pid " + std::to_string(pid) + ")");
  connections_.erase(c.fd);  // the descriptor stays open, held by the node
}

// The node's directory: made when first needed, the server's own (a real
// directory, not a link, owned by the server's user, closed to others).
bool Server::PrepareNode(Node& node, int& dirFd, std::string& error) {
  const std::string name = "node" + std::to_string(node.number);
  if (mkdirat(homeFd_, name.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + settings_.home + "/" + name + ": " + strerror(errno);
    return false;
  }
  dirFd = openat(homeFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    error = settings_.home + "/" + name + " is not a directory of its own: " + strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(dirFd, &st) != 0 || st.st_uid != geteuid()) {
    error = settings_.home + "/" + name + " belongs to another user";
    close(dirFd);
    dirFd = -1;
    return false;
  }
  if ((st.st_mode & 077) != 0) fchmod(dirFd, 0700);
  return true;
}

void Server::Reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (Node& node : nodes_) {
      if (node.pid == pid) {
        EndVisit(node, status);
        break;
      }
    }
  }
}

void Server::EndVisit(Node& node, int status) {
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  Log("node " + std::to_string(node.number) + ": " + Quoted(node.name) + " from " + node.peer +
      " done after " + Duration(now_ - node.started) + ", " + HowItEnded(status) +
      (clean ? ""
             : " (the door's own account is in " + settings_.home + "/node" +
                   std::to_string(node.number) + "/" + ConsoleLog + ")"));
  const std::string dropFile = "node" + std::to_string(node.number) + "/" + DropFileName;
  unlinkat(homeFd_, dropFile.c_str(), 0);  // the caller's name stays in no file
  admission_.Leave(node.address);
  const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) == 127;
  const char* lastWords = node.told           ? ""
                          : stopping_         ? Stopping
                          : !failed           ? ""
                          : WIFEXITED(status) ? NotStarted
                                              : EndedBadly;
  SetBlocking(node.callerFd, false);
  auto owned = std::make_unique<Connection>(node.callerFd, node.address, node.peer, Charset::Cp437);
  Connection& c = *owned;
  connections_[node.callerFd] = std::move(owned);
  node.pid = 0;
  node.callerFd = -1;
  node.deadline = 0;
  node.told = false;
  --running_;
  StartClosing(c, lastWords);
}

// ---- signals, stopping, deadlines

void Server::ReadSignals() {
  signalfd_siginfo info{};
  while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    switch (info.ssi_signo) {
      case SIGCHLD:
        Reap();
        break;
      case SIGHUP:
        log_.Reopen();
        break;
      case SIGTERM:
      case SIGINT:
        if (!stopping_) {
          BeginStop();
        } else {
          Log("asked again to stop: ending the visits now");
          EndVisitsNow();
        }
        break;
    }
  }
}

void Server::BeginStop() {
  stopping_ = true;
  Log("stopping: " + std::to_string(running_) + " visits running, given " +
      std::to_string(settings_.options.grace) + " s to end");
  for (Listener& l : listeners_) {
    close(l.fd);
    l.fd = -1;
  }
  std::vector<Connection*> waiting;
  for (auto& [fd, c] : connections_) {
    if (c->phase != Phase::Closing) waiting.push_back(c.get());
  }
  for (Connection* c : waiting) StartClosing(*c, Stopping);
  // Callers in a door are told too, now: when the door ends, its hang-up
  // has shut the connection and nothing more reaches them. The one send
  // of a few plain bytes lands between two of the door's writes.
  for (Node& node : nodes_) {
    if (node.pid == 0 || node.callerFd < 0) continue;
    const std::string_view notice = Stopping;
    node.told = send(node.callerFd, notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
  }
  graceDeadline_ = now_ + settings_.options.grace * 1000LL;
  if (settings_.options.grace == 0) EndVisitsNow();
}

void Server::EndVisitsNow() {
  graceDeadline_ = 0;
  for (Node& node : nodes_) {
    if (node.pid != 0 && node.stage == 0) Signal(node, SIGTERM, now_ + KillAfterMillis);
  }
}

// SIGTERM lets the door end the visit as if the caller had hung up, and
// SIGKILL follows for one that does not.
void Server::Signal(Node& node, int signal, int64_t next) {
  kill(node.pid, signal);
  node.stage = signal == SIGKILL ? 2 : 1;
  node.deadline = next;
}

void Server::RunDeadlines() {
  if (refusalsLogged_ > 0 && now_ - refusalWindow_ >= 1000) {
    if (refusalsUnlogged_ > 0)
      Log(std::to_string(refusalsUnlogged_) + " more callers refused or closed");
    refusalsLogged_ = 0;
    refusalsUnlogged_ = 0;
  }
  if (stopping_ && graceDeadline_ != 0 && now_ >= graceDeadline_) {
    Log("grace over: ending " + std::to_string(running_) + " visits");
    EndVisitsNow();
  }
  for (Node& node : nodes_) {
    if (node.pid == 0 || node.deadline == 0 || now_ < node.deadline) continue;
    const std::string nodeName = "node " + std::to_string(node.number);
    if (node.stage == 0) {
      Log(nodeName + ": the door is still running after " + Duration(now_ - node.started) +
          "; ending it");
      Signal(node, SIGTERM, now_ + KillAfterMillis);
    } else if (node.stage == 1) {
      Log(nodeName + ": the door did not end when asked; killing it");
      Signal(node, SIGKILL, 0);
    }
  }
  std::vector<Connection*> due;
  for (auto& [fd, c] : connections_) {
    if (now_ >= c->deadline) due.push_back(c.get());
  }
  for (Connection* c : due) {
    switch (c->phase) {
      case Phase::Name:
        if (c->heard) {
          Log(c->peer + " gave no name in time");
        } else {
          LogLimited(c->peer + " sent nothing in " + std::to_string(SilentMillis / 1000) + " s");
        }
        StartClosing(*c, NameTimedOut);
        break;
      case Phase::AfterEnter:
        c->phase = Phase::Handover;
        c->deadline = c->nameDeadline;
        Flush(*c);
        break;
      case Phase::Handover:
        Log(c->peer + " does not read; closing");
        Drop(*c);
        break;
      case Phase::Closing:
        Drop(*c);
        break;
    }
  }
}

int Server::NextTimeout() const {
  int64_t next = INT64_MAX;
  if (stopping_ && graceDeadline_ != 0) next = graceDeadline_;
  if (refusalsUnlogged_ > 0) next = refusalWindow_ + 1000;
  for (const Node& node : nodes_) {
    if (node.pid != 0 && node.deadline != 0) next = std::min(next, node.deadline);
  }
  for (const auto& [fd, c] : connections_) next = std::min(next, c->deadline);
  if (next == INT64_MAX) return -1;
  const int64_t wait = next - MonotonicMillis();
  return wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>(wait + 1, INT_MAX));
}

int Server::Waiting() const {
  int n = 0;
  for (const auto& [fd, c] : connections_) n += c->phase != Phase::Closing;
  return n;
}

int Server::FreeNodes() const {
  int n = 0;
  for (const Node& node : nodes_) n += node.pid == 0;
  return n;
}

}  // namespace server
