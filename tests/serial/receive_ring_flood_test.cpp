// The handler and the main flow side by side: a caller floods the line from
// its own thread while the door takes bytes, flushes and drives DTR. Run
// under the thread sanitizer, this is what shows the sharing rules hold.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "serial/com_driver.h"
#include "serial/serial_machine.h"

namespace {

using serial_test::SerialMachine;

std::string Block(std::size_t n, std::size_t offset) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((offset + i) % 253);
  return s;
}

// With flow control on, every byte of a long stream arrives, in order.
TEST(Flood, FlowControlLosesNothing) {
  SerialMachine m;
  ASSERT_TRUE(m.com.DoorSerialStartup(1, 57600));
  constexpr std::size_t Total = 64 * 1024, Chunk = 512;
  std::thread caller([&] {
    for (std::size_t sent = 0; sent < Total; sent += Chunk) {
      m.line(1).Inject(Block(Chunk, sent));
      while (m.line(1).Pending() > 4 * Chunk) std::this_thread::yield();
    }
  });
  std::string got;
  int16_t highest = 0;
  ASSERT_TRUE(m.WaitUntil([&] {
    for (int i = 0; i < 300 && m.com.ComCharReady(); ++i) {
      highest = std::max(highest, m.com.ReceiveCount.load());
      got += static_cast<char>(m.com.ComGetChar());
    }
    return got.size() >= Total;
  }));
  caller.join();
  EXPECT_EQ(got.size(), Total);
  EXPECT_EQ(got, Block(Total, 0));
  EXPECT_LE(highest, 4095);
  m.com.ComClose(true);
}

// Flushes, DTR changes and reads racing the handler keep the ring coherent.
TEST(Flood, FlushesAndDtrWhileBytesPourIn) {
  SerialMachine m;
  ASSERT_TRUE(m.com.DoorSerialStartup(1, 38400));
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    std::size_t sent = 0;
    while (!stop.load()) {
      m.line(1).Inject(Block(256, sent));
      sent += 256;
      while (!stop.load() && m.line(1).Pending() > 2048) std::this_thread::yield();
    }
  });
  for (int round = 0; round < 600; ++round) {
    for (int i = 0; i < 50 && m.com.ComCharReady(); ++i) (void)m.com.ComGetChar();
    if (round % 7 == 0) m.com.ComFlushInput();
    if (round % 11 == 0) m.com.ComFlushOutput();
    if (round % 13 == 0) m.com.ComSetDtr(round % 26 == 0);
    if (round % 17 == 0) m.com.ComRaiseRts();
    if (round % 5 == 0) m.clock.Advance(1000);
    int16_t count = m.com.ReceiveCount.load();
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 4095);
  }
  stop = true;
  caller.join();
  m.com.ComSetDtr(true);
  ASSERT_TRUE(m.Quiet());
  // At rest the count agrees with the indices.
  uint16_t held = static_cast<uint16_t>((m.com.ReceiveIn.load() - m.com.ReceiveOut.load()) &
                                        door::ComDriver::RingMask);
  EXPECT_EQ(m.com.ReceiveCount.load(), static_cast<int16_t>(held));
  m.com.ComFlushInput();
  m.com.ComClose(true);
  EXPECT_EQ(m.Reg(1, pc::UartReg::MCR) & 0x01, 0x01);
}

}  // namespace
