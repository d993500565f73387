// The FIFO character time-out, on the virtual clock.

#include <gtest/gtest.h>

#include "pc/chips/uart_rig.h"

namespace pc {
namespace {

using testing::UartRig;

TEST(UartCharacterTimeout, RaisesReceivedDataAfterFourQuietCharacterTimes) {
  struct Case {
    UartKind kind;
    uint16_t divisor;
    uint8_t lcr;
    uint64_t timeoutMicros;  // 4 characters of start + data + parity + stop bits
    uint8_t iir;
  };
  const Case cases[] = {
      {UartKind::U16550A, 48, 0x03, 16667, 0xCC},  // 2400 8N1: 40 bits
      {UartKind::U16550A, 1, 0x03, 348, 0xCC},     // 115200 8N1
      {UartKind::U16550A, 12, 0x1A, 4167, 0xCC},   // 9600 7E1: 40 bits
      {UartKind::U16550A, 12, 0x0F, 5000, 0xCC},   // 9600 8O2: 48 bits
      {UartKind::U16550, 48, 0x03, 16667, 0x8C},
      {UartKind::U16550A, 0, 0x03, Uart::MinTimeoutMicros, 0xCC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.divisor) + " " + UartKindName(c.kind));
    UartRig rig(c.kind);
    rig.Open(c.divisor, 0x81, IER::ERBFI);
    rig.Out(UartReg::LCR, c.lcr);
    rig.line.Inject("abc");
    uint64_t arrived = rig.clock.Micros();
    rig.clock.Advance(c.timeoutMicros - 1);
    EXPECT_EQ(rig.In(UartReg::IIR) & 0x0F, 0x01);
    EXPECT_EQ(rig.pic.Irr(0) & 0x10, 0);
    rig.clock.Advance(1);
    EXPECT_EQ(rig.clock.Micros() - arrived, c.timeoutMicros);
    EXPECT_EQ(rig.In(UartReg::IIR), c.iir);
    EXPECT_EQ(rig.pic.Irr(0) & 0x10, 0x10);  // IRQ 4 is up
    // A read clears it and starts the count again for what is left.
    EXPECT_EQ(rig.In(UartReg::RBR), 'a');
    EXPECT_EQ(rig.In(UartReg::IIR) & 0x0F, 0x01);
    rig.clock.Advance(c.timeoutMicros);
    EXPECT_EQ(rig.In(UartReg::IIR) & 0x0F, 0x0C);
  }
}

TEST(UartCharacterTimeout, EachArrivalRestartsTheCount) {
  UartRig rig;
  rig.Open(48, 0x81, IER::ERBFI);
  for (int i = 0; i < 5; ++i) {
    rig.line.Inject("k");
    rig.clock.Advance(10000);  // well inside 16.7 ms
    EXPECT_EQ(rig.In(UartReg::IIR) & 0x0F, 0x01) << i;
  }
  rig.clock.Advance(6667);
  EXPECT_EQ(rig.In(UartReg::IIR) & 0x0F, 0x0C);
  for (int i = 0; i < 5; ++i) rig.In(UartReg::RBR);
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC1);
  rig.clock.Advance(100000);
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC1);  // an empty FIFO never times out
}

TEST(UartCharacterTimeout, NotOnTheKindsWithoutFifo) {
  UartRig rig(UartKind::U16450);
  rig.Open(48, 0x81, 0);
  rig.line.Inject("k");
  rig.clock.Advance(100000);
  EXPECT_EQ(rig.In(UartReg::IIR), 0x01);  // receive interrupt not enabled: nothing
  rig.Out(UartReg::IER, IER::ERBFI);
  EXPECT_EQ(rig.In(UartReg::IIR), 0x04);
}

// A line without a bit clock (a socket) keeps no character times: what it
// hands over in one go stays together, the trigger still raises the
// interrupt for a long burst, and whatever is left is due the moment the
// line says it is quiet, at whatever rate the driver programmed.
TEST(UartCharacterTimeout, LineWithoutBitClockTimesOutWhenItsBurstEnds) {
  UartRig rig(UartKind::U16550A, 1, false);
  rig.Open(48, 0x81, IER::ERBFI);  // 2400 bit/s, trigger level 8
  const uint64_t start = rig.clock.Micros();

  rig.line.Inject("k");  // one delivery, then the end of the burst
  EXPECT_EQ(rig.In(UartReg::IIR), 0xCC);
  EXPECT_EQ(rig.pic.Irr(0) & 0x10, 0x10);
  EXPECT_EQ(rig.In(UartReg::RBR), 'k');
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC1);

  const uint8_t burst[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  ASSERT_EQ(rig.uart.Receive(burst, sizeof burst), sizeof burst);
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC4);  // at the trigger
  for (int i = 0; i < 3; ++i) rig.In(UartReg::RBR);
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC1);  // 7 left, the burst still going
  rig.uart.BurstEnded();
  EXPECT_EQ(rig.In(UartReg::IIR), 0xCC);
  // A read that leaves bytes behind finds them due again at once.
  EXPECT_EQ(rig.In(UartReg::RBR), 'd');
  EXPECT_EQ(rig.In(UartReg::IIR), 0xCC);
  EXPECT_EQ(rig.clock.Micros(), start);  // no time had to pass for any of it
}

}  // namespace
}  // namespace pc
