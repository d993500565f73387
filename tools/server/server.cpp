#include "server/server.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/safe_text.h"
#include "host/sockets.h"
#include "server/name_editor.h"
#include "server/page_files.h"
#include "server/texts.h"
#include "wire/http_request.h"
#include "wire/websocket_handshake.h"

namespace server {

namespace {

// How long a refused or finished caller gets to read the last words: until
// then what arrives is read and dropped, so the close sends no reset that
// could destroy them.
constexpr int64_t LingerMillis = 2000;
// A connection that has sent nothing by then is closed: a telnet client
// answers the server's options at once, and a browser sends its request,
// so only a silent one (or a browser's spare connection) is held shut.
constexpr int64_t SilentMillis = 10'000;
// After a bare CR, how long the LF or NUL of the telnet line end may take.
constexpr int64_t LineEndMillis = 100;
// How long a browser has to send its whole request: a slow one holds no
// place.
constexpr int64_t RequestMillis = 10'000;
// Bytes a caller may send at the name prompt, and bytes the server keeps
// for one that does not read: a name needs a few dozen.
constexpr std::size_t MaxNameInput = 16 * 1024;
// Flush compares it with what is left after sending, so a reader that keeps up is not held to it.
constexpr std::size_t MaxPending = 8 * 1024;
// Callers at the prompt at once, and refused callers lingering.
constexpr int WaitingPerNode = 2, WaitingExtra = 16;
// Every connection in the Closing phase counts, finished visits included. Past this many, Refuse
// sends its text once and closes without lingering.
constexpr std::size_t MaxLingering = 256;
// Keeps a flood on one listener from starving the other events. The listeners are watched
// level-triggered, so callers left in the queue wake the loop again.
constexpr int AcceptsPerWakeUp = 64;
// With 25 refusals in one window, ten get a line each and RunDeadlines adds "15 more callers
// refused".
constexpr int RefusalLinesASecond = 10;

// What a page and every refusal to a browser carries.
constexpr std::string_view PageHeaders =
    "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";

// The kind goes in the upper half of epoll's 64-bit value and the descriptor in the lower:
// connection 7 is 0x300000007. Dispatch takes them apart again.
enum Kind : uint64_t { ListenerKind = 1, SignalKind = 2, ConnectionKind = 3 };
uint64_t Tag(Kind kind, int fd) {
  return (static_cast<uint64_t>(kind) << 32) | static_cast<uint32_t>(fd);
}

// Monotonic, so setting the system clock moves no deadline.
int64_t MonotonicMillis() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// A refusal a browser can read: the words in a plain-text page.
std::string HttpRefusal(int status, std::string_view words) {
  return wire::HttpResponse(
      status, std::string(PageHeaders) + "Content-Type: text/plain; charset=utf-8\r\n", words);
}

}  // namespace

struct Server::Connection {
  Connection(int f, std::string a, std::string p, wire::Protocol protocol, Charset charset)
      : fd(f),
        address(std::move(a)),
        peer(std::move(p)),
        protocol(protocol),
        codec(wire::MakeCodec(protocol)),
        editor(charset) {}
  int fd;
  std::string address, peer;
  wire::Protocol protocol;  // what the caller speaks at the prompt and in the door
  Phase phase = Phase::Name;
  bool counted = false;  // counts against its address
  std::unique_ptr<wire::Codec> codec;
  std::unique_ptr<wire::HttpRequestReader> request;  // while a browser's request is read
  NameEditor editor;
  std::string out;
  std::size_t maxPending = MaxPending;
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
      admission_(settings_.options.perAddress, settings_.options.connectRate),
      nodes_(settings_, log) {}

Server::~Server() {
  for (auto& [fd, c] : connections_) close(fd);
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
  nodes_.SetDescriptors(homeFd_, nullFd_);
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
  for (const Listener& l : listeners_)
    Log("listening on " + l.where + (l.web ? " for browsers (http://" + l.where + "/)" : ""));
  Log(std::to_string(nodes_.Count()) + " nodes in " + settings_.home + ", door " + settings_.door);
  epoll_event events[64];
  for (;;) {
    if (stopping_ && nodes_.Running() == 0 && connections_.empty()) break;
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
      for (const Listener& l : listeners_) {
        if (l.fd == fd) AcceptCallers(l);
      }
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

void Server::AcceptCallers(const Listener& listener) {
  for (int i = 0; i < AcceptsPerWakeUp && !stopping_; ++i) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd, &address, listener.web);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE) {
      // Out of descriptors: the spare one lets the caller in just to close
      // it, so it is not left waiting in the backlog, waking the loop.
      LogLimited("out of descriptors; closing a new caller at once");
      close(spareFd_);
      int taken = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (taken >= 0) close(taken);
      spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (errno != EAGAIN) {
      Log(std::string("cannot take a caller: ") + strerror(errno));
    }
    return;
  }
}

// A browser's connection may be for the page alone, so only the line's
// upgrade looks for a free node; the other limits hold for every connection.
void Server::Admit(int fd, const void* sockaddr, bool web) {
  std::string address = AddressKey(sockaddr), peer = AddressText(sockaddr, true);
  host::NoDelay(fd);
  auto refuse = [&](const char* why, const char* words) {
    Refuse(fd, peer, why, web ? HttpRefusal(503, words) : std::string(words));
  };
  Admission::Verdict verdict = admission_.Arrive(address, now_);
  if (verdict == Admission::Verdict::AddressFull && MakeRoomAt(address))
    verdict = admission_.Arrive(address, now_);
  switch (verdict) {
    case Admission::Verdict::AddressFull:
      return refuse("too many connections from the address", text::AddressFull);
    case Admission::Verdict::TooFast:
      return refuse("too many new connections a second", text::TooFast);
    case Admission::Verdict::Admitted:
      break;
  }
  const int maxWaiting = WaitingPerNode * nodes_.Count() + WaitingExtra;
  const bool busy = !web && nodes_.Free() == 0;
  if (busy || (Waiting() >= maxWaiting && !MakeRoom())) {
    admission_.Leave(address);
    return refuse(busy ? "every node busy" : "too many callers waiting",
                  busy ? text::Busy : text::TooManyWaiting);
  }
  const wire::Protocol protocol = web ? wire::Protocol::WebSocket : wire::Protocol::Telnet;
  auto owned = std::make_unique<Connection>(fd, address, peer, protocol,
                                            web ? Charset::Utf8 : settings_.options.nameCharset);
  Connection& c = *owned;
  connections_[fd] = std::move(owned);
  c.counted = true;
  c.lastInput = now_;
  if (!web) return Greet(c);
  c.phase = Phase::Request;
  c.codec = wire::MakeCodec(wire::Protocol::Raw);
  c.request = std::make_unique<wire::HttpRequestReader>();
  c.deadline = now_ + SilentMillis;
  Watch(c);
}

// A browser has been heard already (its request): only a telnet caller can
// be silent at the prompt.
void Server::Greet(Connection& c) {
  c.phase = Phase::Name;
  c.nameDeadline = now_ + settings_.options.nameTimeout * 1000LL;
  c.deadline = c.heard ? c.nameDeadline : std::min(c.nameDeadline, now_ + SilentMillis);
  uint8_t opening[wire::Codec::ControlRoom];
  SendRaw(c, std::string_view(reinterpret_cast<const char*>(opening), c.codec->Opening(opening)));
  Send(c, text::Greeting);
  Send(c, text::Prompt);
  Watch(c);
  Flush(c);
}

// The waiting room is full: the caller who has been quiet longest, at the
// prompt or in a browser's request, gives way, so callers who trickle a
// byte now and then cannot keep every new one out. False when nobody there
// is still waiting.
bool Server::MakeRoom() {
  Connection* idlest = nullptr;
  for (auto& [fd, c] : connections_) {
    const bool waiting = c->phase == Phase::Name || c->phase == Phase::Request;
    if (waiting && (idlest == nullptr || c->lastInput < idlest->lastInput)) idlest = c.get();
  }
  if (idlest == nullptr) return false;
  LogLimited(idlest->peer + " gave way to a new caller after " +
             std::to_string((now_ - idlest->lastInput) / 1000) + " s without a key");
  if (idlest->phase == Phase::Request) {
    SendRaw(*idlest, HttpRefusal(503, text::TooManyWaiting));
    StartClosing(*idlest, "");
  } else {
    StartClosing(*idlest, text::TooManyWaiting);
  }
  return true;
}

// The address is full: its browser connection that has sent no request
// for longest gives way to the new one. A browser opens spare connections
// in case it needs them and may leave them unused, and they would keep its
// own page out; one is closed without a word (it sent none). One whose
// request has come but is not read yet is no spare. Telnet callers keep
// their places: a client answers the options at once, but not always
// before its next connection comes. False when there is no spare.
bool Server::MakeRoomAt(const std::string& address) {
  Connection* oldest = nullptr;
  for (auto& [fd, c] : connections_) {
    if (c->phase != Phase::Request || c->heard || !c->counted || c->address != address) continue;
    char next;
    if (recv(c->fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) != -1 || errno != EAGAIN) continue;
    if (oldest == nullptr || c->lastInput < oldest->lastInput) oldest = c.get();
  }
  if (oldest == nullptr) return false;
  Drop(*oldest);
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
  auto owned =
      std::make_unique<Connection>(fd, std::string(), peer, wire::Protocol::Raw, Charset::Cp437);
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
    case Phase::Request:
      ReadRequest(c);
      break;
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

// Takes out only the request's head: after an upgrade, what follows is the
// caller's first frames.
void Server::ReadRequest(Connection& c) {
  uint8_t raw[wire::HttpRequestReader::MaxHead];
  ssize_t n = recv(c.fd, raw, sizeof raw, MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Drop(c);  // a browser's spare connection, closed unused
  if (!c.heard) c.deadline = now_ + RequestMillis;
  c.heard = true;
  c.lastInput = now_;
  const std::size_t used = c.request->Feed(raw, static_cast<std::size_t>(n));
  (void)!recv(c.fd, raw, used, 0);
  switch (c.request->Status()) {
    case wire::HttpRequestReader::State::Reading:
      return;
    case wire::HttpRequestReader::State::Done:
      return AnswerRequest(c);
    case wire::HttpRequestReader::State::Bad:
      LogLimited("refused " + c.peer + ": not an HTTP request (400)");
      SendRaw(c, HttpRefusal(400, "Bad Request\n"));
      return StartClosing(c, "");
    case wire::HttpRequestReader::State::TooLarge:
      LogLimited("refused " + c.peer + ": a request head over " +
                 std::to_string(wire::HttpRequestReader::MaxHead) + " bytes (431)");
      SendRaw(c, HttpRefusal(431, "Request Header Fields Too Large\n"));
      return StartClosing(c, "");
  }
}

// The page's own files, by the fixed list, or the line.
void Server::AnswerRequest(Connection& c) {
  const wire::HttpRequest& r = c.request->Request();
  if (r.Path() == LinePath) return Upgrade(c);
  const bool head = r.method == "HEAD";
  const PageFile* file = FindPageFile(r.Path());
  if (r.method != "GET" && !head) {
    LogLimited("refused " + c.peer + ": " + common::SafeText(r.method, 20) + " (405)");
    SendRaw(c, wire::HttpResponse(405, std::string(PageHeaders) + "Allow: GET, HEAD\r\n",
                                  "Method Not Allowed\n"));
  } else if (file == nullptr) {
    LogLimited("refused " + c.peer + ": no page at " + common::SafeText(r.Path(), 80) + " (404)");
    SendRaw(c, HttpRefusal(404, "Not Found\n"));
  } else {
    const bool gzip = wire::HttpRequest::HasToken(r.acceptEncoding, "gzip");
    std::string headers = std::string(PageHeaders) + "Content-Type: " + std::string(file->type) +
                          "\r\nVary: Accept-Encoding\r\n";
    if (gzip) headers += "Content-Encoding: gzip\r\n";
    const std::string response =
        wire::HttpResponse(200, headers, gzip ? file->gzipped : file->body, head);
    c.maxPending = std::max(MaxPending, response.size());
    SendRaw(c, response);
  }
  StartClosing(c, "");
}

void Server::Upgrade(Connection& c) {
  const wire::UpgradeAnswer answer =
      wire::AnswerUpgrade(c.request->Request(), settings_.options.webOrigins);
  SendRaw(c, answer.response);
  if (answer.status != 101) {
    LogLimited("refused " + c.peer + ": " + common::SafeText(answer.why, 120) + " (" +
               std::to_string(answer.status) + ")");
    return StartClosing(c, "");
  }
  c.request.reset();
  c.codec = wire::MakeCodec(wire::Protocol::WebSocket);
  if (nodes_.Free() == 0) {
    LogLimited("refused " + c.peer + ": every node busy");
    return StartClosing(c, text::Busy, wire::close_code::TryAgainLater);
  }
  Greet(c);
}

// Reads with MSG_PEEK and takes out only what the name used, so keys typed
// after Enter stay in the connection for the door: of the Enter's own unit
// (a CR's LF, the frame it came in) the rest is taken too.
void Server::ReadName(Connection& c) {
  uint8_t raw[512];
  ssize_t n = recv(c.fd, raw, sizeof raw, MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    Log(c.peer + " hung up at the name prompt");
    return Drop(c);
  }
  if (!c.heard) c.deadline = c.nameDeadline;
  c.heard = true;
  c.lastInput = now_;
  const std::size_t count = static_cast<std::size_t>(n);
  std::size_t used = count;
  bool entered = false;
  std::string echo;
  uint8_t data[1], replies[wire::Codec::ReplyRoom(1)];
  auto decode = [&](std::size_t i) {
    std::size_t replyCount = 0;
    std::size_t got = c.codec->Decode(raw + i, 1, data, replies, replyCount);
    SendRaw(c, std::string_view(reinterpret_cast<const char*>(replies), replyCount));
    return got;
  };
  for (std::size_t i = 0; i < count && !entered; ++i) {
    std::size_t got = decode(i);
    if (c.codec->Ended()) {
      (void)!recv(c.fd, raw, i + 1, 0);
      (void)!send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      Log(c.peer + " hung up at the name prompt (close code " +
          std::to_string(c.codec->CloseCode()) + ")");
      return Drop(c);
    }
    if (got == 0) continue;
    echo.clear();
    NameEditor::Result result = c.editor.Feed(data[0], now_, echo);
    Send(c, echo);
    if (result == NameEditor::Result::Empty) Send(c, text::Prompt);
    if (result == NameEditor::Result::Entered) {
      entered = true;
      used = i + 1;
      while (used < count && c.codec->Belongs(raw[used])) decode(used++);
    }
  }
  (void)!recv(c.fd, raw, used, 0);
  c.input += used;
  if (!entered && c.input > MaxNameInput) {
    Log(c.peer + " sent too much at the name prompt");
    return StartClosing(c, text::TooMuchInput);
  }
  if (entered) {
    c.name = std::string(c.editor.Name());
    // The unit's rest is not here yet: wait for it, briefly where the
    // unit is whole without it.
    const bool more = used == count && c.codec->Unfinished();
    c.phase = more ? Phase::AfterEnter : Phase::Handover;
    c.deadline = more && c.codec->WholeWithout() ? now_ + LineEndMillis : c.nameDeadline;
  }
  Watch(c);
  Flush(c);
}

void Server::ReadAfterEnter(Connection& c) {
  uint8_t raw[512];
  ssize_t n = recv(c.fd, raw, sizeof raw, MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    Log(c.peer + " hung up at the name prompt");
    return Drop(c);
  }
  const std::size_t count = static_cast<std::size_t>(n);
  std::size_t used = 0;
  uint8_t data[1], replies[wire::Codec::ReplyRoom(1)];
  while (used < count && c.codec->Belongs(raw[used])) {
    std::size_t replyCount = 0;
    c.codec->Decode(raw + used++, 1, data, replies, replyCount);
  }
  (void)!recv(c.fd, raw, used, 0);
  if (used < count || !c.codec->Unfinished()) {
    c.phase = Phase::Handover;
    c.deadline = c.nameDeadline;
  }
  Watch(c);
  Flush(c);
}

void Server::Discard(Connection& c) {
  char sink[4096];
  // Emptied until EAGAIN, since unread input at the close would cause the reset that lingering is
  // there to avoid.
  for (;;) {
    ssize_t n = recv(c.fd, sink, sizeof sink, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    return Drop(c);  // the caller has closed too, or the connection broke
  }
}

// Queues bytes for the caller in its protocol's form.
void Server::Send(Connection& c, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t at = c.out.size();
  c.out.resize(at + wire::Codec::EncodedRoom(bytes.size()));
  const std::size_t n =
      c.codec->Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                      reinterpret_cast<uint8_t*>(c.out.data() + at));
  c.out.resize(at + n);
}

void Server::SendRaw(Connection& c, std::string_view bytes) { c.out.append(bytes); }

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
  if (c.out.size() > c.maxPending) {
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

void Server::StartClosing(Connection& c, const std::string& text, uint16_t code) {
  if (c.counted) admission_.Leave(c.address);
  c.counted = false;
  c.phase = Phase::Closing;
  c.deadline = now_ + LingerMillis;
  Send(c, text);
  uint8_t bye[wire::Codec::ControlRoom];
  SendRaw(c, std::string_view(reinterpret_cast<const char*>(bye), c.codec->Goodbye(code, bye)));
  Watch(c);
  Flush(c);
}

// Reading is watched except while the connection is being handed over;
// writing only while bytes wait.
void Server::Watch(Connection& c) {
  uint32_t want = (c.phase == Phase::Handover ? 0u : EPOLLIN) | (c.out.empty() ? 0u : EPOLLOUT);
  // With nothing watched and nothing wanted this goes on to the removal, whose error is ignored.
  if (want == c.watched && c.watched != 0) return;
  epoll_event e{};
  e.events = want;
  e.data.u64 = Tag(ConnectionKind, c.fd);
  // Also the way back in for a caller taken out for the handover and then turned away.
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
  // Copied because erase destroys c, and the key must not live inside it.
  const int fd = c.fd;
  close(fd);  // also leaves the epoll set
  connections_.erase(fd);
}

// ---- doors

void Server::Launch(Connection& c) {
  const Caller caller{c.fd, c.address, c.peer, c.name, c.protocol};
  switch (nodes_.Launch(caller, now_)) {
    case NodeTable::Start::Busy:
      Log(c.peer + " (" + Quoted(c.name) + ") found every node busy");
      return StartClosing(c, text::Busy, wire::close_code::TryAgainLater);
    case NodeTable::Start::Failed:
      return StartClosing(c, text::NotStarted);
    case NodeTable::Start::Started:
      break;
  }
  if (c.watched != 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  connections_.erase(c.fd);  // the descriptor stays open, held by the node; so does its count
}

// A door has ended: its caller's connection is the server's again, for the
// last words and the goodbye of its protocol.
void Server::TakeBack(const NodeTable::Ended& ended) {
  const Caller& caller = ended.caller;
  admission_.Leave(caller.address);
  auto owned = std::make_unique<Connection>(caller.fd, caller.address, caller.peer, caller.protocol,
                                            Charset::Cp437);
  Connection& c = *owned;
  connections_[caller.fd] = std::move(owned);
  StartClosing(c, ended.lastWords);
}

// ---- signals, stopping, deadlines

void Server::ReadSignals() {
  signalfd_siginfo info{};
  while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    switch (info.ssi_signo) {
      case SIGCHLD:
        for (const NodeTable::Ended& ended : nodes_.Reap(now_, stopping_)) TakeBack(ended);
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
          graceDeadline_ = 0;
          nodes_.EndVisitsNow(now_);
        }
        break;
    }
  }
}

void Server::BeginStop() {
  stopping_ = true;
  Log("stopping: " + std::to_string(nodes_.Running()) + " visits running, given " +
      std::to_string(settings_.options.grace) + " s to end");
  for (Listener& l : listeners_) {
    close(l.fd);
    l.fd = -1;
  }
  std::vector<Connection*> waiting;
  for (auto& [fd, c] : connections_) {
    if (c->phase != Phase::Closing) waiting.push_back(c.get());
  }
  for (Connection* c : waiting) {
    if (c->phase == Phase::Request) {
      SendRaw(*c, HttpRefusal(503, text::Stopping));
      StartClosing(*c, "");
    } else {
      StartClosing(*c, text::Stopping, wire::close_code::GoingAway);
    }
  }
  nodes_.TellCallers(text::Stopping);
  graceDeadline_ = now_ + settings_.options.grace * 1000LL;
  if (settings_.options.grace == 0) {
    graceDeadline_ = 0;
    nodes_.EndVisitsNow(now_);
  }
}

void Server::RunDeadlines() {
  if (refusalsLogged_ > 0 && now_ - refusalWindow_ >= 1000) {
    if (refusalsUnlogged_ > 0)
      Log(std::to_string(refusalsUnlogged_) + " more callers refused or closed");
    refusalsLogged_ = 0;
    refusalsUnlogged_ = 0;
  }
  if (stopping_ && graceDeadline_ != 0 && now_ >= graceDeadline_) {
    Log("grace over: ending " + std::to_string(nodes_.Running()) + " visits");
    graceDeadline_ = 0;
    nodes_.EndVisitsNow(now_);
  }
  nodes_.RunDeadlines(now_);
  std::vector<Connection*> due;
  for (auto& [fd, c] : connections_) {
    if (now_ >= c->deadline) due.push_back(c.get());
  }
  for (Connection* c : due) {
    switch (c->phase) {
      case Phase::Request:
        if (c->heard) {
          LogLimited("refused " + c->peer + ": no whole request in time (408)");
          SendRaw(*c, HttpRefusal(408, "Request Timeout\n"));
          StartClosing(*c, "");
        } else {
          LogLimited(c->peer + " sent nothing in " + std::to_string(SilentMillis / 1000) + " s");
          Drop(*c);
        }
        break;
      case Phase::Name:
        if (c->heard) {
          Log(c->peer + " gave no name in time");
        } else {
          LogLimited(c->peer + " sent nothing in " + std::to_string(SilentMillis / 1000) + " s");
        }
        StartClosing(*c, text::NameTimedOut);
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
  int64_t next = nodes_.NextDeadline();
  if (stopping_ && graceDeadline_ != 0) next = std::min(next, graceDeadline_);
  if (refusalsUnlogged_ > 0) next = std::min(next, refusalWindow_ + 1000);
  for (const auto& [fd, c] : connections_) next = std::min(next, c->deadline);
  if (next == INT64_MAX) return -1;
  const int64_t wait = next - MonotonicMillis();
  return wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>(wait + 1, INT_MAX));
}

// Callers whose echo is still being sent before the handover count too; those in a game are held
// by nodes, not here.
int Server::Waiting() const {
  int n = 0;
  for (const auto& [fd, c] : connections_) n += c->phase != Phase::Closing;
  return n;
}

}  // namespace server
