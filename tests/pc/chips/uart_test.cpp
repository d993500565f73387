// Register behaviour of the UART kinds as the driver's detection, open and
// interrupt handler use it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "pc/chips/uart_rig.h"

namespace pc {
namespace {

using testing::UartRig;

// Drives an emulated UART by port reads and writes and checks the results in its registers, on the
// test line behind it and in the interrupt controller's request bits. Each test or table row
// builds its own UartRig, so it starts from the reset state. No handler is installed and IRQ 4 is
// not unmasked here: the tests poll the registers themselves. Reading IIR, LSR, MSR or RBR can
// clear what it reports, so the order and number of reads are part of what is tested.
TEST(UartDetection, FifoEnableAndScratchTellTheKindsApart) {
  struct Case {
    UartKind kind;
    uint8_t iirAfterFifoEnable;
    uint8_t scratchReadBack;
  };
  // The top two IIR bits tell the FIFO state: 0xC1 has both set, 0x81 only bit 7, 0x01 neither;
  // bit 0 set means no interrupt is pending. The 8250 has no scratch register, so its read gives
  // 0xFF.
  const Case cases[] = {
      {UartKind::U16550A, 0xC1, 0x7B},
      {UartKind::U16550, 0x81, 0x7B},
      {UartKind::U16450, 0x01, 0x7B},
      {UartKind::U8250, 0x01, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UartKindName(c.kind));
    UartRig rig(c.kind);
    EXPECT_EQ(rig.In(UartReg::IIR), 0x01);  // FIFOs off after reset
    rig.Out(UartReg::FCR, 0x81);
    EXPECT_EQ(rig.In(UartReg::IIR), c.iirAfterFifoEnable);
    rig.Out(UartReg::SCR, 0x7B);
    EXPECT_EQ(rig.In(UartReg::SCR), c.scratchReadBack);
    rig.Out(UartReg::FCR, 0x00);
    EXPECT_EQ(rig.In(UartReg::IIR), 0x01);
  }
}

TEST(UartDetection, AddressWithNoDeviceReadsFFAndIgnoresWrites) {
  UartRig rig;
  rig.bus.Out(0x3EA, 0x81);
  EXPECT_EQ(rig.bus.In(0x3EA), 0xFF);  // port 3 is not mapped in this rig
  // One past the eight registers at 0x3F8 to 0x3FF.
  EXPECT_EQ(rig.bus.In(0x3F8 + 8), 0xFF);
  EXPECT_EQ(rig.In(UartReg::LCR), 0x03);
}

// Any port of the 64K finds its device, in whatever page of the space it sits.
TEST(IoBusSpace, EveryPortFindsItsDevice) {
  struct Echo : IoDevice {
    uint8_t last = 0;
    uint8_t Read(uint16_t port) override { return static_cast<uint8_t>(port ^ last); }
    void Write(uint16_t, uint8_t value) override { last = value; }
  };
  struct Case {
    uint16_t first, last;
  };
  const Case cases[] = {{0x0000, 0x0000}, {0x00FE, 0x0101}, {0x0400, 0x0407}, {0xFFF8, 0xFFFF}};
  IoBus bus;
  Echo devices[std::size(cases)];
  for (std::size_t i = 0; i < std::size(cases); ++i)
    bus.Map(cases[i].first, cases[i].last, &devices[i]);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (uint32_t port = c.first; port <= c.last; ++port) {
      bus.Out(static_cast<uint16_t>(port), 0x5A);
      EXPECT_EQ(devices[i].last, 0x5A) << port;
      EXPECT_EQ(bus.In(static_cast<uint16_t>(port)), static_cast<uint8_t>(port ^ 0x5A)) << port;
    }
    if (c.last < 0xFFFF) {
      EXPECT_EQ(bus.In(static_cast<uint16_t>(c.last + 1)), 0xFF);
    }
  }
}

// Bit 7 of LCR (DLAB) switches offsets 0 and 1 from the data and IER registers to the two divisor
// bytes.
TEST(UartRegisters, DivisorLatchSitsBehindDlab) {
  UartRig rig;
  rig.Out(UartReg::IER, 0xFF);
  EXPECT_EQ(rig.In(UartReg::IER), 0x0F);  // bits 4..7 read 0
  rig.Out(UartReg::LCR, 0x83);
  rig.Out(UartReg::DLM, 0x00);
  // Divisor 0x0030 is 48, and 115200 / 48 gives the 2400 expected below.
  rig.Out(UartReg::DLL, 0x30);
  EXPECT_EQ(rig.In(UartReg::DLL), 0x30);
  EXPECT_EQ(rig.In(UartReg::DLM), 0x00);
  rig.Out(UartReg::LCR, 0x03);
  EXPECT_EQ(rig.In(UartReg::IER), 0x0F);  // IER untouched by the latch writes
  EXPECT_EQ(rig.line.Format().bitsPerSecond, 2400u);
  EXPECT_EQ(rig.uart.Format().bitsPerSecond, 2400u);
}

TEST(UartRegisters, LineControlBecomesTheLineFormat) {
  struct Case {
    uint8_t lcr;
    uint16_t divisor;
    uint32_t bitsPerSecond;
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
  };
  // LCR bits 0 and 1 give the data bits less 5, bit 2 the second stop bit, bits 3 to 5 the parity.
  // So 0x1A is 7 data bits with parity on and even, and divisor 12 gives 115200 / 12 = 9600.
  // Divisor 384 is 0x180, the one row that needs DLM. Divisor 0 must come out as rate 0, not as a
  // division by zero.
  const Case cases[] = {
      {0x03, 1, 115200, 8, 'N', 1}, {0x1A, 12, 9600, 7, 'E', 1}, {0x07, 48, 2400, 8, 'N', 2},
      {0x0B, 3, 38400, 8, 'O', 1},  {0x2B, 2, 57600, 8, 'M', 1}, {0x3B, 6, 19200, 8, 'S', 1},
      {0x00, 384, 300, 5, 'N', 1},  {0x03, 0, 0, 8, 'N', 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcr);
    UartRig rig;
    rig.Out(UartReg::LCR, static_cast<uint8_t>(0x80 | c.lcr));
    rig.Out(UartReg::DLM, static_cast<uint8_t>(c.divisor >> 8));
    rig.Out(UartReg::DLL, static_cast<uint8_t>(c.divisor & 0xFF));
    EXPECT_EQ(rig.line.Format().bitsPerSecond, 0u) << "format pushed while DLAB was still set";
    // Writing LCR with DLAB clear is what hands the finished format to the line, so a half-written
    // divisor never shows there.
    rig.Out(UartReg::LCR, c.lcr);
    LineFormat f = rig.line.Format();
    EXPECT_EQ(f.bitsPerSecond, c.bitsPerSecond);
    EXPECT_EQ(f.dataBits, c.dataBits);
    EXPECT_EQ(f.parity, c.parity);
    EXPECT_EQ(f.stopBits, c.stopBits);
  }
}

TEST(UartRegisters, LineStatusErrorsClearOnRead) {
  UartRig rig;
  EXPECT_EQ(rig.In(UartReg::LSR), LSR::THRE | LSR::TEMT);
  // Error bits last for one read; THRE and TEMT describe the transmitter's present state and stay.
  rig.uart.InjectLineError(LSR::PE | LSR::FE);
  EXPECT_EQ(rig.In(UartReg::LSR), LSR::PE | LSR::FE | LSR::THRE | LSR::TEMT);
  EXPECT_EQ(rig.In(UartReg::LSR), LSR::THRE | LSR::TEMT);

  // Overrun: loop-back into a full holding register.
  rig.Out(UartReg::MCR, MCR::LOOP);
  rig.Out(UartReg::THR, 'a');
  // The FIFO is off, so there is room for one byte: 'b' replaces the unread 'a' and sets OE.
  // Reading LSR clears OE, while DR stays until RBR is read.
  rig.Out(UartReg::THR, 'b');
  EXPECT_EQ(rig.In(UartReg::LSR), LSR::DR | LSR::OE | LSR::THRE | LSR::TEMT);
  EXPECT_EQ(rig.In(UartReg::LSR), LSR::DR | LSR::THRE | LSR::TEMT);
  EXPECT_EQ(rig.In(UartReg::RBR), 'b');
  EXPECT_EQ(rig.In(UartReg::LSR) & LSR::DR, 0);
}

TEST(UartRegisters, ModemStatusDeltasClearOnReadLevelsStay) {
  UartRig rig;
  // The test line starts with CTS, DSR and DCD up; attaching reported them.
  EXPECT_EQ(rig.In(UartReg::MSR),
            MSR::CTS | MSR::DSR | MSR::DCD | MSR::DCTS | MSR::DDSR | MSR::DDCD);
  EXPECT_EQ(rig.In(UartReg::MSR), MSR::CTS | MSR::DSR | MSR::DCD);

  struct Step {
    void (*change)(TestLine&);
    uint8_t msr;
  };
  // The steps run on one rig and build on each other: once DCD and CTS have dropped, DSR is the
  // only level left from the start.
  const Step steps[] = {
      {[](TestLine& l) { l.SetDcd(false); }, MSR::CTS | MSR::DSR | MSR::DDCD},
      {[](TestLine& l) { l.SetCts(false); }, MSR::DSR | MSR::DCTS},
      {[](TestLine& l) { l.SetRi(true); }, MSR::DSR | MSR::RI},  // leading edge of RI: no delta
      {[](TestLine& l) { l.SetRi(false); }, MSR::DSR | MSR::TERI},
      {[](TestLine& l) { l.SetDsr(false); }, MSR::DDSR},
      {[](TestLine& l) { l.SetDsr(false); }, 0},  // no change, no delta
  };
  for (const Step& s : steps) {
    s.change(rig.line);
    EXPECT_EQ(rig.In(UartReg::MSR), s.msr);
    // A second read keeps the levels in the high four bits and has lost the deltas in the low
    // four.
    EXPECT_EQ(rig.In(UartReg::MSR), s.msr & 0xF0);
  }
}

TEST(UartRegisters, InterruptIdentificationFollowsPriority) {
  UartRig rig;
  rig.Out(UartReg::FCR, 0x01);  // FIFO on, trigger 1
  // RTS must be up, or the line would hold back the byte injected below.
  rig.Out(UartReg::MCR, MCR::RTS);
  rig.line.SetDcd(false);
  rig.line.Inject("x");
  rig.uart.InjectLineError(LSR::FE);
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC1);  // nothing enabled yet
  // All four causes are already waiting when they are enabled together, so the reads that follow
  // show the priority alone.
  rig.Out(UartReg::IER, 0x0F);
  // Line status, then received data, then THR empty, then modem status.
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC6);
  rig.In(UartReg::LSR);
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC4);
  EXPECT_EQ(rig.In(UartReg::RBR), 'x');
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC2);  // reading it clears the THR-empty indication
  // 0xC0 is a pending modem status interrupt: its identification bits are 0, and only the clear
  // bit 0 sets it apart from 0xC1.
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC0);
  rig.In(UartReg::MSR);
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC1);
  // A THR write and its drain raise THR empty again.
  rig.Out(UartReg::THR, 'y');
  EXPECT_EQ(rig.In(UartReg::IIR), 0xC2);
}

TEST(UartRegisters, ReceivedDataWaitsForTheTriggerLevel) {
  struct Case {
    UartKind kind;
    uint8_t fcr;
    int bytesBeforeInterrupt;
    uint8_t iir;
  };
  // FCR bits 6 and 7 choose the trigger: 0x41 is 4 bytes, 0x81 is 8, 0xC1 is 14. The kinds without
  // a FIFO interrupt at the first byte whatever FCR says.
  const Case cases[] = {
      {UartKind::U16550A, 0x81, 8, 0xC4}, {UartKind::U16550A, 0xC1, 14, 0xC4},
      {UartKind::U16550A, 0x41, 4, 0xC4}, {UartKind::U16550, 0x81, 8, 0x84},
      {UartKind::U16450, 0x81, 1, 0x04},  {UartKind::U8250, 0xC1, 1, 0x04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fcr) + " " + UartKindName(c.kind));
    UartRig rig(c.kind);
    rig.Open(1, c.fcr, IER::ERBFI);
    // Stops one byte short of the trigger: seven bytes for a trigger of 8, none for a trigger of
    // 1.
    for (int i = 1; i < c.bytesBeforeInterrupt; ++i) rig.line.Inject("a");
    EXPECT_EQ(rig.In(UartReg::IIR) & 0x0F, 0x01);
    rig.line.Inject("a");
    EXPECT_EQ(rig.In(UartReg::IIR), c.iir);
  }
}

TEST(UartRegisters, ReceiveRoomFollowsRtsAndTheFifo) {
  struct Case {
    UartKind kind;
    uint8_t fcr;
    std::size_t room;
  };
  const Case cases[] = {
      {UartKind::U16550A, 0x81, 16}, {UartKind::U16550A, 0x00, 1}, {UartKind::U16450, 0x81, 1}};
  for (const Case& c : cases) {
    UartRig rig(c.kind);
    rig.line.Inject(std::string(40, 'z'));
    EXPECT_EQ(rig.line.Pending(), 40u);  // RTS down after reset: the far side holds back
    rig.Out(UartReg::FCR, c.fcr);
    rig.Out(UartReg::MCR, MCR::RTS);
    // With a FIFO 16 bytes move and 24 stay pending; without one, 1 moves and 39 stay.
    EXPECT_EQ(rig.line.Pending(), 40 - c.room);
    rig.In(UartReg::RBR);
    EXPECT_EQ(rig.line.Pending(), 40 - c.room - 1);  // a read makes room for one more
    rig.Out(UartReg::MCR, 0);
    // This read frees a place too, but with RTS down nothing refills it, so the pending count
    // stands still.
    rig.In(UartReg::RBR);
    EXPECT_EQ(rig.line.Pending(), 40 - c.room - 1);
  }
}

TEST(UartRegisters, FifoResetEmptiesTheReceiver) {
  UartRig rig;
  rig.Open(1, 0x81, 0);
  rig.line.Inject("abc");
  EXPECT_TRUE(rig.In(UartReg::LSR) & LSR::DR);
  // 0x83 is the 0x81 already in force plus bit 1, the receiver reset.
  rig.Out(UartReg::FCR, 0x83);
  EXPECT_FALSE(rig.In(UartReg::LSR) & LSR::DR);
}

TEST(UartRegisters, LoopBackTurnsOutputsIntoInputs) {
  UartRig rig;
  // Clears the deltas left by attaching the line, so that the next read shows only what loop-back
  // changed.
  rig.In(UartReg::MSR);
  rig.Out(UartReg::MCR, MCR::LOOP | MCR::DTR | MCR::OUT2);
  // DTR -> DSR, RTS -> CTS, OUT1 -> RI, OUT2 -> DCD; the line's own inputs are cut off.
  EXPECT_EQ(rig.In(UartReg::MSR), MSR::DSR | MSR::DCD | MSR::DCTS);
  // CTS rises while DSR and DCD fall, which makes three deltas. RI rises too, but only its falling
  // edge counts.
  rig.Out(UartReg::MCR, MCR::LOOP | MCR::RTS | MCR::OUT1);
  EXPECT_EQ(rig.In(UartReg::MSR), MSR::CTS | MSR::RI | MSR::DCTS | MSR::DDSR | MSR::DDCD);
  // In loop-back the line sees both outputs down, though RTS is set in MCR.
  EXPECT_FALSE(rig.line.Dtr());
  EXPECT_FALSE(rig.line.Rts());

  rig.Out(UartReg::THR, 'q');
  EXPECT_EQ(rig.In(UartReg::LSR) & LSR::DR, LSR::DR);
  EXPECT_EQ(rig.In(UartReg::RBR), 'q');
  EXPECT_EQ(rig.line.SentText(), "");

  rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS);
  EXPECT_TRUE(rig.line.Dtr());
  EXPECT_TRUE(rig.line.Rts());
  EXPECT_EQ(rig.In(UartReg::MSR) & 0xF0, MSR::CTS | MSR::DSR | MSR::DCD);
}

TEST(UartTransmitter, HoldsTheByteUntilTheLineTakesIt) {
  UartRig rig;
  rig.Out(UartReg::THR, 'a');
  EXPECT_EQ(rig.line.SentText(), "a");
  EXPECT_EQ(rig.In(UartReg::LSR) & (LSR::THRE | LSR::TEMT), LSR::THRE | LSR::TEMT);

  rig.line.HoldTransmitter(true);
  rig.Out(UartReg::THR, 'b');
  EXPECT_EQ(rig.In(UartReg::LSR) & (LSR::THRE | LSR::TEMT), 0);
  EXPECT_EQ(rig.line.SentText(), "a");
  rig.line.HoldTransmitter(false);
  EXPECT_EQ(rig.line.SentText(), "ab");
  EXPECT_EQ(rig.In(UartReg::LSR) & LSR::THRE, LSR::THRE);

  // A transmitter reset drops what the line refused.
  rig.Out(UartReg::FCR, 0x01);
  rig.line.HoldTransmitter(true);
  rig.Out(UartReg::THR, 'c');
  // Bit 2 of 0x05 resets the transmitter while bit 0 keeps the FIFO on.
  rig.Out(UartReg::FCR, 0x05);
  EXPECT_EQ(rig.In(UartReg::LSR) & LSR::THRE, LSR::THRE);
  // Letting the line go would send 'c' if the reset had left it behind.
  rig.line.HoldTransmitter(false);
  EXPECT_EQ(rig.line.SentText(), "ab");
}

// A line without a bit clock sends only when the door turns to wait: what
// leaves THR is handed over then, in one run, or sooner when other news for
// the line must come after it. THRE never drops meanwhile.
TEST(UartTransmitter, GathersForALineWithoutBitClockUntilItMustGo) {
  enum class Then { Nothing, DoorWaits, McrWrite, LcrWrite, KeyLookAfterWait };
  struct Case {
    const char* what;
    Then then;
    const char* sent;
  };
  const Case cases[] = {
      {"nothing yet", Then::Nothing, ""},
      {"the door turns to wait", Then::DoorWaits, "abc"},
      {"DTR and RTS change", Then::McrWrite, "abc"},
      {"the format changes", Then::LcrWrite, "abc"},
      {"a look for a key after a wait", Then::KeyLookAfterWait, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UartRig rig(UartKind::U16550A, 1, false);
    if (c.then == Then::KeyLookAfterWait) {
      rig.activity.MainFlowWaits();
      rig.activity.Resumed();
    }
    for (char b : std::string("abc")) {
      rig.Out(UartReg::THR, static_cast<uint8_t>(b));
      EXPECT_EQ(rig.In(UartReg::LSR) & (LSR::THRE | LSR::TEMT), LSR::THRE | LSR::TEMT);
    }
    EXPECT_EQ(rig.line.SentText(), "");
    switch (c.then) {
      case Then::Nothing:
        break;
      case Then::DoorWaits:
        rig.activity.MainFlowWaits();
        break;
      case Then::McrWrite:
        rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS);
        EXPECT_TRUE(rig.line.Dtr());
        break;
      case Then::LcrWrite:
        rig.Out(UartReg::LCR, 0x1A);
        EXPECT_EQ(rig.line.Format().parity, 'E');
        break;
      case Then::KeyLookAfterWait:
        rig.activity.KeyPoll();
        break;
    }
    EXPECT_EQ(rig.line.SentText(), c.sent);
  }
}

// A full run goes at once. One the line cannot take waits in the UART, and
// what the door writes then waits in THR, THRE clear, as the line is backed up.
TEST(UartTransmitter, FullRunGoesAtOnceAndABackedUpLineHoldsTheDoorBack) {
  UartRig rig(UartKind::U16550A, 1, false);
  const std::string run(Uart::RunBytes, 'r');
  for (char b : run) rig.Out(UartReg::THR, static_cast<uint8_t>(b));
  EXPECT_EQ(rig.line.SentText(), run);

  rig.line.HoldTransmitter(true);
  rig.Out(UartReg::THR, 'x');
  rig.activity.MainFlowWaits();
  EXPECT_EQ(rig.In(UartReg::LSR) & LSR::THRE, LSR::THRE);  // the line has it, or will
  rig.Out(UartReg::THR, 'y');
  EXPECT_EQ(rig.In(UartReg::LSR) & (LSR::THRE | LSR::TEMT), 0);
  rig.line.HoldTransmitter(false);
  EXPECT_EQ(rig.In(UartReg::LSR) & LSR::THRE, LSR::THRE);
  rig.activity.MainFlowWaits();
  EXPECT_EQ(rig.line.SentText(), run + "xy");
}

// Told the door turns to wait, the UART hands its run over before any
// other listener hears it: a line that is one sends it with the rest.
TEST(UartTransmitter, HandsItsRunOverBeforeTheOtherWaitListeners) {
  struct Probe : WaitListener {
    TestLine* line = nullptr;
    std::string seen;
    bool SendGathered() override {
      seen = line->SentText();
      return false;
    }
  };
  UartRig rig;
  TestLine socketLike(rig.clock, false);
  Probe probe;
  probe.line = &socketLike;
  rig.activity.AddWaitListener(&probe);
  rig.uart.AttachLine(socketLike);  // now a listener too, after the probe
  rig.Out(UartReg::THR, 'q');
  rig.activity.MainFlowWaits();
  EXPECT_EQ(probe.seen, "q");
  rig.activity.RemoveWaitListener(&probe);
}

TEST(UartTransmitter, SendsTheModemOutputsOnlyOutsideLoopBack) {
  UartRig rig;
  rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS | MCR::OUT2);
  rig.Out(UartReg::MCR, MCR::DTR | MCR::OUT2);
  rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS | MCR::OUT2);
  rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS);  // OUT2 is not a line signal
  auto history = rig.line.OutputHistory();
  // Four writes, three entries: the last one changes neither DTR nor RTS.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_TRUE(history[0].dtr && history[0].rts);
  EXPECT_TRUE(history[1].dtr && !history[1].rts);
  EXPECT_TRUE(history[2].dtr && history[2].rts);
}

TEST(UartKinds, ParsedFromTheMachineSetting) {
  UartKind kind;
  std::string error;
  unsetenv("THKESTRV_UART3");
  ASSERT_TRUE(UartKindSetting(3, kind, error));
  EXPECT_EQ(kind, UartKind::U16550A);
  struct Case {
    const char* text;
    bool ok;
    UartKind kind;
  };
  // The text must match exactly: an unknown suffix or a leading space is refused. The kind in a
  // refused row is not compared.
  const Case cases[] = {{"8250", true, UartKind::U8250},      {"16450", true, UartKind::U16450},
                        {"16550", true, UartKind::U16550},    {"16550A", true, UartKind::U16550A},
                        {"16550B", false, UartKind::U16550A}, {" 8250", false, UartKind::U16550A}};
  for (const Case& c : cases) {
    setenv("THKESTRV_UART3", c.text, 1);
    // Emptied so that the searches below cannot match the message of an earlier row.
    error.clear();
    EXPECT_EQ(UartKindSetting(3, kind, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(kind, c.kind);
    } else {
      EXPECT_NE(error.find("THKESTRV_UART3"), std::string::npos) << error;
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
  // The environment belongs to the whole process, so the setting must not outlast this test.
  unsetenv("THKESTRV_UART3");
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// Ports 1 and 3 share IRQ 4: each UART drives the line only through its OUT2.
TEST(UartInterruptLine, SharedLineFollowsEachPortsOut2) {
  testing::UartRig rig;
  // Declared after the rig, so this line and its UART are destroyed before the controller and
  // clock they refer to.
  TestLine line3(rig.clock);
  Uart com3(3, UartKind::U16550A, rig.pic, rig.clock, rig.activity);
  com3.MapOn(rig.bus);
  com3.AttachLine(line3);
  auto irq4 = [&] { return (rig.pic.Irr(0) & 0x10) != 0; };

  rig.Open(1, 0x00, IER::ERBFI);
  rig.bus.Out(0x3E8 + UartReg::IER, IER::ERBFI);
  rig.bus.Out(0x3E8 + UartReg::MCR, MCR::RTS | MCR::OUT2);
  line3.Inject("3");
  EXPECT_TRUE(irq4());
  rig.bus.Out(0x3E8 + UartReg::MCR, MCR::RTS);  // silenced, still pending inside
  EXPECT_FALSE(irq4());
  EXPECT_EQ(rig.bus.In(0x3E8 + UartReg::IIR), 0x04);
  rig.line.Inject("1");
  EXPECT_TRUE(irq4());
  // Port 1 is served and port 3 is still gated off, so the shared line drops.
  rig.In(UartReg::RBR);
  EXPECT_FALSE(irq4());
  // Port 3's byte was never read: raising OUT2 brings the request back without a new arrival.
  rig.bus.Out(0x3E8 + UartReg::MCR, MCR::RTS | MCR::OUT2);
  EXPECT_TRUE(irq4());
}

}  // namespace
}  // namespace pc
