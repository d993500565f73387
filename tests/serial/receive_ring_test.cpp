// The interrupt handler, the receive ring and RTS flow control: bytes come
// in through the test line, the emulated UART and controller, and the
// handler on the machine's interrupt thread.

#include <gtest/gtest.h>

#include <string>

#include "serial/com_driver.h"
#include "serial/scripted_uart.h"
#include "serial/serial_machine.h"

namespace {

using serial_test::Access;
using serial_test::ScriptedDevice;
using serial_test::SerialMachine;
using namespace pc::UartReg;

// The period of 251 does not divide 4096, so a byte read one ring length off has a different value
// (4096 % 251 = 80) and shows up in a comparison.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

struct RingTest : testing::Test {
  // Flow control is set after the startup, so the test's choice replaces the one the startup left.
  void Open(bool flowControl) {
    m.com.DoorSerialStartup(1, 19200);
    m.com.CtsFlowControl = flowControl;
  }
  // Searches the recorded output changes instead of the present level, so a short drop that was
  // already undone counts too.
  bool RtsDroppedSince(std::size_t mark) {
    auto history = m.line(1).OutputHistory();
    for (std::size_t i = mark; i < history.size(); ++i) {
      if (!history[i].rts) return true;
    }
    return false;
  }
  // Takes at most n bytes and stops at an empty ring without waiting, so a short result means
  // nothing more had been stored yet.
  std::string Take(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && m.com.ComCharReady(); ++i)
      s += static_cast<char>(m.com.ComGetChar());
    return s;
  }
  SerialMachine m;
};

TEST_F(RingTest, FullRingKeeps4095AndDropsTheNewest) {
  Open(false);
  std::size_t mark = m.line(1).OutputHistory().size();
  std::string sent = Pattern(4096);
  m.line(1).Inject(sent);
  ASSERT_TRUE(m.Settle(1));
  EXPECT_EQ(m.com.ReceiveCount.load(), 4095);
  // With ReceiveOut at 0, one more byte would bring ReceiveIn round to 0 as well, and equal
  // indices mean empty. One of the 4096 slots therefore stays unused.
  EXPECT_EQ(m.com.ReceiveIn.load(), 4095);
  EXPECT_FALSE(RtsDroppedSince(mark)) << "without flow control RTS stays up";
  EXPECT_EQ(Take(5000), sent.substr(0, 4095));
  EXPECT_EQ(m.com.ReceiveCount.load(), 0);
}

// The high-water mark is 3995 and the low-water mark 3595. The gap of 400 keeps RTS from toggling
// with each byte: after 399 bytes are taken the count is 3596 and RTS stays down; the next one
// raises it.
TEST_F(RingTest, RtsDropsAtHighWaterAndRisesAtLowWater) {
  Open(true);
  m.line(1).Inject(Pattern(3995));
  ASSERT_TRUE(m.Settle(1));
  EXPECT_EQ(m.com.ReceiveCount.load(), 3995);
  EXPECT_FALSE(m.line(1).Rts());
  EXPECT_FALSE(m.com.RtsRaised.load());

  EXPECT_EQ(Take(399).size(), 399u);
  EXPECT_EQ(m.com.ReceiveCount.load(), 3596);
  EXPECT_FALSE(m.line(1).Rts());
  Take(1);
  EXPECT_EQ(m.com.ReceiveCount.load(), 3595);
  EXPECT_TRUE(m.line(1).Rts());
  EXPECT_TRUE(m.com.RtsRaised.load());
  // Raising RTS must leave DTR and OUT2 set.
  EXPECT_EQ(m.Reg(1, MCR), 0x0B);
}

TEST_F(RingTest, EveryByteStoredAboveHighWaterDropsRtsAgain) {
  Open(true);
  std::string sent = Pattern(5000);
  m.line(1).Inject(sent);
  ASSERT_TRUE(m.WaitUntil([&] { return !m.line(1).Rts() && m.com.ReceiveCount.load() >= 3995; }));
  ASSERT_TRUE(m.Quiet());
  int16_t held = m.com.ReceiveCount.load();
  // Bytes already in the UART's FIFO when RTS drops still come in, so the count may pass the mark
  // by up to one FIFO.
  EXPECT_LE(held, 3995 + static_cast<int>(pc::Uart::FifoSize));
  EXPECT_GT(m.line(1).Pending(), 0u) << "the caller is held back";

  // Someone raises RTS behind the driver's back: the next stored byte drops it again.
  m.com.RtsRaised = true;
  // Both the flag and the register are changed, so the driver's record agrees with the chip and
  // the drop has to come from the stored byte.
  m.SetReg(1, MCR, 0x0B);
  ASSERT_TRUE(m.WaitUntil([&] { return m.com.ReceiveCount.load() > held && !m.line(1).Rts(); }));
  EXPECT_FALSE(m.com.RtsRaised.load());

  // Draining lets the rest in, in order, nothing lost.
  std::string got;
  // The 5000 bytes exceed the ring, so the rest can arrive only if taking bytes raises RTS again
  // at the low-water mark.
  ASSERT_TRUE(m.WaitUntil([&] {
    got += Take(100);
    return got.size() == sent.size();
  }));
  EXPECT_EQ(got, sent);
}

TEST_F(RingTest, WithoutFlowControlTakingDoesNotRaiseRtsButFlushDoes) {
  Open(true);
  m.line(1).Inject(Pattern(3995));
  ASSERT_TRUE(m.Settle(1));
  ASSERT_FALSE(m.line(1).Rts());
  // Switched off only after RTS has dropped. Taking 400 bytes then reaches 3595, where RTS would
  // rise with flow control on.
  m.com.CtsFlowControl = false;
  Take(400);
  EXPECT_EQ(m.com.ReceiveCount.load(), 3595);
  EXPECT_FALSE(m.line(1).Rts());
  m.com.ComFlushInput();
  EXPECT_TRUE(m.line(1).Rts());
  EXPECT_TRUE(m.com.RtsRaised.load());
  EXPECT_FALSE(m.com.ComCharReady());
  EXPECT_EQ(m.com.ReceiveCount.load(), 0);
  // The flush sets both indices back to 0, not just equal to each other.
  EXPECT_EQ(m.com.ReceiveIn.load(), 0);
  EXPECT_EQ(m.com.ReceiveOut.load(), 0);
}

TEST_F(RingTest, GetCharOnAnEmptyRingChangesNothing) {
  Open(true);
  m.line(1).Inject("ab");
  ASSERT_TRUE(m.Settle(1));
  EXPECT_EQ(Take(2), "ab");
  // An empty ring gives 0, the same as a received zero byte, so callers must ask ComCharReady
  // first.
  EXPECT_EQ(m.com.ComGetChar(), 0);
  EXPECT_EQ(m.com.ReceiveCount.load(), 0);
  EXPECT_EQ(m.com.ReceiveIn.load(), m.com.ReceiveOut.load());
  EXPECT_FALSE(m.com.ComCharReady());
}

// A byte with a parity error comes in like any other; modem-status changes
// are cleared and leave the ring alone.
TEST_F(RingTest, LineErrorsAndModemChangesAreClearedNotStored) {
  Open(true);
  // Marks a parity error on port 1 before the byte is sent; uarts is indexed from 0.
  m.uarts[0]->InjectLineError(pc::LSR::PE);
  m.line(1).Inject("Z");
  ASSERT_TRUE(m.Settle(1));
  EXPECT_EQ(Take(5), "Z");
  m.line(1).SetDsr(false);
  m.line(1).SetDcd(false);
  m.line(1).SetDcd(true);
  ASSERT_TRUE(m.Settle(1));
  EXPECT_FALSE(m.com.ComCharReady());
  EXPECT_EQ(m.pic.Isr(0), 0) << "every interrupt ended";
  // A further byte shows that the handler still receives after the status interrupts.
  m.line(1).Inject("Y");
  ASSERT_TRUE(m.Settle(1));
  EXPECT_EQ(Take(5), "Y");
}

// The handler's exact register traffic for each cause, on a scripted UART.
TEST(InterruptHandler, ServesEachCauseAndEndsTheInterrupt) {
  constexpr uint16_t Base = 0x100;
  constexpr uint16_t Iir = Base + 2, Lsr = Base + 5, Msr = Base + 6, Rbr = Base;
  struct Case {
    const char* what;
    uint8_t irq;
    std::deque<uint8_t> iir;
    std::deque<uint8_t> lsr;
    std::vector<Access> expected;
    std::string stored;
    bool ringFull = false;
  };
  // IIR 0x04 and 0x0C (time-out) both lead to reading RBR, repeated while LSR bit 0 is set: 0x61
  // means another byte waits, 0x60 ends the loop. The handler then reads IIR again until it gives
  // 0x01. For IRQ 10 the end of interrupt goes to the second controller (0xA0) and then to the
  // first (0x20).
  const Case cases[] = {
      {"nothing pending", 4, {0x01}, {}, {{false, Iir, 0x01}, {true, 0x20, 0x20}}, ""},
      {"nothing pending, second controller",
       10,
       {0x01},
       {},
       {{false, Iir, 0x01}, {true, 0xA0, 0x20}, {true, 0x20, 0x20}},
       ""},
      {"line status",
       3,
       {0x06, 0x01},
       {0x61},
       {{false, Iir, 0x06}, {false, Lsr, 0x61}, {false, Iir, 0x01}, {true, 0x20, 0x20}},
       ""},
      {"modem status",
       4,
       {0x00, 0x01},
       {},
       {{false, Iir, 0x00}, {false, Msr, 0x00}, {false, Iir, 0x01}, {true, 0x20, 0x20}},
       ""},
      {"two bytes then time-out",
       4,
       {0x04, 0x0C, 0x01},
       {0x61, 0x60, 0x60},
       {{false, Iir, 0x04},
        {false, Rbr, 'a'},
        {false, Lsr, 0x61},
        {false, Rbr, 'b'},
        {false, Lsr, 0x60},
        {false, Iir, 0x0C},
        {false, Rbr, 'c'},
        {false, Lsr, 0x60},
        {false, Iir, 0x01},
        {true, 0x20, 0x20}},
       "abc"},
      {"THR empty is passed over",
       4,
       {0x02, 0x01},
       {},
       {{false, Iir, 0x02}, {false, Iir, 0x01}, {true, 0x20, 0x20}},
       ""},
      {"full ring drops the byte and skips LSR",
       4,
       {0x04, 0x01},
       {0x61},
       {{false, Iir, 0x04}, {false, Rbr, 'a'}, {false, Iir, 0x01}, {true, 0x20, 0x20}},
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialMachine m;
    pc::IoBus bus;
    ScriptedDevice uart, pics;
    bus.Map(Base, Base + 7, &uart);
    bus.Map(0x20, 0x21, &pics);
    bus.Map(0xA0, 0xA1, &pics);
    pics.Echo(0x21);
    pics.Echo(0xA1);
    uart.Hold(Iir, 0x01);
    door::ComDriver com(bus, m.cpu, m.dos, m.crt);
    com.ComInitPortTable();
    // IRQ 4 gets vector 8 + 4 = 0x0C, IRQ 10 gets 0x68 + 10 = 0x72.
    com.ComPortTable[5] = {Base, c.irq,
                           static_cast<uint16_t>(c.irq < 8 ? 8 + c.irq : 0x68 + c.irq)};
    com.ComOpenPort(5, 3, 'N', true, false);
    com.ComFlushInput();
    if (c.ringFull) {
      // The flush left ReceiveOut at 0, so these two values make a full ring without feeding in
      // any bytes.
      com.ReceiveIn = door::ComDriver::RingMask;
      com.ReceiveCount = door::ComDriver::RingMask;
    }

    // Scripted only after the open, whose own register reads would otherwise use up the values.
    uart.Script(Iir, c.iir);
    uart.Script(Lsr, c.lsr);
    uart.Script(Rbr, {'a', 'b', 'c'});
    std::size_t mark = uart.log.size(), pmark = pics.log.size();
    // Called directly, so the handler runs on the test's own thread and its traffic is complete on
    // return.
    com.ComInterrupt();
    std::vector<Access> all = uart.Since(mark);
    // The controller's accesses are appended after the UART's, so order is compared within each
    // device, not between the two.
    for (const Access& a : pics.Since(pmark)) all.push_back(a);
    EXPECT_EQ(all, c.expected);
    if (c.ringFull) {
      // A dropped byte must move neither the index nor the count. The ring is not read out here,
      // as its contents were never stored.
      EXPECT_EQ(com.ReceiveIn.load(), door::ComDriver::RingMask);
      EXPECT_EQ(com.ReceiveCount.load(), door::ComDriver::RingMask);
    } else {
      std::string stored;
      while (com.ComCharReady()) stored += static_cast<char>(com.ComGetChar());
      EXPECT_EQ(stored, c.stored);
    }
    com.ComClose(true);
  }
}

}  // namespace
