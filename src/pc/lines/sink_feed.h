#pragma once
// The side of a host line that faces the UART, shared by the socket and the
// serial device lines: the modem inputs, reported when they change; the
// received bytes, handed over as the UART has room (the modem's own answers
// before the caller's data); and the wake-up of the line's I/O thread when
// room comes back. Every call into the sink is made here, on the I/O thread
// (or in Attach), under the feed's one lock.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "pc/chips/line.h"
#include "pc/lines/byte_ring.h"
#include "pc/lines/line_io.h"

namespace pc {

class Activity;

struct ModemInputs {
  bool cts = true, dsr = true, ri = false, dcd = false;
  bool operator==(const ModemInputs&) const = default;
};

class SinkFeed {
 public:
  static constexpr std::size_t RingBytes = 4096;
  using Ring = ByteRing<RingBytes>;

  // burstEnds: the line has no bit clock, so each delivery ends a burst.
  SinkFeed(Activity& activity, Waker& wake, bool burstEnds)
      : activity_(activity), wake_(wake), burstEnds_(burstEnds) {}

  // The UART attaches (once) and hears the modem inputs at once. inputsNow
  // is read under the feed's lock, so no report of the I/O thread, which
  // reads them before taking it, can come after it with older news.
  template <class InputsNow>
  void Attach(LineSink* sink, InputsNow&& inputsNow) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
    ReportLocked(inputsNow());
  }
  // The inputs changed outside the I/O thread (a call answered): tell now.
  template <class InputsNow>
  void Report(InputsNow&& inputsNow) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_ != nullptr) ReportLocked(inputsNow());
  }

  // Line::ReceiveRoomChanged: wakes the I/O thread if it is waiting for room.
  void RoomChanged() {
    if (wantRoom_.exchange(false)) wake_.Wake();
  }

  // One pass of the I/O thread: the inputs if they changed, TransmitReady
  // when asked for, then what waits in answers and data.
  void Pass(const ModemInputs& inputs, bool transmitReady, Ring& answers, Ring& data);

 private:
  void ReportLocked(const ModemInputs& inputs);
  bool Deliver(Ring& from);

  Activity& activity_;
  Waker& wake_;
  const bool burstEnds_;
  std::atomic<bool> wantRoom_{false};
  std::mutex mutex_;
  // ---- guarded by mutex_
  LineSink* sink_ = nullptr;
  ModemInputs reported_;
};

}  // namespace pc
