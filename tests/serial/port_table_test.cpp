// UART detection and the port table, on the emulated chips and on scripted
// register values the chips cannot show.

#include <gtest/gtest.h>

#include "serial/com_driver.h"
#include "serial/scripted_uart.h"
#include "serial/serial_machine.h"

namespace {

using serial_test::Access;
using serial_test::ScriptedDevice;
using serial_test::SerialMachine;

// The driver's five answers about the chip, compared as one value, so a test also fails when a
// second kind is claimed beside the right one.
struct Flags {
  bool is8250, is16450, is16550, is16550A, hasFifo;
  friend bool operator==(const Flags&, const Flags&) = default;
};

// The values fill Flags by position; as all are bool, a swapped pair would compile and mislabel
// the kinds.
Flags FlagsOf(const door::ComDriver& com) {
  return {com.UartIs8250(), com.UartIs16450(), com.UartIs16550(), com.UartIs16550A(),
          com.UartHasFifo()};
}

constexpr Flags Is8250{true, false, false, false, false};
constexpr Flags Is16450{false, true, false, false, false};
constexpr Flags Is16550{false, false, true, false, true};
constexpr Flags Is16550A{false, false, false, true, true};

TEST(PortTable, DefaultsAndWhatCanBeOpened) {
  SerialMachine m;
  m.com.ComInitPortTable();
  // This array counts from 0 and the port table from 1, hence port - 1 below. Each vector is the
  // IRQ plus 8: IRQ 4 gives 0x0C, IRQ 3 gives 0x0B.
  const door::ComPortEntry expected[] = {
      {0x3F8, 4, 0x0C}, {0x2F8, 3, 0x0B}, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};
  for (int port = 1; port <= 4; ++port) {
    EXPECT_EQ(m.com.ComPortTable[port].Base, expected[port - 1].Base) << port;
    EXPECT_EQ(m.com.ComPortTable[port].Irq, expected[port - 1].Irq) << port;
    EXPECT_EQ(m.com.ComPortTable[port].Vector, expected[port - 1].Vector) << port;
    EXPECT_TRUE(m.com.ComPortAvailable(static_cast<uint8_t>(port)));
  }
  // Entries 5 to 8 exist but have no base address, so they cannot be opened until one is filled
  // in. Their vector is still IRQ plus 8, here 0 + 8.
  for (int port = 5; port <= 8; ++port) {
    EXPECT_EQ(m.com.ComPortTable[port].Base, 0);
    EXPECT_EQ(m.com.ComPortTable[port].Irq, 0);
    EXPECT_EQ(m.com.ComPortTable[port].Vector, 0x08);
    EXPECT_FALSE(m.com.ComPortAvailable(static_cast<uint8_t>(port)));
  }
  // The numbers just outside the table, on either side of 1 to 8, must be refused too.
  EXPECT_FALSE(m.com.ComPortAvailable(0));
  EXPECT_FALSE(m.com.ComPortAvailable(9));
  EXPECT_FALSE(door::ComDriver::ComPortStandard(5));
  EXPECT_TRUE(door::ComDriver::ComPortStandard(4));
}

TEST(UartDetection, EachEmulatedKind) {
  struct Case {
    pc::UartKind kind;
    Flags flags;
    const char* name;
  };
  // The type name does not tell a 16550 from a 16550A; only the flags do.
  const Case cases[] = {
      {pc::UartKind::U8250, Is8250, "8250"},
      {pc::UartKind::U16450, Is16450, "16450"},
      {pc::UartKind::U16550, Is16550, "16550"},
      {pc::UartKind::U16550A, Is16550A, "16550"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialMachine m(c.kind);
    m.com.ComInitPortTable();
    m.com.ComResetOpenState();
    // No ComOpenPort here: the port is chosen by hand, and that must come before ComSetRate, after
    // which the kind is known.
    m.com.ComPortNumber = 2;
    m.com.ComSetRate(9600);
    EXPECT_EQ(FlagsOf(m.com), c.flags);
    EXPECT_EQ(m.com.UartTypeName(), c.name);
    // A FIFO chip keeps its FIFOs on while open; the release turns them off.
    EXPECT_EQ((m.Reg(2, pc::UartReg::IIR) & 0xC0) != 0, c.flags.hasFifo);
    m.com.ComClose(true);
    EXPECT_EQ(m.Reg(2, pc::UartReg::IIR) & 0xC0, 0);
  }
}

// Each row of the kinds' table: the emulated chip gives the answers the row
// says, and the driver's test, on that chip and on a register file that
// answers the same, finds the row's kind and name.
TEST(UartDetection, EveryKindsRowGivesTheAnswersTheDriverExpects) {
  constexpr uint16_t Base = 0x100;
  for (const pc::UartKindRow& row : pc::UartKinds) {
    SCOPED_TRACE(row.name);
    const pc::UartProbeAnswers answers = pc::ProbeAnswersOf(row);
    SerialMachine m(row.kind);
    // FCR is written and IIR read at the same offset, so the probe's effect shows in the next IIR
    // read.
    m.SetReg(1, pc::UartReg::FCR, pc::FifoProbe);
    EXPECT_EQ(m.Reg(1, pc::UartReg::IIR), answers.iirAfterFifoProbe);
    m.SetReg(1, pc::UartReg::SCR, pc::ScratchProbe);
    EXPECT_EQ(m.Reg(1, pc::UartReg::SCR), answers.scratchReadBack);
    // Turns the FIFOs off again, so the driver's own test does not start from what this probe left
    // behind.
    m.SetReg(1, pc::UartReg::FCR, 0);

    m.com.ComInitPortTable();
    m.com.ComResetOpenState();
    m.com.ComSetRate(9600);
    EXPECT_EQ(m.com.UartType, row.kind);
    EXPECT_EQ(m.com.UartTypeName(), row.typeName);
    m.com.ComClose(true);

    pc::IoBus bus;
    ScriptedDevice uart, pics;
    bus.Map(Base, Base + 7, &uart);
    bus.Map(0x20, 0x21, &pics);
    bus.Map(0xA0, 0xA1, &pics);
    // The interrupt mask reads back as last written; without the echo each read of it would give
    // 0.
    pics.Echo(0x21);
    uart.Script(Base + 2, {0x01, answers.iirAfterFifoProbe});
    uart.Hold(Base + 2, 0x01);
    // Held, not echoed: whatever the driver writes to the scratch register, it reads back the
    // row's answer.
    uart.Hold(Base + 7, answers.scratchReadBack);
    door::ComDriver com(bus, m.cpu, m.dos, m.crt);
    com.ComInitPortTable();
    // After ComInitPortTable entry 6 has base 0 and could not be opened, so it is filled in
    // afterwards, with vector 5 + 8 = 0x0D.
    com.ComPortTable[6] = {Base, 5, 0x0D};
    com.ComOpenPort(6, 9, 'N', true, false);
    EXPECT_EQ(com.UartType, row.kind);
    EXPECT_EQ(com.UartHasFifo(), row.fifoSize > 0);
    com.ComClose(false);
  }
}

// An empty address gets the same verdict as the scripted IIR of 0xFF with no working scratch
// register below, so a FIFO verdict does not prove that a chip is there.
TEST(UartDetection, NoDeviceAtTheAddressReadsAsFifoChip) {
  SerialMachine m;
  m.com.ComInitPortTable();
  m.com.ComResetOpenState();
  m.com.ComPortTable[5] = {0x100, 4, 0x0C};  // nothing is mapped there
  m.com.ComPortNumber = 5;
  m.com.ComSetRate(2400);
  EXPECT_EQ(FlagsOf(m.com), Is16550A);
  EXPECT_EQ(m.com.UartTypeName(), "16550");
  m.com.ComClose(true);
}

// The IIR values after the FIFO enable, and what SCR gives back, decide the kind.
TEST(UartDetection, ScriptedIirAndScratch) {
  struct Case {
    uint8_t iir;
    bool scratchKeeps;
    Flags flags;
    const char* name;
  };
  // Only the top two IIR bits count: 0xC1 & 0xC0 is 0xC0, a 16550A; 0x81 and 0xBF both leave 0x80,
  // a 16550. With neither bit set, as in 0x01, the scratch register decides between 16450 and
  // 8250. The 0xFF row loses its scratch value and is still a 16550A, as the FIFO bits come first.
  const Case cases[] = {
      {0xC1, true, Is16550A, "16550"}, {0x81, true, Is16550, "16550"},
      {0xBF, true, Is16550, "16550"},  {0xFF, false, Is16550A, "16550"},
      {0x01, true, Is16450, "16450"},  {0x01, false, Is8250, "8250"},
  };
  constexpr uint16_t Base = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IIR 0x" << std::hex << int(c.iir));
    SerialMachine m;
    pc::IoBus bus;
    ScriptedDevice uart, pics;
    bus.Map(Base, Base + 7, &uart);
    bus.Map(0x20, 0x21, &pics);
    bus.Map(0xA0, 0xA1, &pics);
    pics.Echo(0x21);
    // Open reads IIR once before the test (and discards it), then the test reads it.
    uart.Script(Base + 2, {0x01, c.iir});
    // Once the two scripted reads are used up, IIR stays at 0x01, which means no interrupt is
    // pending.
    uart.Hold(Base + 2, 0x01);
    if (c.scratchKeeps) {
      uart.Echo(Base + 7);
    } else {
      uart.Hold(Base + 7, 0xFF);
    }
    door::ComDriver com(bus, m.cpu, m.dos, m.crt);
    com.ComInitPortTable();
    com.ComPortTable[6] = {Base, 5, 0x0D};
    com.ComOpenPort(6, 9, 'N', true, false);
    EXPECT_EQ(FlagsOf(com), c.flags);
    EXPECT_EQ(com.UartTypeName(), c.name);
    bool scratchWritten = false, fifoEnabled = false;
    // The FIFO enable is written whatever the kind, since it is the probe itself; the scratch
    // register may be written only when IIR showed no FIFO.
    for (const Access& a : uart.log) {
      scratchWritten |= a.write && a.port == Base + 7;
      fifoEnabled |= a == Access{true, Base + 2, 0x81};
    }
    EXPECT_TRUE(fifoEnabled);
    EXPECT_EQ(scratchWritten, !c.flags.hasFifo);

    // From this mark on, a chip without FIFOs must see no access at all, not even a read; one with
    // FIFOs sees a single write of 0 to FCR.
    std::size_t mark = uart.log.size();
    com.ComDisableFifo();
    std::vector<Access> expected;
    if (c.flags.hasFifo) expected.push_back({true, Base + 2, 0x00});
    EXPECT_EQ(uart.Since(mark), expected);
    com.ComClose(false);
  }
}

}  // namespace
