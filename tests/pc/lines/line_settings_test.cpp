/*
 * Checks how the text that describes a COM port's line becomes a setting, and how that setting
 * becomes an open line or a one-line error. ParseLineSetting handles the text alone;
 * LineSettingFromEnvironment adds the port's variable and systemd's socket activation; OpenLine
 * then touches the device, descriptor or socket. The tests follow that order. Those for the
 * environment change the process's own variables and clear them after each row, and those for
 * opening use real descriptors and loopback ports to provoke the system's errors.
 */
#include "pc/lines/line_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "pc/chips/activity.h"
#include "pc/chips/clock.h"

namespace pc {
namespace {

using Kind = LineSetting::Kind;

// The defaults differ by kind: listen: speaks telnet and opens the negotiation, fd: speaks telnet
// but waits for ",negotiate", and connect: and stdio are raw until told otherwise. Asking stdio to
// negotiate turns its telnet on as well.
TEST(LineSettings, ParsesEveryForm) {
  struct Case {
    const char* value;
    Kind kind;
    std::string pathOrHost;
    uint16_t tcpPort;
    int fd;
    bool telnet;
    // True only for the rows with no value, where the device is a guess from the port number; a
    // tty: that was named is not lazy.
    bool lazy;
    // Rows that leave this out expect no negotiation.
    bool negotiate = false;
  };
  const Case cases[] = {
      {nullptr, Kind::Tty, "/dev/ttyS1", 0, -1, false, true},
      {"", Kind::Tty, "/dev/ttyS1", 0, -1, false, true},
      {"tty:/dev/ttyUSB0", Kind::Tty, "/dev/ttyUSB0", 0, -1, false, false},
      {"listen:127.0.0.1:2323", Kind::Listen, "127.0.0.1", 2323, -1, true, false, true},
      {"listen::2323", Kind::Listen, "", 2323, -1, true, false, true},
      {"listen:[::1]:23,raw", Kind::Listen, "::1", 23, -1, false, false},
      {"fd:5", Kind::Fd, "", 0, 5, true, false},
      {"fd:0,raw", Kind::Fd, "", 0, 0, false, false},
      {"fd:3,negotiate", Kind::Fd, "", 0, 3, true, false, true},
      // The last word holds: no opening without telnet to answer it.
      {"fd:3,negotiate,raw", Kind::Fd, "", 0, 3, false, false, false},
      {"connect:bbs.example:4000", Kind::Connect, "bbs.example", 4000, -1, false, false},
      {"connect:127.0.0.1:23,telnet", Kind::Connect, "127.0.0.1", 23, -1, true, false},
      {"stdio", Kind::Stdio, "", 0, -1, false, false},
      {"stdio,telnet", Kind::Stdio, "", 0, -1, true, false},
      {"stdio,negotiate", Kind::Stdio, "", 0, -1, true, false, true},
  };
  for (const auto& c : cases) {
    LineSetting s;
    std::string error;
    // Parsed as port 2, which is why an unset or empty value gives /dev/ttyS1: the device number
    // is one below the port.
    ASSERT_TRUE(ParseLineSetting(2, c.value, s, error)) << (c.value ? c.value : "(unset)") << error;
    EXPECT_EQ(s.port, 2);
    EXPECT_EQ(s.kind, c.kind) << c.value;
    // One column serves both fields, since a serial line has a path and the other kinds a host,
    // empty where there is none.
    EXPECT_EQ(c.kind == Kind::Tty ? s.path : s.host, c.pathOrHost) << c.value;
    EXPECT_EQ(s.tcpPort, c.tcpPort) << c.value;
    EXPECT_EQ(s.fd, c.fd) << c.value;
    EXPECT_EQ(s.protocol == wire::Protocol::Telnet, c.telnet) << c.value;
    EXPECT_EQ(s.lazy, c.lazy) << c.value;
    EXPECT_EQ(s.negotiate, c.negotiate) << c.value;
  }
}

// Options may come in any order, and the last word on the character set holds: "auto,utf8" ends as
// UTF-8. Without one it is code page 437, also for a line that was not set at all.
TEST(LineSettings, Utf8TerminalOnEveryKind) {
  const std::pair<const char*, Charset> cases[] = {
      {"tty:/dev/ttyUSB0,utf8", Charset::Utf8}, {"fd:3,raw,utf8", Charset::Utf8},
      {"listen::2323,utf8", Charset::Utf8},     {"stdio,utf8,telnet", Charset::Utf8},
      {"listen::2323", Charset::Cp437},         {nullptr, Charset::Cp437},
      {"listen::2323,auto", Charset::Auto},     {"stdio,auto", Charset::Auto},
      {"fd:3,negotiate,auto", Charset::Auto},   {"connect:h:23,auto,utf8", Charset::Utf8},
  };
  for (const auto& [value, charset] : cases) {
    LineSetting s;
    std::string error;
    ASSERT_TRUE(ParseLineSetting(1, value, s, error)) << error;
    EXPECT_EQ(s.charset, charset) << (value ? value : "(unset)");
  }
}

// A browser page's line: a socket the server has upgraded, speaking UTF-8.
TEST(LineSettings, WebSocketIsAnUpgradedDescriptor) {
  // ",ws" brings UTF-8 with it, and a later ",raw" changes the protocol but not that. It also
  // cancels an earlier ",negotiate", as a WebSocket has no telnet to negotiate.
  const std::tuple<const char*, wire::Protocol, Charset> cases[] = {
      {"fd:3,ws", wire::Protocol::WebSocket, Charset::Utf8},
      {"fd:3,ws,raw", wire::Protocol::Raw, Charset::Utf8},
      {"fd:3,negotiate,ws", wire::Protocol::WebSocket, Charset::Utf8},
  };
  for (const auto& [value, protocol, charset] : cases) {
    LineSetting s;
    std::string error;
    ASSERT_TRUE(ParseLineSetting(1, value, s, error)) << error;
    EXPECT_EQ(s.protocol, protocol) << value;
    EXPECT_EQ(s.charset, charset) << value;
    EXPECT_FALSE(s.negotiate) << value;
  }
}

// Each message names the port and the variable and repeats the whole value, then says what is
// wrong. An empty host is an error for connect: though listen: accepts one, and "listen:2323"
// fails because its only colon belongs to the word listen. Port 0 is refused, as is 99999, which
// is beyond 65535.
TEST(LineSettings, BadValuesGiveOneClearLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"nonsense",
       "thkestrv: COM1: THKESTRV_COM1=\"nonsense\": not a line; expected tty:PATH, "
       "listen:ADDR:PORT, fd:N, connect:HOST:PORT or stdio"},
      {"tty:", "thkestrv: COM1: THKESTRV_COM1=\"tty:\": no device path"},
      {"tty:/dev/ttyS0,telnet",
       "thkestrv: COM1: THKESTRV_COM1=\"tty:/dev/ttyS0,telnet\": a serial device speaks no telnet"},
      {"listen:2323", "thkestrv: COM1: THKESTRV_COM1=\"listen:2323\": no :PORT"},
      {"listen:1.2.3.4:99999",
       "thkestrv: COM1: THKESTRV_COM1=\"listen:1.2.3.4:99999\": bad port number \"99999\""},
      {"connect::23", "thkestrv: COM1: THKESTRV_COM1=\"connect::23\": no host"},
      {"connect:h:0", "thkestrv: COM1: THKESTRV_COM1=\"connect:h:0\": bad port number \"0\""},
      {"fd:-1", "thkestrv: COM1: THKESTRV_COM1=\"fd:-1\": bad descriptor number"},
      {"fd:3x", "thkestrv: COM1: THKESTRV_COM1=\"fd:3x\": bad descriptor number"},
      {"stdio,fast",
       "thkestrv: COM1: THKESTRV_COM1=\"stdio,fast\": unknown option \"fast\" (telnet, raw, "
       "ws, utf8, auto, negotiate or direct)"},
      {"tty:/dev/ttyS0,auto",
       "thkestrv: COM1: THKESTRV_COM1=\"tty:/dev/ttyS0,auto\": a serial device's terminal is "
       "not asked (,utf8 for a UTF-8 one)"},
      {"listen::2323,ws",
       "thkestrv: COM1: THKESTRV_COM1=\"listen::2323,ws\": only an fd: line is a WebSocket (the "
       "host does the upgrade)"},
      {"fd:3,direct",
       "thkestrv: COM1: THKESTRV_COM1=\"fd:3,direct\": only a serial device has modem lines to "
       "go without"},
      {"connect:h:23,negotiate",
       "thkestrv: COM1: THKESTRV_COM1=\"connect:h:23,negotiate\": only fd:, stdio and listen: "
       "lines open a telnet negotiation"},
      // What the value holds is quoted made safe: a newline or ESC would end
      // the line or drive the operator's terminal.
      {"tty\n\x1b[2J",
       "thkestrv: COM1: THKESTRV_COM1=\"tty\\x0A\\x1B[2J\": not a line; expected tty:PATH, "
       "listen:ADDR:PORT, fd:N, connect:HOST:PORT or stdio"},
      {"tty:/dev/x\x1b]0;x\x07,telnet",
       "thkestrv: COM1: THKESTRV_COM1=\"tty:/dev/x\\x1B]0;x\\x07,telnet\": a serial device speaks "
       "no telnet"},
      {"listen:h:1\r",
       "thkestrv: COM1: THKESTRV_COM1=\"listen:h:1\\x0D\": bad port number \"1\\x0D\""},
  };
  for (const auto& [value, message] : cases) {
    LineSetting s;
    std::string error;
    EXPECT_FALSE(ParseLineSetting(1, value, s, error)) << value;
    // Compared whole, so a change of wording in the parser has to be made here too.
    EXPECT_EQ(error, message);
  }
}

// systemd's socket activation names descriptor 3 for an unset COM1, and
// only for the process it was meant for; the variables do not outlive it.
TEST(LineSettings, SocketActivationGivesComOneDescriptorThree) {
  // The first row is activation meant for this process. In the second LISTEN_PID names process 1,
  // so the descriptor is not ours and the default device stands. In the third COM1 is set, and
  // that wins over activation: raw, with no negotiation.
  struct Case {
    std::string pid;
    const char* com1;
    Kind kind;
    bool negotiate;
  };
  const std::string mine = std::to_string(getpid());
  for (const Case& c : {Case{mine, nullptr, Kind::Fd, true}, Case{"1", nullptr, Kind::Tty, false},
                        Case{mine, "fd:3,raw", Kind::Fd, false}}) {
    // The last argument replaces a value already there, so what the test run inherited cannot
    // decide a row.
    setenv("LISTEN_PID", c.pid.c_str(), 1);
    setenv("LISTEN_FDS", "1", 1);
    if (c.com1) {
      setenv("THKESTRV_COM1", c.com1, 1);
    } else {
      unsetenv("THKESTRV_COM1");
    }
    LineSetting s;
    std::string error;
    ASSERT_TRUE(LineSettingFromEnvironment(1, s, error)) << error;
    EXPECT_EQ(s.kind, c.kind) << c.pid;
    EXPECT_EQ(s.negotiate, c.negotiate) << c.pid;
    // A descriptor passed by activation starts at 3; a serial line keeps -1 for none.
    EXPECT_EQ(s.fd, c.kind == Kind::Fd ? 3 : -1) << c.pid;
    // What the visit log names as the line.
    EXPECT_EQ(s.text, c.com1               ? c.com1
                      : c.kind == Kind::Fd ? "fd:3,negotiate (socket activation)"
                                           : "tty:/dev/ttyS0")
        << c.pid;
    // Holds for the row with the other process's id too: LISTEN_FDS is removed whether or not it
    // was used.
    if (!c.com1) {
      EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    }
    // Cleared so that the next row and later tests start without them.
    unsetenv("THKESTRV_COM1");
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
  }
}

class OpenLineTest : public ::testing::Test {
 protected:
  // The value must parse, so that the error returned is from opening and not from the text. Port 3
  // accounts for the COM3 in the messages.
  std::string OpenError(const char* value) {
    LineSetting s;
    std::string error;
    EXPECT_TRUE(ParseLineSetting(3, value, s, error)) << error;
    auto line = OpenLine(s, clock_, activity_, error);
    EXPECT_FALSE(line) << value;
    return error;
  }
  SystemClock clock_;
  // Built from clock_, so it has to be declared after it.
  Activity activity_{clock_};
};

TEST_F(OpenLineTest, NamesWhatCannotBeOpened) {
  EXPECT_EQ(OpenError("tty:/dev/ttyUSB9"),
            "thkestrv: COM3: cannot open /dev/ttyUSB9: No such file or directory");
  // /dev/null opens, but it is no terminal: the failure comes from the terminal calls made on it,
  // and the message must still name the device.
  EXPECT_EQ(OpenError("tty:/dev/null"),
            "thkestrv: COM3: cannot open /dev/null: Inappropriate ioctl for device");

  // Opening and closing a file yields a descriptor number that is known to be free, whatever the
  // test runner has open.
  int closed = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(closed);
  std::string fd = "fd:" + std::to_string(closed);
  EXPECT_EQ(OpenError(fd.c_str()),
            "thkestrv: COM3: " + fd +
                " was not open when the door started (the host must pass the caller's "
                "connection as descriptor " +
                std::to_string(closed) + ")");

  // A port that was just free: nobody answers there.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind has the system pick a free one and getsockname reads back which. The
  // socket never listens and is closed before the attempt, so the connection is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  close(probe);
  EXPECT_EQ(OpenError(("connect:" + where).c_str()),
            "thkestrv: COM3: cannot connect to " + where + ": Connection refused");

  // A port already taken.
  int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // getsockname wrote the first port into the address; back to 0, the system chooses afresh.
  a.sin_port = 0;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  EXPECT_EQ(OpenError(("listen:" + where).c_str()),
            "thkestrv: COM3: cannot listen on " + where + ": Address already in use");
  // Closed only now, because the port must stay taken while OpenLine tries it.
  close(taken);
}

TEST_F(OpenLineTest, DefaultDeviceOpensOnlyWhenUsed) {
  LineSetting s;
  std::string error;
  // No value makes the setting lazy, and changing the path below leaves that flag as it is.
  ASSERT_TRUE(ParseLineSetting(4, nullptr, s, error));
  s.path = "/dev/thk-no-such-port";  // stands in for a /dev/ttyS3 the host lacks
  // Succeeds although the device does not exist, where the named /dev/ttyUSB9 above failed at
  // once. A door that never uses COM4 therefore starts on a host without that port.
  auto line = OpenLine(s, clock_, activity_, error);
  ASSERT_TRUE(line) << error;
  // Used, it cannot open: the door sees no carrier and its bytes go nowhere.
  EXPECT_TRUE(line->Transmit('x'));
}

}  // namespace
}  // namespace pc
