// Line set-up, open and close on the emulated UARTs and interrupt controllers:
// what is programmed, and what is put back.

#include <gtest/gtest.h>

#include "serial/com_driver.h"
#include "serial/scripted_uart.h"
#include "serial/serial_machine.h"

namespace {

using serial_test::Access;
using serial_test::ScriptedDevice;
using serial_test::SerialMachine;
using namespace pc::UartReg;

void Open(SerialMachine& m, uint8_t port, uint16_t rate) {
  m.com.ComInitPortTable();
  m.com.ComResetOpenState();
  m.com.ComPortNumber = port;
  m.com.ComSetRate(rate);
}

TEST(LineSetup, LineControlFromParityDataAndStopBits) {
  struct Case {
    int16_t dataBits, stopBits;
    char parity;
    uint8_t lcr;
  };
  // Bits 0-1 of LCR hold the word length, bit 2 the stop bits and bits 3-5 the parity, so 7, 2,
  // 'S' is 0x02 + 0x04 + 0x38 = 0x3E. Unlisted values fall back: 5 data bits program 8, 0 stop
  // bits program the two-stop setting, and a lower-case 'e' counts as no parity.
  const Case cases[] = {
      {7, 1, 'E', 0x1A}, {8, 1, 'N', 0x03}, {8, 2, 'N', 0x07}, {8, 1, 'e', 0x03}, {5, 1, 'N', 0x03},
      {8, 0, 'N', 0x07}, {8, 1, 'O', 0x0B}, {8, 1, 'M', 0x2B}, {8, 1, 'S', 0x3B}, {7, 2, 'S', 0x3E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataBits << c.parity << c.stopBits);
    SerialMachine m;
    m.com.ComDataBits = c.dataBits;
    m.com.ComStopBits = c.stopBits;
    m.com.ComParity = c.parity;
    Open(m, 1, 2400);
    EXPECT_EQ(m.Reg(1, LCR), c.lcr);
    m.com.ComClose(false);
  }
}

// For a listed rate the divisor is 115200 / rate cut to a whole number: 110 gives 1047.27, so
// 1047. 49664 is what is left of 115200 in 16 bits (115200 - 65536); like 0 and 2401 it is off the
// list and gets divisor 1. So does 14400, although the division would give 8.
TEST(LineSetup, DivisorFromRequestedRate) {
  struct Case {
    uint16_t rate;
    uint16_t divisor;
  };
  // 110 gets its true divisor; rates outside the list open at 115200.
  const Case cases[] = {
      {110, 1047}, {300, 384}, {1200, 96}, {2400, 0x0030}, {4800, 24}, {9600, 12}, {19200, 6},
      {38400, 3},  {57600, 2}, {14400, 1}, {0, 1},         {49664, 1}, {2401, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SerialMachine m;
    Open(m, 1, c.rate);
    EXPECT_EQ(m.Divisor(1), c.divisor);
    EXPECT_EQ(m.Reg(1, LCR), 0x03);  // DLAB cleared again
    // Integer division absorbs the cut-off fraction: 115200 / 1047 is 110 again.
    EXPECT_EQ(m.line(1).Format().bitsPerSecond, 115200u / c.divisor);
    m.com.ComClose(false);
  }
}

TEST(LineSetup, OpenProgramsTheUartAndTheController) {
  SerialMachine m;
  // Taken before the open, because PreviousHandler has to equal exactly this vector afterwards.
  pc::InterruptVector before = m.cpu.GetVector(0x0B);
  Open(m, 2, 9600);
  // DTR, RTS and OUT2. On a PC, OUT2 gates the UART's interrupt line to the controller, so without
  // it no byte would reach the handler.
  EXPECT_EQ(m.Reg(2, MCR), 0x0B);
  // Received data, line status and modem status interrupts are on. THR empty (0x02) stays off,
  // since sending polls LSR instead.
  EXPECT_EQ(m.Reg(2, IER), 0x0D);
  EXPECT_EQ(m.pic.Imr(0) & 0x08, 0);  // IRQ 3 unmasked
  pc::InterruptVector hooked = m.cpu.GetVector(0x0B);
  EXPECT_EQ(hooked.context, &m.com);
  EXPECT_EQ(m.com.PreviousHandler, before);
  EXPECT_TRUE(m.com.HandlerInstalled);
  EXPECT_EQ(m.com.CurrentPort, 2);
  EXPECT_EQ(m.com.CurrentIrq, 3);
  EXPECT_TRUE(m.line(2).Dtr());
  EXPECT_TRUE(m.line(2).Rts());
  m.com.ComClose(true);
}

// Does nothing when called; its address only makes a vector that the restore test can recognise.
void Handler(void*) {}

// What the host left at the first open comes back at the close with restore,
// DTR forced up; the ports that share the line get their OUT2 back.
TEST(LineSetup, CloseWithRestorePutsBackWhatTheFirstOpenFound) {
  // The state given to port 1 before the open, with the MCR of port 3 beside it. mcrAfter is mcr
  // with DTR (0x01) added, so 0x02 comes back as 0x03.
  struct Found {
    uint8_t mcr, ier, lcr;
    uint16_t divisor;
    bool masked;
    uint8_t sharedMcr;
    uint8_t mcrAfter;
  };
  const Found cases[] = {
      {0x00, 0x00, 0x1B, 0x0060, true, 0x0B, 0x01},
      {0x0B, 0x05, 0x03, 0x000C, false, 0x09, 0x0B},
      {0x02, 0x0F, 0x07, 0x0001, true, 0x00, 0x03},
  };
  for (const Found& f : cases) {
    SCOPED_TRACE(testing::Message() << "MCR " << int(f.mcr) << " IER " << int(f.ier));
    SerialMachine m;
    const pc::InterruptVector previous{&Handler, &m};
    m.cpu.SetVector(0x0C, previous);
    m.SetReg(1, MCR, f.mcr);
    m.SetReg(1, IER, f.ier);
    m.SetReg(1, LCR, f.lcr);
    m.SetDivisor(1, f.divisor);
    m.SetReg(3, MCR, f.sharedMcr);
    // Changes only the bit of IRQ 4 (0x10), so that a line found masked and one found unmasked
    // both have to come back unchanged.
    m.bus.Out(0x21, f.masked ? (m.pic.Imr(0) | 0x10) : (m.pic.Imr(0) & ~0x10));
    uint8_t imr = m.pic.Imr(0);
    uint8_t port2Mcr = m.Reg(2, MCR), port4Mcr = m.Reg(4, MCR);

    Open(m, 1, 2400);
    // Port 3 shares IRQ 4 with port 1, so its OUT2 goes off while port 1 is open: 0x0B becomes
    // 0x03. Ports 2 and 4 are on IRQ 3 and keep their MCR.
    EXPECT_EQ(m.Reg(3, MCR), f.sharedMcr & ~0x08) << "port 3 silenced, the rest kept";
    EXPECT_EQ(m.Reg(2, MCR), port2Mcr);
    EXPECT_EQ(m.Reg(4, MCR), port4Mcr);
    // The flushes run between open and close to show that they do not disturb what was saved.
    m.com.ComFlushOutput();
    m.com.ComFlushInput();
    m.com.ComClose(true);

    EXPECT_EQ(m.Reg(1, MCR), f.mcrAfter);
    EXPECT_EQ(m.Reg(1, IER), f.ier);
    EXPECT_EQ(m.Reg(1, LCR), f.lcr);
    EXPECT_EQ(m.Divisor(1), f.divisor);
    EXPECT_EQ(m.Reg(1, IIR) & 0xC0, 0) << "FIFOs off as found";
    EXPECT_EQ(m.pic.Imr(0), imr);
    EXPECT_EQ(m.cpu.GetVector(0x0C), previous);
    EXPECT_EQ(m.Reg(3, MCR), f.sharedMcr);
    EXPECT_TRUE(m.line(1).Dtr());
    EXPECT_FALSE(m.com.HandlerInstalled);
    EXPECT_FALSE(m.com.LineSettingsSaved);
  }
}

TEST(LineSetup, CloseWithoutRestoreLeavesTheDoorsLineAndDtr) {
  SerialMachine m;
  m.SetReg(1, LCR, 0x1B);
  m.SetDivisor(1, 0x0060);
  Open(m, 1, 2400);
  m.com.ComClose(false);
  EXPECT_EQ(m.Reg(1, IER), 0x00);
  // RTS and OUT2 go down at the close; only DTR remains.
  EXPECT_EQ(m.Reg(1, MCR), 0x01);
  EXPECT_EQ(m.Reg(1, LCR), 0x03);
  EXPECT_EQ(m.Divisor(1), 0x0030);
  EXPECT_TRUE(m.line(1).Dtr());
  // The settings found stay saved; the next open keeps them and a restore puts them back.
  EXPECT_TRUE(m.com.LineSettingsSaved);
  // Calls ComSetRate directly, because Open would run ComResetOpenState in between. This second
  // open finds divisor 0x0030 in the chip, yet the restore has to yield 0x0060, so it must not
  // overwrite the settings saved by the first.
  m.com.ComSetRate(2400);
  m.com.ComClose(true);
  EXPECT_EQ(m.Reg(1, LCR), 0x1B);
  EXPECT_EQ(m.Divisor(1), 0x0060);
}

TEST(LineSetup, CloseWithNothingOpenChangesNothing) {
  SerialMachine m;
  m.com.ComInitPortTable();
  m.com.ComResetOpenState();
  auto snapshot = [&] {
    std::vector<int> s;
    for (int port = 1; port <= 4; ++port) {
      for (uint16_t r : {IER, LCR, MCR}) s.push_back(m.Reg(port, r));
      s.push_back(m.Divisor(port));
    }
    s.push_back(m.pic.Imr(0));
    s.push_back(m.pic.Imr(1));
    return s;
  };
  auto before = snapshot();
  pc::InterruptVector vector = m.cpu.GetVector(0x0C);
  m.com.ComClose(true);
  EXPECT_EQ(snapshot(), before);
  Open(m, 1, 2400);
  m.com.ComClose(true);
  // Compared with its own snapshot, not with the first one, because a restoring close forces DTR
  // up and may leave MCR different from before.
  auto afterFirst = snapshot();
  m.com.ComClose(true);
  m.com.ComClose(false);
  EXPECT_EQ(snapshot(), afterFirst);
  EXPECT_EQ(m.cpu.GetVector(0x0C), vector);
}

TEST(LineSetup, SecondSetRateReopensAtTheNewRateWithAnEmptyRing) {
  SerialMachine m;
  m.SetReg(1, MCR, 0x00);
  m.SetDivisor(1, 0x0060);
  Open(m, 1, 2400);
  m.line(1).Inject("abc");
  // The handler stores bytes on another thread, so the test has to wait for all three before it
  // reopens.
  ASSERT_TRUE(m.WaitUntil([&] { return m.com.ReceiveCount.load() == 3; }));
  m.com.ComSetRate(9600);
  EXPECT_EQ(m.Divisor(1), 12);
  EXPECT_FALSE(m.com.ComCharReady());
  EXPECT_EQ(m.com.ReceiveCount.load(), 0);
  EXPECT_TRUE(m.line(1).Dtr()) << "DTR stays up across the reopen";
  m.line(1).Inject("d");
  ASSERT_TRUE(m.WaitUntil([&] { return m.com.ComCharReady(); }));
  EXPECT_EQ(m.com.ComGetChar(), 'd');
  m.com.ComClose(true);
  // 0x0060 predates the first open; the reopen must not replace it with the divisor for 2400.
  EXPECT_EQ(m.Divisor(1), 0x0060);
  EXPECT_EQ(m.Reg(1, MCR), 0x01);
}

TEST(LineSetup, DropDtrPulsesDtrForHalfASecond) {
  SerialMachine m;
  Open(m, 1, 2400);
  uint64_t start = m.clock.Micros();
  // Index of the next history entry, so the checks below see only the changes made by ComDropDtr.
  std::size_t mark = m.line(1).OutputHistory().size();
  m.com.ComDropDtr();
  auto history = m.line(1).OutputHistory();
  ASSERT_EQ(history.size(), mark + 2);
  EXPECT_FALSE(history[mark].dtr);
  EXPECT_TRUE(history[mark].rts);
  EXPECT_TRUE(history[mark + 1].dtr);
  // Exact equality works because the pause runs on the virtual clock.
  EXPECT_EQ(history[mark + 1].micros - history[mark].micros, 500000u);
  EXPECT_EQ(history[mark].micros, start);
  EXPECT_EQ(m.Reg(1, MCR), 0x0B);
  m.com.ComClose(true);
}

TEST(LineSetup, EmptyEntryIsNotOpened) {
  SerialMachine m;
  m.com.ComInitPortTable();
  m.com.ComResetOpenState();
  // 0 and 9 lie outside the table's ports 1 to 8; 5 and 8 are inside it but have no base address.
  for (uint8_t port : {0, 5, 8, 9}) {
    m.com.ComPortNumber = port;
    m.com.ComSetRate(2400);
    EXPECT_FALSE(m.com.HandlerInstalled) << int(port);
  }
  // Operations on a port never opened touch no register.
  m.com.ComFlushOutput();
  m.com.ComFlushInput();
  m.com.ComSetDtr(false);
  m.com.ComSendString("x");
  m.com.ComClose(true);
  EXPECT_TRUE(m.line(1).Sent().empty());
}

// A controller whose mask bit will not clear: eleven writes, then the open goes on.
TEST(LineSetup, StuckMaskBitGivesUpAfterElevenWrites) {
  // The machine lends only its CPU, DOS and CRT; the driver gets a separate bus with scripted
  // chips.
  SerialMachine m;
  pc::IoBus bus;
  ScriptedDevice uart, pics;
  bus.Map(0x3F8, 0x3FF, &uart);
  bus.Map(0x20, 0x21, &pics);
  bus.Map(0xA0, 0xA1, &pics);
  // The mask reads 0xFF whatever is written, so the driver never sees its bit cleared.
  pics.Hold(0x21, 0xFF);
  uart.Hold(0x3FA, 0x01);
  door::ComDriver com(bus, m.cpu, m.dos, m.crt);
  com.ComInitPortTable();
  com.ComOpenPort(1, 3, 'N', true, false);
  int maskWrites = 0;
  // Counted before ComClose, which could add mask writes of its own. One device answers for both
  // controllers, hence the port check.
  for (const Access& a : pics.log) maskWrites += a.write && a.port == 0x21;
  EXPECT_EQ(maskWrites, 11);
  EXPECT_TRUE(com.HandlerInstalled);
  bool mcrOpen = false;
  for (const Access& a : uart.log) mcrOpen |= a == Access{true, 0x3FC, 0x0B};
  EXPECT_TRUE(mcrOpen);
  com.ComClose(true);
}

// A line of the second controller is unmasked and saved there.
TEST(LineSetup, LineOnTheSecondController) {
  SerialMachine m;
  pc::IoBus bus;
  ScriptedDevice uart, pics;
  bus.Map(0x100, 0x107, &uart);
  bus.Map(0x20, 0x21, &pics);
  bus.Map(0xA0, 0xA1, &pics);
  // Echo makes a written mask read back, so the unmasking succeeds; Hold then gives the starting
  // values.
  pics.Echo(0x21);
  pics.Echo(0xA1);
  pics.Hold(0x21, 0xB8);
  pics.Hold(0xA1, 0xFF);
  uart.Hold(0x102, 0x01);
  door::ComDriver com(bus, m.cpu, m.dos, m.crt);
  com.ComInitPortTable();
  com.ComPortTable[5] = {0x100, 10, 0x72};
  com.ComOpenPort(5, 3, 'N', true, false);
  EXPECT_EQ(com.SavedPicBit, 0x04);
  EXPECT_EQ(bus.In(0xA1), 0xFB);
  EXPECT_EQ(bus.In(0x21), 0xB8);
  com.ComClose(true);
  EXPECT_EQ(bus.In(0xA1), 0xFF);
}

}  // namespace
