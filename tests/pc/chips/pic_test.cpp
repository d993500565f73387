// The 8259 pair on its own: masks, in-service, EOI, cascade and priorities.

#include "pc/chips/pic.h"

#include <gtest/gtest.h>

#include "pc/chips/io_bus.h"

namespace pc {
namespace {

struct CountingSink : InterruptSink {
  void InterruptPending() override { ++signals; }
  int signals = 0;
};

struct PicRig {
  PicRig() {
    pic.MapOn(bus);
    pic.SetSink(&sink);
    bus.Out(Pic::MasterData, 0x00);
    bus.Out(Pic::SlaveData, 0x00);
  }
  int Ack() {
    auto ack = pic.Acknowledge();
    return ack ? ack->vector : -1;
  }
  IoBus bus;
  Pic pic;
  CountingSink sink;
};

TEST(Pic, BootMasksAndVectors) {
  IoBus bus;
  Pic pic;
  pic.MapOn(bus);
  EXPECT_EQ(bus.In(Pic::MasterData), Pic::MasterImrAtBoot);
  EXPECT_EQ(bus.In(Pic::SlaveData), Pic::SlaveImrAtBoot);
  bus.Out(Pic::MasterData, 0x00);
  bus.Out(Pic::SlaveData, 0x00);
  struct Case {
    uint8_t irq;
    int vector;
  };
  for (Case c : {Case{0, 0x08}, Case{4, 0x0C}, Case{3, 0x0B}, Case{7, 0x0F}, Case{8, 0x70},
                 Case{10, 0x72}, Case{15, 0x77}}) {
    pic.SetRequest(c.irq, 0, true);
    auto ack = pic.Acknowledge();
    ASSERT_TRUE(ack) << int(c.irq);
    EXPECT_EQ(ack->vector, c.vector);
    EXPECT_EQ(ack->irq, c.irq);
    pic.SetRequest(c.irq, 0, false);
    if (c.irq >= 8) bus.Out(Pic::SlaveCommand, Pic::NonSpecificEoi);
    bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
    EXPECT_EQ(pic.Isr(0), 0);
    EXPECT_EQ(pic.Isr(1), 0);
  }
}

TEST(Pic, InServiceHoldsTheLineUntilEoiThenALevelStillUpComesAgain) {
  PicRig rig;
  rig.pic.SetRequest(4, 0, true);
  EXPECT_EQ(rig.sink.signals, 1);
  EXPECT_EQ(rig.Ack(), 0x0C);
  EXPECT_EQ(rig.Ack(), -1);  // in service: not again before the EOI
  rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
  EXPECT_GE(rig.sink.signals, 2);  // the EOI found the level still up
  EXPECT_EQ(rig.Ack(), 0x0C);
  rig.pic.SetRequest(4, 0, false);
  rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
  EXPECT_EQ(rig.Ack(), -1);
}

TEST(Pic, MaskedLinesWaitAndUnmaskingDelivers) {
  PicRig rig;
  rig.bus.Out(Pic::MasterData, 0x10);
  rig.pic.SetRequest(4, 0, true);
  EXPECT_EQ(rig.sink.signals, 0);
  EXPECT_EQ(rig.Ack(), -1);
  EXPECT_EQ(rig.pic.Irr(0) & 0x10, 0x10);  // requested all the same
  rig.bus.Out(Pic::MasterData, 0x00);
  EXPECT_EQ(rig.sink.signals, 1);
  EXPECT_EQ(rig.Ack(), 0x0C);
}

TEST(Pic, SharedLineStaysUpWhileAnySourceHoldsIt) {
  PicRig rig;
  rig.pic.SetRequest(4, 0, true);
  rig.pic.SetRequest(4, 2, true);
  rig.pic.SetRequest(4, 0, false);
  EXPECT_EQ(rig.pic.Irr(0) & 0x10, 0x10);
  rig.pic.SetRequest(4, 2, false);
  EXPECT_EQ(rig.pic.Irr(0) & 0x10, 0);
}

TEST(Pic, FixedPriorityAndFullNesting) {
  PicRig rig;
  rig.pic.SetRequest(4, 0, true);
  rig.pic.SetRequest(3, 1, true);
  EXPECT_EQ(rig.Ack(), 0x0B);  // IRQ 3 before IRQ 4
  EXPECT_EQ(rig.Ack(), -1);    // IRQ 4 waits while the higher IRQ 3 is in service
  rig.pic.SetRequest(3, 1, false);
  rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
  EXPECT_EQ(rig.Ack(), 0x0C);
  rig.pic.SetRequest(1, 0, true);
  EXPECT_EQ(rig.Ack(), 0x09);  // a higher line nests over IRQ 4
  EXPECT_EQ(rig.pic.Isr(0), 0x12);
  rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);  // ends the highest: IRQ 1
  EXPECT_EQ(rig.pic.Isr(0), 0x10);
  // Specific EOI (OCW2 011, level 4).
  rig.bus.Out(Pic::MasterCommand, 0x64);
  EXPECT_EQ(rig.pic.Isr(0), 0x00);
}

TEST(Pic, SecondControllerNeedsBothEois) {
  PicRig rig;
  rig.pic.SetRequest(11, 0, true);
  EXPECT_EQ(rig.Ack(), 0x73);
  EXPECT_EQ(rig.pic.Isr(0), 0x04);  // the cascade line
  EXPECT_EQ(rig.pic.Isr(1), 0x08);
  rig.pic.SetRequest(11, 0, false);
  rig.bus.Out(Pic::MasterCommand, Pic::NonSpecificEoi);
  EXPECT_EQ(rig.pic.Isr(1), 0x08);
  rig.bus.Out(Pic::SlaveCommand, Pic::NonSpecificEoi);
  EXPECT_EQ(rig.pic.Isr(1), 0x00);
  // A masked cascade line hides the second controller.
  rig.bus.Out(Pic::MasterData, 0x04);
  rig.pic.SetRequest(9, 0, true);
  EXPECT_EQ(rig.Ack(), -1);
}

TEST(Pic, InitialisationWordsAndRegisterReads) {
  PicRig rig;
  rig.bus.Out(Pic::MasterData, 0xFF);
  // ICW1 (ICW4 needed), ICW2 base 0x50, ICW3, ICW4: mask cleared, vectors moved.
  rig.bus.Out(Pic::MasterCommand, 0x11);
  EXPECT_EQ(rig.bus.In(Pic::MasterData), 0x00);
  rig.bus.Out(Pic::MasterData, 0x50);
  rig.bus.Out(Pic::MasterData, 0x04);
  rig.bus.Out(Pic::MasterData, 0x01);
  rig.bus.Out(Pic::MasterData, 0xEF);  // OCW1 again
  EXPECT_EQ(rig.bus.In(Pic::MasterData), 0xEF);
  rig.pic.SetRequest(4, 0, true);
  EXPECT_EQ(rig.Ack(), 0x54);
  // OCW3: the command port reads IRR by default, ISR when asked.
  EXPECT_EQ(rig.bus.In(Pic::MasterCommand), 0x10);
  rig.pic.SetRequest(4, 0, false);
  EXPECT_EQ(rig.bus.In(Pic::MasterCommand), 0x00);
  rig.bus.Out(Pic::MasterCommand, 0x0B);
  EXPECT_EQ(rig.bus.In(Pic::MasterCommand), 0x10);
  rig.bus.Out(Pic::MasterCommand, 0x0A);
  EXPECT_EQ(rig.bus.In(Pic::MasterCommand), 0x00);
}

TEST(Pic, DefaultServiceMasksAndEnds) {
  PicRig rig;
  rig.pic.SetRequest(10, 0, true);
  ASSERT_EQ(rig.Ack(), 0x72);
  rig.pic.DefaultService(10);
  EXPECT_EQ(rig.pic.Isr(0), 0);
  EXPECT_EQ(rig.pic.Isr(1), 0);
  EXPECT_EQ(rig.pic.Imr(1), 0x04);
  EXPECT_EQ(rig.Ack(), -1);
}

}  // namespace
}  // namespace pc
