#pragma once
// The line the tests put behind a UART: bytes injected now or at a chosen
// virtual time reach the UART only as it has room (so RTS flow control can
// be tested), the modem inputs are set by hand, and everything the UART does
// to the line is recorded with its time.
//
// Locking: one mutex, held while calling the UART's sink methods (allowed by
// the Line contract), never while the UART calls back into TransmitReady.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pc/chips/clock.h"
#include "pc/chips/line.h"

namespace pc {

class TestLine final : public Line {
 public:
  struct SentByte {
    uint8_t byte;
    uint64_t micros;
  };
  struct ModemOutputs {
    bool dtr;
    bool rts;
    uint64_t micros;
  };
  struct ModemInputs {
    bool cts = true, dsr = true, ri = false, dcd = true;  // a caller on a connected modem
  };

  // bitClock false: a line like a socket's, which ends each delivery with
  // BurstEnded instead of keeping time by the rate.
  explicit TestLine(Clock& clock, bool bitClock = true);
  ~TestLine() override;

  // ---- the far side
  // Queues bytes for the UART now; they go in as it has room.
  void Inject(std::string_view bytes);
  // Queues bytes at Micros() == at (on the clock's timer, or inside the virtual clock's idle).
  void InjectAt(uint64_t at, std::string_view bytes);
  // Bytes still waiting for room in the UART.
  std::size_t Pending();
  void SetModemInputs(const ModemInputs& inputs);
  void SetCts(bool on);
  void SetDsr(bool on);
  void SetRi(bool on);
  void SetDcd(bool on);
  ModemInputs Inputs();
  // true: Transmit refuses every byte until released; release tells the UART.
  void HoldTransmitter(bool hold);

  // ---- what the UART did
  std::vector<SentByte> Sent();
  // What was sent, from the byte at from on.
  std::string SentText(std::size_t from = 0);
  void ClearSent();
  bool Dtr();
  bool Rts();
  std::vector<ModemOutputs> OutputHistory();
  LineFormat Format();
  int RoomChanges();

  // ---- Line
  void Attach(LineSink* sink) override;
  bool Transmit(uint8_t byte) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  void ReceiveRoomChanged() override;
  void SetFormat(const LineFormat& format) override;
  bool HasBitClock() const override { return bitClock_; }

 private:
  struct TimerGuard;
  void FeedLocked();
  void ReportInputsLocked();

  Clock& clock_;
  const bool bitClock_;
  std::mutex mutex_;
  LineSink* sink_ = nullptr;
  std::deque<uint8_t> queued_;
  ModemInputs inputs_;
  bool hold_ = false;
  std::vector<SentByte> sent_;
  bool dtr_ = false, rts_ = false;
  std::vector<ModemOutputs> history_;
  LineFormat format_{};
  int roomChanges_ = 0;
  std::shared_ptr<TimerGuard> timerGuard_;
};

}  // namespace pc
