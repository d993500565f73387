// The sending face of the driver: every byte goes out by polling LSR, after
// the modem's CTS, waited for in stages when it stays down.

#include <algorithm>

#include "pc/chips/io_bus.h"
#include "pc/screen/crt.h"
#include "serial/com_driver.h"

namespace door {

using namespace uart_bits;

namespace {
constexpr uint32_t PollPauseMs = 20;
constexpr int16_t FirstStagePolls = 250;  // about 5 s
constexpr int16_t SecondStagePolls = 50;  // about 1 s
constexpr int16_t LastStagePolls = 5;     // about 100 ms
constexpr std::size_t MaxBlock = 255;
}  // namespace

void ComDriver::ComSendString(std::string_view text) {
  // A counted text holds at most 255 characters; a longer view goes out in
  // blocks of that size rather than being cut.
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), MaxBlock);
    ComSendPolled(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(n));
    text.remove_prefix(n);
  }
}

void ComDriver::ComSendPolled(const uint8_t* bytes, int16_t count) {
  if (!PortKnown()) return;
  for (int16_t i = 0; i < count; ++i) {
    sendWaiting_ = false;
    if (CtsFlowControl.load(std::memory_order_acquire) && (bus_.In(Registers.MSR) & MsrCts) == 0 &&
        !ComPollCts(FirstStagePolls)) {
      ComWaitForCts();
    }
    WaitForTransmitter();
    bus_.Out(Registers.THR, bytes[i]);
  }
}

void ComDriver::WaitForTransmitter() {
  while ((bus_.In(Registers.LSR) & LsrThrEmpty) == 0) WatchSend();
}

bool ComDriver::ComPollCts(int16_t tries) {
  bool seen = false;
  for (int16_t n = 0; n < tries && !seen; ++n) {
    if ((bus_.In(Registers.MSR) & MsrCts) != 0) seen = true;
    if (!seen) WatchSend();
    crt_.Delay(PollPauseMs);
  }
  return seen;
}

void ComDriver::WatchSend() {
  const bool first = !sendWaiting_;
  sendWaiting_ = true;
  if (sendWatch_ != nullptr) sendWatch_(sendWatchContext_, first);
}

// Each poll's result becomes the setting itself: after the first second
// without CTS, flow control is off while the wait goes on, and a local key
// or a byte from the caller ends the wait with it off for good.
void ComDriver::ComWaitForCts() {
  if (!CtsFlowControl.load(std::memory_order_acquire)) return;
  CtsFlowControl.store(ComPollCts(SecondStagePolls), std::memory_order_release);
  if (CtsFlowControl.load(std::memory_order_acquire)) return;
  do {
    CtsFlowControl.store(ComPollCts(LastStagePolls), std::memory_order_release);
  } while (!CtsFlowControl.load(std::memory_order_acquire) && !crt_.KeyPressed() &&
           !ComCharReady());
  while (crt_.KeyPressed()) (void)crt_.ReadKey();
}

}  // namespace door
