#include "pc/lines/stream_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "host/system_calls.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/host/signals.h"
#include "pc/lines/fake_sink.h"
#include "pc/lines/line_settings.h"
#include "pc/lines/socket_line.h"
#include "pc/lines/stdio_line.h"
#include "wire/telnet.h"

namespace pc {
namespace {

using testing::FakeSink;

// Bytes 0..255 over and over, so order and every value are checked. What
// a caller sends leaves out ESC, which starts the key sequences the line
// takes out, and on telnet lines CR, whose CR NUL and CR LF folding is
// tested elsewhere.
std::string Pattern(std::size_t n, bool fromCaller, bool telnet = false) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    auto b = static_cast<char>(i * 7 % 256);
    if ((fromCaller && b == '\x1b') || (telnet && b == '\r')) continue;
    s.push_back(b);
  }
  return s;
}

std::string Escaped(const std::string& data) {
  std::string s;
  for (char c : data) {
    s.push_back(c);
    if (static_cast<uint8_t>(c) == wire::telnet::IAC) s.push_back(c);
  }
  return s;
}

void SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads until n bytes came, the stream ended or nothing came for a while.
std::string ReceiveUpTo(int fd, std::size_t n) {
  std::string got;
  char buf[65536];
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) break;
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// Transmits every byte as the UART does: a refused byte waits for
// TransmitReady. Then the door turns to wait, which lets the last batch go.
bool TransmitAll(Line& line, FakeSink& sink, Activity& activity, const std::string& data) {
  for (char c : data) {
    for (;;) {
      int seen = sink.TransmitReadyCount();  // before, so a quick TransmitReady is not missed
      if (line.Transmit(static_cast<uint8_t>(c))) break;
      if (!sink.WaitUntil([seen](FakeSink& s) { return s.transmitReady_ > seen; })) return false;
    }
  }
  activity.MainFlowWaits();
  return true;
}

// A line of each kind with the far end's socket.
struct Connection {
  std::unique_ptr<StreamLine> line;
  int peer = -1;
  int lineFd = -1;               // the line's own socket, where one is made here
  std::size_t openingBytes = 0;  // what the line sent by itself first
  ~Connection() {
    line.reset();
    if (peer >= 0) close(peer);
  }
};

enum class Kind { FdRaw, FdTelnet, Listen, Connect, Pipes };

int ListeningSocket(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int Dial(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

class StreamLineTest : public ::testing::Test {
 protected:
  SystemClock clock_;
  Activity activity_{clock_};
  FakeSink sink_;

  void Open(Kind kind, Connection& c) {
    std::string error;
    if (kind == Kind::FdRaw || kind == Kind::FdTelnet) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      c.peer = sv[0];
      c.lineFd = sv[1];
      c.line = OpenFdLine(1, sv[1],
                          kind == Kind::FdTelnet ? wire::Protocol::Telnet : wire::Protocol::Raw,
                          clock_, activity_, error);
    } else if (kind == Kind::Listen) {
      auto line = std::make_unique<ListenLine>(clock_, activity_, wire::Protocol::Telnet, 1);
      ASSERT_TRUE(line->Bind("127.0.0.1", 0, error)) << error;
      c.peer = Dial(line->BoundPort());
      ASSERT_TRUE(line->AnswerCall(error)) << error;
      c.line = std::move(line);
      c.openingBytes = wire::Telnet::OpeningLength;
    } else if (kind == Kind::Connect) {
      uint16_t port = 0;
      int server = ListeningSocket(port);
      c.line = OpenConnectLine(1, "127.0.0.1", port, wire::Protocol::Raw, clock_, activity_, error);
      c.peer = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      close(server);
    } else {
      // Standard I/O's way of working, on a pair of sockets standing in for
      // the two pipes (so the test's own standard I/O stays put).
      int in[2], out[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
      shutdown(in[1], SHUT_WR);
      shutdown(out[1], SHUT_RD);
      StreamLine::Options options;
      options.ending = StreamLine::Ending::Close;
      c.line = std::make_unique<StreamLine>(clock_, activity_, options);
      c.line->Connect(in[1], out[1]);
      // One peer socket for both directions would need a relay; keep both.
      extraPeer_ = out[0];
      c.peer = in[0];
    }
    ASSERT_TRUE(c.line) << error;
    c.line->Attach(&sink_);
    c.line->SetModemOutputs(true, true);
  }
  int ReadPeer(const Connection& c) const { return extraPeer_ >= 0 ? extraPeer_ : c.peer; }
  void TearDown() override {
    if (extraPeer_ >= 0) close(extraPeer_);
  }
  int extraPeer_ = -1;
};

TEST_F(StreamLineTest, FloodBothWaysThroughEveryKind) {
  const std::pair<Kind, bool> kinds[] = {{Kind::FdRaw, false},
                                         {Kind::FdTelnet, true},
                                         {Kind::Listen, true},
                                         {Kind::Connect, false},
                                         {Kind::Pipes, false}};
  for (const auto& entry : kinds) {
    const Kind kind = entry.first;
    const bool telnet = entry.second;  // clang 14 cannot capture a structured binding
    SCOPED_TRACE(static_cast<int>(kind));
    sink_.SetRoom(16);
    Connection c;
    Open(kind, c);
    EXPECT_TRUE(sink_.WaitForDcd(true));
    std::string in = Pattern(256 * 1024, true, telnet);
    std::thread feeder([&] { SendAll(c.peer, telnet ? Escaped(in) : in); });
    EXPECT_TRUE(sink_.WaitForBytes(in.size()));
    feeder.join();
    EXPECT_TRUE(sink_.Received() == in) << "received " << sink_.Received().size();

    std::string out = Pattern(64 * 1024, false);
    std::string wire = telnet ? Escaped(out) : out;
    std::string got;
    std::thread reader([&] { got = ReceiveUpTo(ReadPeer(c), c.openingBytes + wire.size()); });
    EXPECT_TRUE(TransmitAll(*c.line, sink_, activity_, out));
    reader.join();
    ASSERT_EQ(got.size(), c.openingBytes + wire.size());
    EXPECT_TRUE(got.substr(c.openingBytes) == wire);
    c.line.reset();
    sink_.received_.clear();
    if (extraPeer_ >= 0) close(extraPeer_);
    extraPeer_ = -1;
  }
}

// The caller's terminal as the line serves it: UTF-8 both ways when the
// terminal speaks it, and its key sequences taken out of what it types.
TEST_F(StreamLineTest, ServesTheCallersTerminal) {
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8);
    Connection c;
    Open(Kind::FdTelnet, c);
    if (utf8) c.line->SetCallerCharset(Charset::Utf8);
    for (char b : std::string("\xC9\xCD\xBB \xE3r\xFF")) c.line->Transmit(static_cast<uint8_t>(b));
    activity_.MainFlowWaits();
    std::string screen = utf8 ? "╔═╗ πr\u00A0" : "\xC9\xCD\xBB \xE3r\xFF\xFF";
    EXPECT_EQ(ReceiveUpTo(c.peer, screen.size()), screen);
    SendAll(c.peer, std::string(utf8 ? "é" : "\x82") + "\x1bOQ1\x1b[3~2");  // F2, Delete
    EXPECT_TRUE(sink_.WaitForBytes(3));
    EXPECT_EQ(sink_.Received(),
              "\x82"
              "12");
    sink_.received_.clear();
  }
}

// Told to find the caller's character set out, a line holds the door's
// output until it knows: a telnet line asks the client (CHARSET, then the
// terminal's name), and where that leaves it open, or on a line without
// telnet, the terminal's cursor report after the probe decides. The report
// never reaches the door; a caller who says nothing gets code page 437.
TEST_F(StreamLineTest, AutoHoldsTheOutputUntilItKnows) {
  using namespace std::string_literals;
  const std::string ask = "\xFF\xFB\x2A\xFF\xFD\x18";  // WILL CHARSET, DO TERMINAL-TYPE
  const std::string request = "\xFF\xFA\x2A\x01;UTF-8\xFF\xF0";
  const std::string sendName = "\xFF\xFA\x18\x01\xFF\xF0";
  const std::string probe = "\r\xC3\xA9\x1b[6n", erase = "\r        \r";
  const std::string refuses = "\xFF\xFE\x2A\xFF\xFC\x18";  // DONT CHARSET, WONT TERMINAL-TYPE
  struct Exchange {
    std::string comes, reply;
  };
  struct Case {
    const char* what;
    Kind kind;
    bool beforeTheCall;  // told before the caller came (listen:,auto)
    std::vector<Exchange> exchanges;
    std::string screen;  // what the door's 0xC9 and anything before it become
    bool utf8;
  };
  const Case cases[] = {
      {"accepts UTF-8",
       Kind::FdTelnet,
       false,
       {{ask, "\xFF\xFD\x2A"}, {request, "\xFF\xFA\x2A\x02UTF-8\xFF\xF0"}},
       "╔",
       true},
      {"names a UTF-8 terminal",
       Kind::FdTelnet,
       false,
       {{ask, "\xFF\xFE\x2A\xFF\xFB\x18"}, {sendName, "\xFF\xFA\x18\x00XTERM\xFF\xF0"s}},
       "╔",
       true},
      {"names a BBS client",
       Kind::FdTelnet,
       false,
       {{ask, "\xFF\xFE\x2A\xFF\xFB\x18"},
        {sendName,
         "\xFF\xFA\x18\x00"
         "ANSI\xFF\xF0"s}},
       "\xC9",
       false},
      {"refuses both, counts one column",
       Kind::FdTelnet,
       false,
       {{ask, refuses}, {probe, "\x1b[1;2R"}},
       erase + "╔",
       true},
      {"answers before it is called on",
       Kind::Listen,
       true,
       {{ask, refuses}, {probe, "\x1b[1;2R"}},
       erase + "╔",
       true},
      {"no telnet, counts two columns",
       Kind::FdRaw,
       false,
       {{probe, "\x1b[1;3R"}},
       erase + "\xC9",
       false},
      {"says nothing", Kind::FdTelnet, false, {{ask, ""}}, probe + erase + "\xC9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection conn;
    if (c.beforeTheCall) {
      std::string error;
      auto line = std::make_unique<ListenLine>(clock_, activity_, wire::Protocol::Telnet, 1);
      ASSERT_TRUE(line->Bind("127.0.0.1", 0, error)) << error;
      line->SetCallerCharset(Charset::Auto);
      conn.peer = Dial(line->BoundPort());
      ASSERT_TRUE(line->AnswerCall(error)) << error;
      conn.line = std::move(line);
      conn.line->Attach(&sink_);
      conn.line->SetModemOutputs(true, true);
      EXPECT_EQ(ReceiveUpTo(conn.peer, wire::Telnet::OpeningLength).size(),
                wire::Telnet::OpeningLength);
    } else {
      Open(c.kind, conn);
      conn.line->SetCallerCharset(Charset::Auto);
    }
    conn.line->Transmit(0xC9);
    activity_.MainFlowWaits();
    for (const Exchange& e : c.exchanges) {
      EXPECT_EQ(ReceiveUpTo(conn.peer, e.comes.size()), e.comes);
      pollfd p{conn.peer, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 50), 0) << "the door's byte went out before the answer";
      SendAll(conn.peer, e.reply);
    }
    EXPECT_EQ(ReceiveUpTo(conn.peer, c.screen.size()), c.screen);
    SendAll(conn.peer, c.utf8 ? "é" : "\x82");
    EXPECT_TRUE(sink_.WaitForBytes(1));
    EXPECT_EQ(sink_.Received(), "\x82") << "the report is the line's, not the door's";
    sink_.received_.clear();
  }
}

TEST_F(StreamLineTest, ReceiverHeldBackWhileRtsIsDownLosesNothing) {
  Connection c;
  Open(Kind::FdRaw, c);
  c.line->SetModemOutputs(true, false);  // RTS down
  std::string data = Pattern(8 * 1024 * 1024, true);
  fcntl(c.peer, F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  for (int idle = 0; sent < data.size() && idle < 50;) {
    ssize_t n = send(c.peer, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      idle = 0;
    } else {
      ++idle;
      pollfd room{c.peer, POLLOUT, 0};
      poll(&room, 1, 2);  // the line taking bytes would make room
    }
  }
  EXPECT_LT(sent, data.size()) << "the sender was never held back";
  EXPECT_EQ(sink_.Received().size(), 0u);

  fcntl(c.peer, F_SETFL, 0);
  c.line->SetModemOutputs(true, true);
  std::thread feeder([&] { SendAll(c.peer, data.substr(sent)); });
  EXPECT_TRUE(sink_.WaitForBytes(data.size()));
  feeder.join();
  EXPECT_TRUE(sink_.Received() == data);
}

TEST_F(StreamLineTest, RoomComingBackIsNoticed) {
  Connection c;
  Open(Kind::FdRaw, c);
  sink_.SetRoom(0);  // the UART's FIFO is full
  SendAll(c.peer, "abc");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink_.Received(), "");
  sink_.SetRoom(1);
  c.line->ReceiveRoomChanged();
  EXPECT_TRUE(sink_.WaitForBytes(3));
  EXPECT_EQ(sink_.Received(), "abc");
}

TEST_F(StreamLineTest, BackedUpSocketDropsCtsThenRefusesBytesAndRecovers) {
  Connection c;
  Open(Kind::FdRaw, c);
  int size = 4096;
  setsockopt(c.peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  std::string data = Pattern(2 * 1024 * 1024, false);
  std::size_t i = 0;
  while (i < data.size() && c.line->Transmit(static_cast<uint8_t>(data[i]))) ++i;
  ASSERT_LT(i, data.size()) << "the line never pushed back";
  EXPECT_TRUE(sink_.WaitUntil([](FakeSink& s) { return s.ctsWentDown_; }));

  std::string got;
  std::thread reader([&] { got = ReceiveUpTo(c.peer, data.size()); });
  EXPECT_TRUE(TransmitAll(*c.line, sink_, activity_, data.substr(i)));
  reader.join();
  EXPECT_TRUE(sink_.WaitUntil([](FakeSink& s) { return s.cts_; }));
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(StreamLineTest, CallerLeavingDropsCarrierAndLineSwallowsOutput) {
  for (bool rtsUp : {true, false}) {
    Connection c;
    Open(Kind::FdRaw, c);
    EXPECT_TRUE(sink_.WaitForDcd(true));
    if (!rtsUp) c.line->SetModemOutputs(true, false);  // not reading: still noticed
    close(c.peer);
    c.peer = -1;
    EXPECT_TRUE(sink_.WaitForDcd(false)) << rtsUp;
    EXPECT_TRUE(sink_.Cts());
    for (int k = 0; k < 100'000; ++k) ASSERT_TRUE(c.line->Transmit('x'));
  }
}

TEST_F(StreamLineTest, DtrDropHangsUp) {
  Connection c;
  Open(Kind::FdRaw, c);
  c.line->Transmit('!');
  c.line->SetModemOutputs(false, true);
  EXPECT_TRUE(sink_.WaitForDcd(false));
  EXPECT_EQ(ReceiveUpTo(c.peer, 100), "!");  // then the end of the stream
  c.line->SetModemOutputs(true, true);       // DTR back up: the call stays ended
  EXPECT_FALSE(sink_.Dcd());
  // The modem is still there to talk to, with nobody on the line.
  for (char b : std::string("ATO\r")) c.line->Transmit(static_cast<uint8_t>(b));
  EXPECT_TRUE(sink_.WaitForBytes(2));
  EXPECT_EQ(sink_.Received(), "3\r");
}

TEST_F(StreamLineTest, EscapeAndAthHangUpInRealTime) {
  Connection c;
  Open(Kind::FdRaw, c);
  for (char b : std::string("bye")) c.line->Transmit(static_cast<uint8_t>(b));
  std::this_thread::sleep_for(std::chrono::microseconds(VirtualModem::GuardMicros + 100'000));
  for (int k = 0; k < 3; ++k) {
    c.line->Transmit(VirtualModem::EscapeChar);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(sink_.WaitForBytes(2));
  EXPECT_EQ(sink_.Received(), "0\r");
  EXPECT_TRUE(sink_.Dcd());
  for (char b : std::string("ATH\r")) c.line->Transmit(static_cast<uint8_t>(b));
  EXPECT_TRUE(sink_.WaitForDcd(false));
  EXPECT_EQ(ReceiveUpTo(c.peer, 100), "bye");
}

TEST_F(StreamLineTest, ListeningLineOpensTheNegotiation) {
  Connection c;
  Open(Kind::Listen, c);
  std::string opening = ReceiveUpTo(c.peer, wire::Telnet::OpeningLength);
  uint8_t expected[wire::Telnet::OpeningLength];
  wire::Telnet().Opening(expected);
  EXPECT_EQ(opening, std::string(reinterpret_cast<char*>(expected), wire::Telnet::OpeningLength));
  // A client agreeing to it all gets no further negotiation, and its typing arrives.
  const uint8_t answer[] = {255, 253, 1,   255, 253, 3,   255, 251,  3, 255,
                            253, 0,   255, 251, 0,   'h', 'i', '\r', 0};
  SendAll(c.peer, std::string(reinterpret_cast<const char*>(answer), sizeof answer));
  EXPECT_TRUE(sink_.WaitForBytes(3));
  EXPECT_EQ(sink_.Received(), "hi\r");
  c.line->Transmit('.');
  activity_.MainFlowWaits();
  EXPECT_EQ(ReceiveUpTo(c.peer, 1), ".");
}

// Connections that end without a word, closed or reset (a port scanner, a
// health check), do not take the one call a listening line answers: the
// caller who comes after them gets it, and the opening with it.
TEST_F(StreamLineTest, PortProbesDoNotTakeTheCall) {
  ListenLine line(clock_, activity_, wire::Protocol::Telnet, 1);
  std::string error;
  ASSERT_TRUE(line.Bind("127.0.0.1", 0, error)) << error;
  bool answered = false;
  std::thread answer([&] { answered = line.AnswerCall(error); });
  int closed = Dial(line.BoundPort());
  close(closed);
  int reset = Dial(line.BoundPort());
  linger abort{1, 0};
  setsockopt(reset, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(reset);
  int caller = Dial(line.BoundPort());
  answer.join();
  ASSERT_TRUE(answered) << error;
  line.Attach(&sink_);
  line.SetModemOutputs(true, true);
  EXPECT_TRUE(sink_.Dcd());
  EXPECT_EQ(ReceiveUpTo(caller, wire::Telnet::OpeningLength).size(), wire::Telnet::OpeningLength);
  SendAll(caller, "hi");
  EXPECT_TRUE(sink_.WaitForBytes(2));
  EXPECT_EQ(sink_.Received(), "hi");
  close(caller);
}

// Faults the system puts into a line's sends and receives, put in through
// the table of system calls on the line's socket alone.
enum class Fault { ShortSends, InterruptedSends, ResetOnSend, InterruptedReceives, ResetOnReceive };

struct Injected {
  std::atomic<int> fd{-1};
  std::atomic<Fault> fault{Fault::ShortSends};
  std::atomic<int> calls{0};
  std::atomic<int> hits{0};  // calls the fault changed
};
Injected injected;

// Whether a call on fd fails here, with errno set: every other call is
// interrupted, or every call finds the connection reset.
bool FailsNow(int fd, Fault interrupted, Fault reset) {
  if (fd != injected.fd.load()) return false;
  const Fault fault = injected.fault.load();
  if (fault == interrupted && injected.calls++ % 2 == 0) {
    errno = EINTR;  // a signal came before anything moved
  } else if (fault == reset) {
    errno = ECONNRESET;
  } else {
    return false;
  }
  ++injected.hits;
  return true;
}

ssize_t FaultySend(int fd, const void* buffer, size_t count, int flags) {
  if (FailsNow(fd, Fault::InterruptedSends, Fault::ResetOnSend)) return -1;
  if (fd == injected.fd.load() && injected.fault.load() == Fault::ShortSends && count > 1) {
    ++injected.hits;
    count = count / 3 + 1;  // part of it, the rest for another send
  }
  return host::HostSystemCalls().send(fd, buffer, count, flags);
}

ssize_t FaultyReceive(int fd, void* buffer, size_t count, int flags) {
  if (FailsNow(fd, Fault::InterruptedReceives, Fault::ResetOnReceive)) return -1;
  return host::HostSystemCalls().recv(fd, buffer, count, flags);
}

// A short send leaves the rest for later, and an interrupted call is made
// again: every byte arrives once, in order, both ways. A reset connection
// is the caller gone: the carrier drops and the line lets go of it.
TEST_F(StreamLineTest, FaultsInSendAndReceiveLoseNothingOrHangUp) {
  struct Case {
    const char* name;
    Fault fault;
    bool hangsUp;
  };
  const Case cases[] = {
      {"short sends", Fault::ShortSends, false},
      {"interrupted sends", Fault::InterruptedSends, false},
      {"interrupted receives", Fault::InterruptedReceives, false},
      {"reset on send", Fault::ResetOnSend, true},
      {"reset on receive", Fault::ResetOnReceive, true},
  };
  host::SystemCallTable().send = FaultySend;
  host::SystemCallTable().recv = FaultyReceive;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sink_.received_.clear();
    injected.fd = -1;
    injected.fault = k.fault;
    injected.calls = injected.hits = 0;
    Connection c;
    Open(Kind::FdRaw, c);
    ASSERT_TRUE(sink_.WaitForDcd(true));
    injected.fd = c.lineFd;
    if (k.hangsUp) {
      if (k.fault == Fault::ResetOnSend) {
        c.line->Transmit('!');
        activity_.MainFlowWaits();
      } else {
        SendAll(c.peer, "?");
      }
      EXPECT_TRUE(sink_.WaitForDcd(false));
      EXPECT_EQ(sink_.Received(), "");
      EXPECT_EQ(ReceiveUpTo(c.peer, 1), "");  // let go: the end of the stream
    } else {
      const std::string keys = Pattern(4000, true);
      SendAll(c.peer, keys);
      EXPECT_TRUE(sink_.WaitForBytes(keys.size()));
      EXPECT_TRUE(sink_.Received() == keys) << "received " << sink_.Received().size();
      const std::string screen = Pattern(20000, false);
      std::string got;
      std::thread reader([&] { got = ReceiveUpTo(c.peer, screen.size()); });
      EXPECT_TRUE(TransmitAll(*c.line, sink_, activity_, screen));
      reader.join();
      EXPECT_TRUE(got == screen) << "sent " << got.size();
      c.line.reset();
      EXPECT_EQ(ReceiveUpTo(c.peer, 1), "");  // and nothing twice
    }
    EXPECT_GT(injected.hits.load(), 0);
  }
  host::ResetSystemCalls();
}

// What the door writes is gathered while it writes and leaves, in one go,
// when the door turns to wait for the caller: its idle polling says so.
// The virtual clock stands still, so no deadline of the line's own fires.
TEST(StreamLineGathering, ScreenLeavesWhenTheDoorTurnsToWait) {
  VirtualClock clock;
  Activity activity(clock);
  FakeSink sink;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string error;
  auto line = OpenFdLine(1, sv[1], wire::Protocol::Raw, clock, activity, error);
  ASSERT_TRUE(line) << error;
  line->Attach(&sink);
  line->SetModemOutputs(true, true);
  const std::string screen = Pattern(700, false);
  for (char c : screen) ASSERT_TRUE(line->Transmit(static_cast<uint8_t>(c)));
  pollfd p{sv[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0) << "the screen left before the door waited";
  for (int i = 0; i <= Activity::PollsBeforeIdle; ++i) activity.Poll();
  char buf[4096];
  ASSERT_EQ(poll(&p, 1, 10'000), 1);
  EXPECT_EQ(recv(sv[0], buf, sizeof buf, 0), static_cast<ssize_t>(screen.size()));
  EXPECT_EQ(std::string(buf, screen.size()), screen);
  line.reset();
  close(sv[0]);
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// The process being told to stop (SIGHUP, SIGTERM) is a lost carrier to the
// door. The request is process-wide and sticky, so it runs in a child.
TEST(StreamLineTermination, StopRequestDropsCarrier) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SystemClock clock;
        Activity activity(clock);
        FakeSink sink;
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        std::string error;
        auto line = OpenFdLine(1, sv[1], wire::Protocol::Raw, clock, activity, error);
        line->Attach(&sink);
        bool up = sink.WaitForDcd(true);
        RequestTermination();
        bool down = sink.WaitForDcd(false);
        std::_Exit(up && down ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// The real standard I/O line, in a child whose standard input and output
// are pipes to the test: bytes both ways, then end of input drops the
// carrier. Returns the exit code for the child.
int StdioVisit() {
  int toDoor[2];
  int fromDoor[2];
  if (pipe(toDoor) != 0 || pipe(fromDoor) != 0) return 2;
  dup2(toDoor[0], STDIN_FILENO);
  dup2(fromDoor[1], STDOUT_FILENO);
  close(toDoor[0]);
  close(fromDoor[1]);
  SystemClock clock;
  Activity activity(clock);
  FakeSink sink;
  std::string error;
  auto line = OpenStdioLine(1, wire::Protocol::Raw, clock, activity, error);
  if (!line) return 3;
  line->Attach(&sink);
  line->SetModemOutputs(true, true);
  if (write(toDoor[1], "key\xff", 4) != 4) return 4;
  if (!sink.WaitForBytes(4) || sink.Received() != "key\xff") return 5;
  for (char c : std::string("screen")) line->Transmit(static_cast<uint8_t>(c));
  activity.MainFlowWaits();
  char buf[16] = {};
  std::size_t got = 0;
  while (got < 6) {
    ssize_t n = read(fromDoor[0], buf + got, sizeof buf - got);
    if (n <= 0) return 6;
    got += static_cast<std::size_t>(n);
  }
  if (std::string(buf, got) != "screen") return 7;
  close(toDoor[1]);
  if (!sink.WaitForDcd(false)) return 8;
  return 0;
}

TEST(StdioLine, CarriesTheCallerUntilEndOfInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(StdioVisit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pc
