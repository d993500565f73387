// The polled send and its CTS waits, on the virtual clock: CTS is driven by
// events scheduled on it, and the 20 ms polls are pauses on it.

#include <gtest/gtest.h>

#include <string>

#include "serial/com_driver.h"
#include "serial/scripted_uart.h"
#include "serial/serial_machine.h"

namespace {

using serial_test::Access;
using serial_test::ScriptedDevice;
using serial_test::SerialMachine;

struct SendTest : testing::Test {
  void SetUp() override { ASSERT_TRUE(m.com.DoorSerialStartup(1, 19200)); }
  // Schedules a change of the modem's CTS at `seconds` of virtual time from now.
  void CtsAt(double seconds, bool on) {
    m.clock.Schedule(m.clock.Micros() + static_cast<uint64_t>(seconds * 1e6),
                     [this, on] { m.line(1).SetCts(on); });
  }
  void KeyAt(double seconds, uint8_t key) {
    m.clock.Schedule(m.clock.Micros() + static_cast<uint64_t>(seconds * 1e6),
                     [this, key] { m.crt.PushKey(key); });
  }
  // Seconds of virtual time the send took.
  double Send(std::string_view text) {
    uint64_t start = m.clock.Micros();
    m.com.ComSendString(text);
    return static_cast<double>(m.clock.Micros() - start) / 1e6;
  }
  SerialMachine m;
};

TEST_F(SendTest, CtsUpSendsAtOnce) {
  std::string text(255, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i);
  EXPECT_LT(Send(text), 0.020);
  EXPECT_EQ(m.line(1).SentText(), text);
}

TEST_F(SendTest, EmptyTextSendsNothingAndDoesNotWaitForCts) {
  m.line(1).SetCts(false);
  EXPECT_EQ(Send(""), 0.0);
  EXPECT_TRUE(m.line(1).Sent().empty());
  EXPECT_TRUE(m.com.CtsFlowControl.load());
}

TEST_F(SendTest, TextLongerThanACountedTextIsSentWhole) {
  std::string text(600, 'x');
  Send(text);
  EXPECT_EQ(m.line(1).SentText(), text);
}

TEST_F(SendTest, CtsRisingWithinFiveSecondsKeepsFlowControl) {
  m.line(1).SetCts(false);
  m.crt.PushKey('k');
  CtsAt(2.0, true);
  double took = Send("A");
  EXPECT_GE(took, 2.0);
  EXPECT_LE(took, 2.05);
  EXPECT_EQ(m.line(1).SentText(), "A");
  EXPECT_TRUE(m.com.CtsFlowControl.load());
  ASSERT_TRUE(m.crt.KeyPressed()) << "a waiting key is not touched";
  EXPECT_EQ(m.crt.ReadKey(), 'k');
}

// Past the first six seconds flow control is off while the wait goes on; a
// 100 ms poll that sees CTS turns it on again and throws away waiting keys.
TEST_F(SendTest, CtsRisingAfterSevenSecondsTurnsFlowControlBackOn) {
  m.line(1).SetCts(false);
  bool duringWait = true;
  m.clock.Schedule(m.clock.Micros() + 6500000, [&] { duringWait = m.com.CtsFlowControl.load(); });
  // The 100 ms stages start at 6.0 s; the stage from 7.0 s polls at 7.00 and 7.02.
  CtsAt(7.005, true);
  KeyAt(7.010, 'k');
  double took = Send("B");
  EXPECT_FALSE(duringWait);
  EXPECT_GE(took, 7.0);
  EXPECT_LE(took, 7.1);
  EXPECT_EQ(m.line(1).SentText(), "B");
  EXPECT_TRUE(m.com.CtsFlowControl.load());
  EXPECT_FALSE(m.crt.KeyPressed());
}

TEST_F(SendTest, CtsNeverRisingEndsOnALocalKey) {
  m.line(1).SetCts(false);
  KeyAt(8.0, 'q');
  KeyAt(8.001, 'r');
  double took = Send("CD");
  EXPECT_GE(took, 8.0);
  EXPECT_LE(took, 8.1);
  EXPECT_EQ(m.line(1).SentText(), "CD");
  EXPECT_FALSE(m.com.CtsFlowControl.load());
  EXPECT_FALSE(m.crt.KeyPressed()) << "the keys only ended the wait";

  // From now on CTS is not looked at, and RTS no longer drops as the ring fills.
  EXPECT_LT(Send("EF"), 0.020);
  EXPECT_EQ(m.line(1).SentText(), "CDEF");
  m.line(1).Inject(std::string(4000, 'z'));
  ASSERT_TRUE(m.Settle(1));
  EXPECT_EQ(m.com.ReceiveCount.load(), 4000);
  EXPECT_TRUE(m.line(1).Rts());
}

TEST_F(SendTest, CtsNeverRisingEndsOnAReceivedByte) {
  m.line(1).SetCts(false);
  m.line(1).InjectAt(m.clock.Micros() + 8000000, "x");
  // How soon after 8 s the wait sees the byte depends on when the interrupt
  // thread runs; only the lower bound is certain.
  double took = Send("G");
  EXPECT_GE(took, 8.0);
  EXPECT_EQ(m.line(1).SentText(), "G");
  EXPECT_FALSE(m.com.CtsFlowControl.load());
  ASSERT_TRUE(m.com.ComCharReady()) << "the caller's byte stays for the door";
  EXPECT_EQ(m.com.ComGetChar(), 'x');
}

TEST(PollCts, EveryPollIsFollowedByItsPause) {
  SerialMachine m;
  ASSERT_TRUE(m.com.DoorSerialStartup(1, 2400));
  struct Case {
    bool cts;
    int16_t tries;
    bool seen;
    uint64_t micros;
  };
  const Case cases[] = {{true, 250, true, 20000},
                        {false, 5, false, 100000},
                        {false, 0, false, 0},
                        {true, 0, false, 0}};
  for (const Case& c : cases) {
    m.line(1).SetCts(c.cts);
    uint64_t start = m.clock.Micros();
    EXPECT_EQ(m.com.ComPollCts(c.tries), c.seen);
    EXPECT_EQ(m.clock.Micros() - start, c.micros);
  }
}

// With CTS up a byte costs one MSR read and the THR wait, nothing more.
TEST(PolledSend, RegisterTrafficPerByte) {
  constexpr uint16_t Thr = 0x3F8, Lsr = 0x3FD, Msr = 0x3FE;
  struct Case {
    const char* what;
    bool flowControl;
    std::string_view text;
    std::deque<uint8_t> lsr;
    std::vector<Access> expected;
  };
  const Case cases[] = {
      {"empty text", true, "", {}, {}},
      {"CTS up",
       true,
       "ab",
       {0x20, 0x00, 0x20},
       {{false, Msr, 0x10},
        {false, Lsr, 0x20},
        {true, Thr, 'a'},
        {false, Msr, 0x10},
        {false, Lsr, 0x00},
        {false, Lsr, 0x20},
        {true, Thr, 'b'}}},
      {"flow control off", false, "c", {0x20}, {{false, Lsr, 0x20}, {true, Thr, 'c'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialMachine m;
    pc::IoBus bus;
    ScriptedDevice uart, pics;
    bus.Map(0x3F8, 0x3FF, &uart);
    bus.Map(0x20, 0x21, &pics);
    bus.Map(0xA0, 0xA1, &pics);
    uart.Hold(0x3FA, 0x01);
    uart.Hold(Msr, 0x10);
    uart.Hold(Lsr, 0x20);
    door::ComDriver com(bus, m.cpu, m.dos, m.crt);
    com.ComInitPortTable();
    com.ComOpenPort(1, 3, 'N', true, false);
    com.CtsFlowControl = c.flowControl;
    uart.Script(Lsr, c.lsr);
    std::size_t mark = uart.log.size();
    com.ComSendString(c.text);
    EXPECT_EQ(uart.Since(mark), c.expected);
    com.ComClose(true);
  }
}

}  // namespace
