// The server's browser listener with callers that are not browsers playing
// fair: each bad request gets its HTTP status, one line in the log, and no
// node; the page's files come by their fixed list; a frame over the limit
// at the name prompt is closed with its code. A good upgrade still gets the
// prompt after them.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "e2e/remote_rig.h"
#include "e2e/server_rig.h"

namespace e2e {
namespace {

// The port of "listening on 127.0.0.1:PORT for browsers", or 0.
int WebPort(ServerProcess& server) {
  const std::string mark = " for browsers";
  if (!server.WaitForLog(mark)) return 0;
  const std::string log = server.Log();
  const std::size_t end = log.find(mark);
  const std::size_t colon = log.rfind(':', end);
  return std::atoi(log.c_str() + colon + 1);
}

std::string Upgrade(int port, const std::string& extra = "") {
  return "GET /line HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra + "\r\n";
}

// Reads the response's head; the connection's bytes after it stay unread.
std::string ResponseHead(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(Patience.count())) <= 0 || read(fd, &c, 1) != 1) break;
    head += c;
  }
  return head;
}

bool Serve(ServerProcess& server, int& port, std::string& failure) {
  ServerProcess::Options options;
  options.args = {"--web", "127.0.0.1:0", "--nodes", "2"};
  if (!server.Start(options, failure)) return false;
  port = WebPort(server);
  if (port == 0) failure = "no browser listener:\n" + server.Log();
  return port != 0;
}

TEST(ServerWeb, EachBadRequestGetsItsStatusAndOneLogLineAndNoNode) {
  ServerProcess server;
  int port = 0;
  std::string failure;
  ASSERT_TRUE(Serve(server, port, failure)) << failure;
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"not HTTP (a TLS hello)", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
       400},
      {"an upgrade without a key",
       "GET /line HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       400},
      {"a foreign page's upgrade", Upgrade(port, "Origin: http://evil.example\r\n"), 403},
      {"a head over the limit", "GET / HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a'), 431},
      {"a path of the file system", "GET /../../etc/passwd HTTP/1.1\r\nHost: a\r\n\r\n", 404},
      {"a method the page has not", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 405},
  };
  int host = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string peer = "127.0.0." + std::to_string(++host) + ":";
    CallerLine caller(DialFrom(host, port), false);
    ASSERT_GE(caller.Fd(), 0);
    caller.Send(c.request);
    EXPECT_TRUE(caller.WaitForEnd(Patience));
    EXPECT_TRUE(caller.Data().starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
        << caller.Data();
    ASSERT_TRUE(server.WaitForLog(peer));
    const std::string log = server.Log();
    const std::size_t at = log.find(peer);
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("(" + std::to_string(c.status) + ")"),
              std::string::npos)
        << log;
    EXPECT_EQ(Count(log, peer), 1u) << log;
  }
  // The page itself, and the line with the prompt after all of them.
  CallerLine page(DialFrom(++host, port), false);
  page.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(page.WaitForEnd(Patience));
  EXPECT_TRUE(page.Data().starts_with("HTTP/1.1 200 ")) << page.Data().substr(0, 200);
  EXPECT_NE(page.Data().find("<html"), std::string::npos);
  const int fd = DialFrom(++host, port);
  ASSERT_EQ(write(fd, Upgrade(port).data(), Upgrade(port).size()),
            static_cast<ssize_t>(Upgrade(port).size()));
  EXPECT_TRUE(ResponseHead(fd).starts_with("HTTP/1.1 101 "));
  CallerLine line(fd);
  line.SpeakWebSocket();
  EXPECT_TRUE(line.WaitFor(NamePrompt, Patience));
  EXPECT_EQ(server.Log().find("node 1:"), std::string::npos) << server.Log();
}

// A browser's spare connections, opened in case and left unused, give way
// to its next connection when its address is at the limit, oldest first;
// connections that have been heard hold their places.
TEST(ServerWeb, UnusedSpareConnectionsGiveWayToTheBrowsersNext) {
  ServerProcess server;
  int port = 0;
  std::string failure;
  ASSERT_TRUE(Serve(server, port, failure)) << failure;
  CallerLine older(DialFrom(50, port), false);
  usleep(20'000);  // the server tells their ages apart by the millisecond
  CallerLine newer(DialFrom(50, port), false);
  CallerLine page(DialFrom(50, port), false);
  page.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(page.WaitForEnd(Patience));
  EXPECT_TRUE(page.Data().starts_with("HTTP/1.1 200 ")) << page.Data().substr(0, 200);
  EXPECT_TRUE(older.WaitForEnd(Millis(5000)));
  EXPECT_EQ(older.Data(), "");
  EXPECT_FALSE(newer.WaitForEnd(Millis(100)));
  // Two lines, heard, hold both places: the spare went for the first.
  std::vector<std::unique_ptr<CallerLine>> lines;
  for (int i = 0; i < 2; ++i) {
    const int fd = DialFrom(50, port);
    const std::string upgrade = Upgrade(port);
    ASSERT_EQ(write(fd, upgrade.data(), upgrade.size()), static_cast<ssize_t>(upgrade.size()));
    EXPECT_TRUE(ResponseHead(fd).starts_with("HTTP/1.1 101 ")) << i;
    lines.push_back(std::make_unique<CallerLine>(fd));
    lines.back()->SpeakWebSocket();
    ASSERT_TRUE(lines.back()->WaitFor(NamePrompt, Patience)) << i;
  }
  EXPECT_TRUE(newer.WaitForEnd(Millis(5000)));
  CallerLine third(DialFrom(50, port), false);
  third.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(third.WaitForEnd(Patience));
  EXPECT_TRUE(third.Data().starts_with("HTTP/1.1 503 ")) << third.Data();
  EXPECT_NE(third.Data().find("Too many connections from your address."), std::string::npos);
}

// A frame over the limit at the name prompt ends the line with the code
// for it; the server goes on.
TEST(ServerWeb, FrameOverTheLimitIsClosedAsTooBig) {
  ServerProcess server;
  int port = 0;
  std::string failure;
  ASSERT_TRUE(Serve(server, port, failure)) << failure;
  const int fd = DialFrom(40, port);
  ASSERT_EQ(write(fd, Upgrade(port).data(), Upgrade(port).size()),
            static_cast<ssize_t>(Upgrade(port).size()));
  ASSERT_TRUE(ResponseHead(fd).starts_with("HTTP/1.1 101 "));
  CallerLine line(fd);
  line.SpeakWebSocket();
  ASSERT_TRUE(line.WaitFor(NamePrompt, Patience));
  line.Send(std::string(32 * 1024, 'x'));
  EXPECT_TRUE(line.WaitForEnd(Patience));
  EXPECT_EQ(line.CloseCode(), 1009);
  EXPECT_TRUE(server.WaitForLog("127.0.0.40:")) << server.Log();
  EXPECT_TRUE(server.WaitForLog("hung up at the name prompt (close code 1009)")) << server.Log();
  CallerLine next(DialFrom(41, port));
  const std::string again = Upgrade(port);
  ASSERT_EQ(write(next.Fd(), again.data(), again.size()), static_cast<ssize_t>(again.size()));
  EXPECT_TRUE(ResponseHead(next.Fd()).starts_with("HTTP/1.1 101 "));
}

}  // namespace
}  // namespace e2e
