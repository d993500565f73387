// The test line: timed injection, what was sent and when, modem outputs.

#include <gtest/gtest.h>

#include "pc/chips/uart_rig.h"

namespace pc {
namespace {

using testing::UartRig;

TEST(TestLine, InjectsAtAVirtualTime) {
  UartRig rig;
  rig.Open(1, 0x81, 0);
  rig.line.InjectAt(2500, "hi");
  // One microsecond short of the due time, so the text must not show yet; the next step reaches
  // 2500 exactly.
  rig.clock.Advance(2499);
  EXPECT_FALSE(rig.In(UartReg::LSR) & LSR::DR);
  rig.clock.Advance(1);
  EXPECT_TRUE(rig.In(UartReg::LSR) & LSR::DR);
  EXPECT_EQ(rig.In(UartReg::RBR), 'h');
  EXPECT_EQ(rig.In(UartReg::RBR), 'i');
}

TEST(TestLine, RecordsSentBytesAndModemOutputsWithTimes) {
  UartRig rig;
  rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS);
  rig.clock.Advance(100);
  rig.Out(UartReg::THR, 'A');
  rig.clock.Advance(200);
  rig.Out(UartReg::THR, 'T');
  rig.Out(UartReg::MCR, MCR::RTS);
  rig.clock.Advance(500000);
  rig.Out(UartReg::MCR, MCR::DTR | MCR::RTS);

  auto sent = rig.line.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].byte, 'A');
  EXPECT_EQ(sent[0].micros, 100u);
  EXPECT_EQ(sent[1].micros, 300u);
  EXPECT_EQ(rig.line.SentText(), "AT");

  auto history = rig.line.OutputHistory();
  // One entry for each MCR write; the two bytes sent in between add none.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_FALSE(history[1].dtr);
  EXPECT_EQ(history[2].micros - history[1].micros, 500000u);  // the DTR pulse
  EXPECT_TRUE(rig.line.Dtr());
}

TEST(TestLine, QueuedBytesWaitForRoomInOrder) {
  UartRig rig;
  rig.Out(UartReg::MCR, MCR::RTS);  // no FIFO: one byte at a time
  rig.line.Inject("one");
  rig.line.InjectAt(10, "two");
  // "two" falls due while "one" is still unread, so it has to queue behind it and not overtake it.
  // The clock then stands still: each read of RBR makes room for the next byte, and the loop ends
  // when LSR reports no more data.
  rig.clock.Advance(10);
  std::string got;
  while (rig.In(UartReg::LSR) & LSR::DR) got.push_back(static_cast<char>(rig.In(UartReg::RBR)));
  EXPECT_EQ(got, "onetwo");
}

}  // namespace
}  // namespace pc
