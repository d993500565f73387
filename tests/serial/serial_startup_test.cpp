// The door's serial start-up: what it programs, what it shows the operator,
// and how it refuses a port it cannot open.

#include <gtest/gtest.h>

#include <string>

#include "serial/com_driver.h"
#include "serial/serial_machine.h"

namespace {

using serial_test::SerialMachine;
using namespace pc::UartReg;

// Strips trailing spaces only, so a screen row padded with blanks compares equal to the text on
// it. A row of nothing but blanks becomes empty, which is how the checks below say that row 2
// holds no text.
std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(SerialStartup, OpensThePortAndNamesTheUart) {
  struct Case {
    pc::UartKind kind;
    uint8_t port;
    uint16_t rate;
    uint16_t divisor;
    const char* name;
  };
  // Three rows follow divisor = 115200 / rate: 2400 gives 48, 38400 gives 3 and 300 gives 384. The
  // 14400 row expects 1, the divisor of 115200 itself, and not the quotient 8.
  const Case cases[] = {
      {pc::UartKind::U16550A, 1, 2400, 48, "16550"},
      {pc::UartKind::U16550, 2, 14400, 1, "16550"},
      {pc::UartKind::U16450, 3, 38400, 3, "16450"},
      {pc::UartKind::U8250, 4, 300, 384, "8250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialMachine m(c.kind);
    ASSERT_TRUE(m.com.DoorSerialStartup(c.port, c.rate));
    EXPECT_EQ(TrimRight(m.crt.RowText(1)), std::string("\xFE ") + c.name + " UART detected.");
    EXPECT_EQ(TrimRight(m.crt.RowText(2)), "");
    EXPECT_EQ(m.crt.CursorScreenY(), 2);
    EXPECT_EQ(m.Divisor(c.port), c.divisor);
    // Divisor() above has put LCR back as found, so 0x03 also shows that DLAB was left clear: 8
    // data bits, no parity, one stop bit. MCR 0x0B is DTR, RTS and OUT2, which lets the UART's
    // interrupt out on a PC. IER 0x0D enables receive, line status and modem status, but not
    // transmitter empty (0x02).
    EXPECT_EQ(m.Reg(c.port, LCR), 0x03);
    EXPECT_EQ(m.Reg(c.port, MCR), 0x0B);
    EXPECT_EQ(m.Reg(c.port, IER), 0x0D);
    EXPECT_TRUE(m.com.CtsFlowControl.load());
    EXPECT_TRUE(m.com.RtsRaised.load());
    EXPECT_FALSE(m.com.ComCharReady());
    EXPECT_TRUE(m.line(c.port).Sent().empty()) << "nothing reaches the caller";
    m.com.ComFlushOutput();
    m.com.ComFlushInput();
    m.com.ComClose(true);
  }
}

TEST(SerialStartup, RefusesAPortWithNoUartAddress) {
  for (uint8_t port : {0, 5, 8, 9, 255}) {
    SCOPED_TRACE(int(port));
    SerialMachine m;
    // Taken before the call and compared after it, to prove that a refused start-up leaves the
    // modem control, the interrupt mask and vector 0x0C (IRQ 4, used by COM1) as they were.
    uint8_t mcr = m.Reg(1, MCR), imr = m.pic.Imr(0);
    pc::InterruptVector vector = m.cpu.GetVector(0x0C);
    EXPECT_FALSE(m.com.DoorSerialStartup(port, 2400));
    std::string line = TrimRight(m.crt.RowText(1));
    EXPECT_NE(line.find("Serial port " + std::to_string(port)), std::string::npos) << line;
    EXPECT_EQ(TrimRight(m.crt.RowText(2)), "");
    EXPECT_FALSE(m.com.HandlerInstalled);
    EXPECT_EQ(m.Reg(1, MCR), mcr);
    EXPECT_EQ(m.pic.Imr(0), imr);
    EXPECT_EQ(m.cpu.GetVector(0x0C), vector);
    // The exit procedure's flush and close stay harmless.
    m.com.ComFlushOutput();
    m.com.ComFlushInput();
    m.com.ComClose(true);
  }
}

}  // namespace
