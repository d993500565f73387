#include "pc/lines/tty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/door_process.h"
#include "files/required_tool.h"
#include "pc/chips/activity.h"
#include "pc/chips/clock.h"
#include "pc/lines/fake_sink.h"
#include "pc/lines/line_settings.h"

namespace pc {
namespace {

using testing::FakeSink;

// Two linked pseudo-terminals from socat stand in for a serial device and
// the modem on its far side.
class PtyPair {
 public:
  PtyPair() {
    if (!testing_files::OnPath("socat")) return;
    dir_ =
        std::string("/tmp/thk_pty_") + std::to_string(getpid()) + "_" + std::to_string(counter_++);
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    std::filesystem::create_directories(dir_, error);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execlp("socat", "socat", ("pty,raw,echo=0,link=" + dir_ + "/a").c_str(),
             ("pty,raw,echo=0,link=" + dir_ + "/b").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !Ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~PtyPair() {
    Stop();
    std::error_code error;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
  }
  // Ends socat, which closes the far ends of both ptys. A SIGTERM that
  // arrives at an unlucky moment can leave socat waiting in select for
  // ever, so it gets a bounded while and then SIGKILL.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  bool Ready() const {
    return access((dir_ + "/a").c_str(), F_OK) == 0 && access((dir_ + "/b").c_str(), F_OK) == 0;
  }
  bool Available() const { return pid_ > 0 && Ready(); }
  std::string A() const { return dir_ + "/a"; }
  std::string B() const { return dir_ + "/b"; }

 private:
  static inline int counter_ = 0;
  std::string dir_;
  pid_t pid_ = -1;
};

std::string ReadUpTo(int fd, std::size_t n) {
  std::string got;
  char buf[4096];
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) break;
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

class TtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    THKESTRV_REQUIRE_TOOL(testing_files::OnPath("socat"), "socat");
    ASSERT_TRUE(pty_.Available()) << "socat made no pair of linked terminals";
    far_ = open(pty_.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(far_, 0);
    termios t{};
    tcgetattr(far_, &t);
    cfmakeraw(&t);
    tcsetattr(far_, TCSANOW, &t);
  }
  void TearDown() override {
    if (far_ >= 0) close(far_);
  }
  PtyPair pty_;
  SystemClock clock_;
  Activity activity_{clock_};
  FakeSink sink_;
  int far_ = -1;
};

TEST_F(TtyLineTest, CarriesBytesBothWaysAndCountsAPtyAsCarrierUp) {
  TtyLine line(1, pty_.A(), clock_, activity_);
  std::string error;
  ASSERT_TRUE(line.Open(error)) << error;
  line.Attach(&sink_);
  EXPECT_TRUE(sink_.Dcd() && sink_.Cts());  // a pty has no modem lines
  line.SetModemOutputs(true, true);

  // Every byte but ESC, which starts the key sequences the line takes out.
  std::string in;
  for (int i = 0; in.size() < 64 * 1024; ++i) {
    if (i * 13 % 256 != 0x1b) in.push_back(static_cast<char>(i * 13 % 256));
  }
  // Gives up with the sink's patience, so a line that stops reading fails
  // the test instead of leaving the feeder blocked in write for ever.
  fcntl(far_, F_SETFL, fcntl(far_, F_GETFL) | O_NONBLOCK);
  std::thread feeder([&] {
    auto giveUp = std::chrono::steady_clock::now() + FakeSink::Patience;
    for (std::size_t done = 0; done < in.size() && std::chrono::steady_clock::now() < giveUp;) {
      pollfd p{far_, POLLOUT, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = write(far_, in.data() + done, std::min<std::size_t>(4096, in.size() - done));
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(sink_.WaitForBytes(in.size())) << sink_.Received().size();
  feeder.join();
  EXPECT_TRUE(sink_.Received() == in);

  std::string out = in.substr(0, 16 * 1024);
  std::string got;
  std::thread reader([&] { got = ReadUpTo(far_, out.size()); });
  for (char c : out) {
    for (;;) {
      int seen = sink_.TransmitReadyCount();
      if (line.Transmit(static_cast<uint8_t>(c))) break;
      ASSERT_TRUE(sink_.WaitUntil([seen](FakeSink& s) { return s.transmitReady_ > seen; }));
    }
  }
  reader.join();
  EXPECT_TRUE(got == out);
}

TEST_F(TtyLineTest, RtsDownStopsReading) {
  TtyLine line(1, pty_.A(), clock_, activity_);
  std::string error;
  ASSERT_TRUE(line.Open(error)) << error;
  line.Attach(&sink_);
  line.SetModemOutputs(true, false);
  ASSERT_EQ(write(far_, "held", 4), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink_.Received(), "");
  line.SetModemOutputs(true, true);
  EXPECT_TRUE(sink_.WaitForBytes(4));
  EXPECT_EQ(sink_.Received(), "held");
}

TEST_F(TtyLineTest, AppliesTheLineFormat) {
  TtyLine line(1, pty_.A(), clock_, activity_);
  std::string error;
  ASSERT_TRUE(line.Open(error)) << error;
  line.SetFormat(LineFormat{2400, 7, 'E', 2});
  // Root may look at a device held exclusively.
  int fd = open(pty_.A().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "cannot look at the device beside the line";
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  // A pty keeps the rate and stop bits; it always has 8 data bits, no parity.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & HUPCL);  // closing must leave DTR to the host
}

TEST(TermiosFormat, FollowsWhatTheDriverProgrammed) {
  struct Case {
    LineFormat format;
    speed_t speed;
    tcflag_t size, parity;
    bool twoStop;
  };
  const Case cases[] = {
      {{115200, 8, 'N', 1}, B115200, CS8, 0, false},
      {{2400, 7, 'E', 1}, B2400, CS7, PARENB, false},
      {{300, 8, 'O', 2}, B300, CS8, PARENB | PARODD, true},
      {{150, 7, 'M', 1}, B150, CS7, PARENB | PARODD | CMSPAR, false},
      {{9600, 5, 'S', 1}, B9600, CS5, PARENB | CMSPAR, false},
      {{23040, 6, 'N', 1}, B19200, CS6, 0, false},  // divisor 5: the nearest standard rate
  };
  for (const auto& c : cases) {
    termios t{};
    t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CLOCAL;
    SetTermiosFormat(t, c.format);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.format.bitsPerSecond;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.format.bitsPerSecond;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.format.bitsPerSecond;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << c.format.bitsPerSecond;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop) << c.format.bitsPerSecond;
    EXPECT_TRUE(t.c_cflag & CLOCAL);
  }
}

TEST_F(TtyLineTest, SecondOpenOfTheSameDeviceIsRefused) {
  TtyLine first(1, pty_.A(), clock_, activity_);
  TtyLine second(2, pty_.A(), clock_, activity_);
  std::string error;
  ASSERT_TRUE(first.Open(error)) << error;
  EXPECT_FALSE(second.Open(error));
  EXPECT_EQ(error, "thkestrv: COM2: cannot open " + pty_.A() + ": it is in use by another program");
}

// A device without modem lines (a pty; any device named direct) has the
// virtual modem in front: the door's hang-up, the escape then ATH or DTR
// off, ends the line. Nothing of it reaches the far side, which gets the
// door's last words and then sees the line close.
TEST(TtyLineWithoutModem, TheHangUpEndsTheLine) {
  SystemClock clock;
  Activity activity(clock);
  for (bool direct : {false, true}) {
    for (bool byDtr : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "direct " << direct << ", by DTR " << byDtr);
      std::string path;
      int far = e2e::OpenPtyMaster(path);
      if (far < 0) GTEST_SKIP() << "no pseudo-terminal";
      FakeSink sink;
      TtyLine line(1, path, clock, activity, direct);
      std::string error;
      ASSERT_TRUE(line.Open(error)) << error;
      line.Attach(&sink);
      line.SetModemOutputs(true, true);
      EXPECT_TRUE(sink.Dcd());
      for (char c : std::string("bye")) line.Transmit(static_cast<uint8_t>(c));
      if (byDtr) {
        line.SetModemOutputs(false, true);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(VirtualModem::GuardMicros + 50'000));
        for (int k = 0; k < 3; ++k) {
          line.Transmit(VirtualModem::EscapeChar);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(sink.WaitForBytes(2));
        EXPECT_EQ(sink.Received(), "0\r");
        EXPECT_TRUE(sink.Dcd());
        for (char c : std::string("ATH\r")) line.Transmit(static_cast<uint8_t>(c));
      }
      EXPECT_TRUE(sink.WaitForDcd(false));
      std::string got;
      char buf[64];
      for (;;) {
        pollfd p{far, POLLIN, 0};
        if (poll(&p, 1, 10'000) <= 0) break;
        ssize_t n = read(far, buf, sizeof buf);
        if (n <= 0) break;  // the device was let go
        got.append(buf, static_cast<std::size_t>(n));
      }
      EXPECT_EQ(got, "bye");
      close(far);
    }
  }
}

TEST_F(TtyLineTest, DeviceGoingAwayDropsCarrier) {
  auto line = std::make_unique<TtyLine>(1, pty_.A(), clock_, activity_);
  std::string error;
  ASSERT_TRUE(line->Open(error)) << error;
  line->Attach(&sink_);
  EXPECT_TRUE(sink_.Dcd());
  close(far_);
  far_ = -1;
  pty_.Stop();
  EXPECT_TRUE(sink_.WaitForDcd(false));
  EXPECT_TRUE(line->Transmit('x'));  // and a dead device never blocks
}

}  // namespace
}  // namespace pc
