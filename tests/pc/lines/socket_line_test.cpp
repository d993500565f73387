// A socket line behind the real UART model, driven by polling as a DOS
// program would: registers only.
#include "pc/lines/socket_line.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "files/system_call_faults.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/chips/io_bus.h"
#include "pc/chips/pic.h"
#include "pc/chips/uart.h"
#include "pc/lines/fake_sink.h"

namespace pc {
namespace {

class UartOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer_ = sv[0];
    std::string error;
    line_ = OpenFdLine(1, sv[1], wire::Protocol::Raw, clock_, activity_, error);
    ASSERT_TRUE(line_) << error;
    pic_.MapOn(bus_);
    uart_.MapOn(bus_);
    uart_.AttachLine(*line_);
    Out(UartReg::LCR, 0x83);
    Out(UartReg::DLL, 1);
    Out(UartReg::DLM, 0);
    Out(UartReg::LCR, 0x03);
    Out(UartReg::FCR, 0xC7);
    Out(UartReg::MCR, MCR::DTR | MCR::RTS | MCR::OUT2);
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }
  uint8_t In(uint16_t r) { return bus_.In(static_cast<uint16_t>(0x3F8 + r)); }
  void Out(uint16_t r, uint8_t v) { bus_.Out(static_cast<uint16_t>(0x3F8 + r), v); }
  // Polls MSR until the carrier bit is as wanted (bounded).
  bool Carrier(bool on) {
    for (int i = 0; i < 10'000; ++i) {
      if (((In(UartReg::MSR) & MSR::DCD) != 0) == on) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  SystemClock clock_;
  Activity activity_{clock_};
  IoBus bus_;
  Pic pic_;
  Uart uart_{1, UartKind::U16550A, pic_, clock_, activity_};
  std::unique_ptr<StreamLine> line_;
  int peer_ = -1;
};

TEST_F(UartOverSocket, PolledDoorGetsEveryByteThroughRtsPausesAndSendsBack) {
  EXPECT_TRUE(Carrier(true));
  // Every byte but ESC, which starts the key sequences the line takes out.
  std::string data;
  for (int i = 0; data.size() < 64 * 1024; ++i) {
    if (i * 31 % 256 != 0x1b) data.push_back(static_cast<char>(i * 31 % 256));
  }
  std::thread feeder([&] {
    for (std::size_t done = 0; done < data.size();) {
      ssize_t n = send(peer_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < data.size() && std::chrono::steady_clock::now() < until) {
    if (In(UartReg::LSR) & LSR::DR) {
      got.push_back(static_cast<char>(In(UartReg::RBR)));
      // Every 4 KiB the door's ring is "full": RTS down for a moment.
      if (got.size() % 4096 == 0) {
        Out(UartReg::MCR, MCR::DTR | MCR::OUT2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Out(UartReg::MCR, MCR::DTR | MCR::RTS | MCR::OUT2);
      }
    }
  }
  feeder.join();
  EXPECT_EQ(In(UartReg::LSR) & LSR::OE, 0);  // never overrun
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);

  std::string reply = "Question 1 of 20\r\n";
  for (char c : reply) {
    while (!(In(UartReg::LSR) & LSR::THRE)) {
    }
    Out(UartReg::THR, static_cast<uint8_t>(c));
  }
  activity_.MainFlowWaits();  // the door turns to wait for the answer
  std::string back;
  char buf[256];
  while (back.size() < reply.size()) {
    pollfd p{peer_, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) break;
    ssize_t n = recv(peer_, buf, sizeof buf, 0);
    if (n <= 0) break;
    back.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(back, reply);
}

TEST_F(UartOverSocket, DtrDropThroughMcrEndsTheCall) {
  EXPECT_TRUE(Carrier(true));
  Out(UartReg::MCR, MCR::RTS | MCR::OUT2);
  EXPECT_TRUE(Carrier(false));
  char b;
  EXPECT_EQ(recv(peer_, &b, 1, 0), 0);  // the caller sees the end of the stream
}

TEST_F(UartOverSocket, CallerHangingUpClearsDcd) {
  EXPECT_TRUE(Carrier(true));
  close(peer_);
  peer_ = -1;
  EXPECT_TRUE(Carrier(false));
  EXPECT_TRUE(In(UartReg::MSR) & MSR::CTS);  // writing on stays possible
}

// On the virtual clock, which stands still unless the test moves it: the
// caller's lone key reaches the driver with its time-out already due,
// although the driver programmed 2400 bit/s and a trigger of 8.
TEST(UartOverSocketLine, LoneKeyIsDueWithoutWaitingForACharacterTime) {
  VirtualClock clock;
  Activity activity{clock};
  IoBus bus;
  Pic pic;
  Uart uart{1, UartKind::U16550A, pic, clock, activity};
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string error;
  std::unique_ptr<StreamLine> line =
      OpenFdLine(1, sv[1], wire::Protocol::Raw, clock, activity, error);
  ASSERT_TRUE(line) << error;
  pic.MapOn(bus);
  uart.MapOn(bus);
  uart.AttachLine(*line);
  auto out = [&](uint16_t r, uint8_t v) { bus.Out(static_cast<uint16_t>(0x3F8 + r), v); };
  auto in = [&](uint16_t r) { return bus.In(static_cast<uint16_t>(0x3F8 + r)); };
  out(UartReg::LCR, 0x83);
  out(UartReg::DLL, 48);
  out(UartReg::DLM, 0);
  out(UartReg::LCR, 0x03);
  out(UartReg::FCR, 0x81);
  out(UartReg::MCR, MCR::DTR | MCR::RTS | MCR::OUT2);
  out(UartReg::IER, IER::ERBFI);
  const uint64_t start = clock.Micros();
  ASSERT_EQ(send(sv[0], "k", 1, MSG_NOSIGNAL), 1);
  uint8_t iir = 0;
  for (int i = 0; i < 10'000 && (iir = in(UartReg::IIR)) != 0xCC; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(iir, 0xCC);
  EXPECT_EQ(in(UartReg::RBR), 'k');
  EXPECT_EQ(clock.Micros(), start);
  line.reset();
  close(sv[0]);
}

// A connection to the listening line's port, made at once (the system
// queues it until the line takes it; its queue holds two).
int Call(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The line's waits, for a caller and for a connection's hang-up (its look
// for a probe), each interrupted this many times by a signal, or failing.
std::atomic<int> pollInterruptions{0};
std::atomic<int> probeInterruptions{0};
std::atomic<int> pollFailure{0};
int ScriptedPoll(pollfd* fds, nfds_t count, int timeoutMillis) {
  std::atomic<int>& interruptions =
      (fds[0].events & POLLRDHUP) ? probeInterruptions : pollInterruptions;
  if (interruptions.fetch_sub(1) > 0) {
    errno = EINTR;
    return -1;
  }
  if (pollFailure != 0) {
    errno = pollFailure;
    return -1;
  }
  return ::poll(fds, count, timeoutMillis);
}

// A listening line takes one caller: connections that came and went without
// a word are port probes and are passed over (signals in the waits change
// nothing); one that said something before it went, or one still there, is
// the caller.
TEST(ListeningLineCalls, ProbesArePassedOverAndTheCallerTaken) {
  struct CallCase {
    const char* name;
    int probes;         // silent connections closed before the line looks
    const char* spoke;  // a connection that sent this and went; nullptr: none
    int interruptions;  // of each of the line's waits
  };
  const CallCase cases[] = {
      {"a caller alone", 0, nullptr, 0},
      {"after one probe", 1, nullptr, 0},
      {"after one probe, the waits interrupted", 1, nullptr, 2},
      {"one who spoke and went", 0, "hi", 0},
  };
  testing_files::SystemCallFaults faults;
  faults.table().poll = ScriptedPoll;
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    pollInterruptions = probeInterruptions = c.interruptions;
    SystemClock clock;
    Activity activity(clock);
    testing::FakeSink sink;
    ListenLine line(clock, activity, wire::Protocol::Raw, 1);
    std::string error;
    ASSERT_TRUE(line.Bind("127.0.0.1", 0, error)) << error;
    for (int i = 0; i < c.probes; ++i) close(Call(line.BoundPort()));
    int spoke = -1;
    if (c.spoke) {
      spoke = Call(line.BoundPort());
      ASSERT_EQ(send(spoke, c.spoke, 2, MSG_NOSIGNAL), 2);
      close(spoke);
    }
    const int caller = Call(line.BoundPort());
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(line.AnswerCall(error)) << error;
    line.Attach(&sink);
    line.SetModemOutputs(true, true);
    if (c.spoke) {
      EXPECT_TRUE(sink.WaitForBytes(2));
      EXPECT_EQ(sink.Received(), c.spoke);
      EXPECT_TRUE(sink.WaitForDcd(false));
    } else {
      EXPECT_TRUE(sink.WaitForDcd(true));
      ASSERT_EQ(send(caller, "1", 1, MSG_NOSIGNAL), 1);
      EXPECT_TRUE(sink.WaitForBytes(1));
      EXPECT_EQ(sink.Received(), "1");
      line.Transmit('A');
      activity.MainFlowWaits();
      pollfd p{caller, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10'000), 1);
      char got = 0;
      EXPECT_EQ(recv(caller, &got, 1, 0), 1);
      EXPECT_EQ(got, 'A');
      // Only one caller a run: nobody else gets through.
      EXPECT_EQ(Call(line.BoundPort()), -1);
    }
    close(caller);
  }
}

// A wait for the caller, or a taking of the call, that fails is the line's
// error, told with why.
TEST(ListeningLineCalls, AFailedWaitOrTakeIsTold) {
  struct FailCase {
    const char* name;
    int pollError, acceptError;
    const char* told;
  };
  const FailCase cases[] = {
      {"the wait", ENOMEM, 0, "waiting for a caller: "},
      {"the take", 0, EMFILE, "cannot take the caller: "},
  };
  testing_files::SystemCallFaults faults;
  faults.table().poll = ScriptedPoll;
  static std::atomic<int> acceptFailure{0};
  faults.table().accept4 = [](int fd, sockaddr* address, socklen_t* length, int flags) {
    if (acceptFailure != 0) {
      errno = acceptFailure;
      return -1;
    }
    return ::accept4(fd, address, length, flags);
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    pollInterruptions = probeInterruptions = 0;
    pollFailure = c.pollError;
    acceptFailure = c.acceptError;
    SystemClock clock;
    Activity activity(clock);
    ListenLine line(clock, activity, wire::Protocol::Raw, 1);
    std::string error;
    ASSERT_TRUE(line.Bind("127.0.0.1", 0, error)) << error;
    const int caller = Call(line.BoundPort());
    EXPECT_FALSE(line.AnswerCall(error));
    pollFailure = acceptFailure = 0;
    EXPECT_NE(error.find(c.told), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(c.pollError + c.acceptError)), std::string::npos) << error;
    close(caller);
  }
}

}  // namespace
}  // namespace pc
