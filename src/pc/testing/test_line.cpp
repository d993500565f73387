/*
 * Bytes from the far side wait in one queue, and FeedLocked moves them into the attached sink
 * after an injection, on attach and when the UART reports a change of room. Modem inputs are kept
 * here and pushed as a full set at each change, so a sink attached later still gets the current
 * state. Calls coming from the UART are recorded for the tests to read back. Methods ending in
 * Locked expect the caller to hold mutex_, which is not recursive.
 */
#include "pc/testing/test_line.h"

namespace pc {

// Shared by the line and its scheduled injections, so a timer that fires after the line is gone
// still finds a valid mutex and a null line.
struct TestLine::TimerGuard {
  std::mutex mutex;
  TestLine* line = nullptr;
};

TestLine::TestLine(Clock& clock, bool bitClock)
    : clock_(clock), bitClock_(bitClock), timerGuard_(std::make_shared<TimerGuard>()) {
  timerGuard_->line = this;
}

TestLine::~TestLine() {
  // Waits out a timer injection already in progress, then turns later ones into no-ops before the
  // members are destroyed.
  std::lock_guard<std::mutex> lock(timerGuard_->mutex);
  timerGuard_->line = nullptr;
}

// ---- the far side

void TestLine::Inject(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.insert(queued_.end(), bytes.begin(), bytes.end());
  FeedLocked();
}

void TestLine::InjectAt(uint64_t at, std::string_view bytes) {
  std::shared_ptr<TimerGuard> guard = timerGuard_;
  // The callback owns a copy of the bytes, since the caller's view may be gone by then. It takes
  // the guard's mutex first and mutex_ second, inside Inject.
  clock_.Schedule(at, [guard, text = std::string(bytes)] {
    std::lock_guard<std::mutex> lock(guard->mutex);
    if (guard->line != nullptr) guard->line->Inject(text);
  });
}

std::size_t TestLine::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queued_.size();
}

// Hands queued bytes over as far as the UART has room; the rest waits for
// ReceiveRoomChanged.
void TestLine::FeedLocked() {
  if (sink_ == nullptr) return;
  uint8_t chunk[64];
  bool delivered = false;
  while (!queued_.empty()) {
    std::size_t room = sink_->ReceiveRoom();
    if (room == 0) break;
    // With 100 bytes queued and ample room, the passes offer 64 and then 36 bytes.
    std::size_t n = std::min({room, queued_.size(), sizeof chunk});
    for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(queued_[i]);
    std::size_t taken = sink_->Receive(chunk, n);
    // A sink that reports room but takes nothing would otherwise keep this loop spinning with the
    // mutex held. After a partial take, the remainder stays at the front, in order.
    if (taken == 0) break;
    delivered = true;
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  // Sent once per feed, however many chunks it took, and not at all if nothing was delivered.
  if (delivered && !bitClock_) sink_->BurstEnded();
}

void TestLine::ReportInputsLocked() {
  if (sink_ != nullptr) sink_->SetModemInputs(inputs_.cts, inputs_.dsr, inputs_.ri, inputs_.dcd);
}

void TestLine::SetModemInputs(const ModemInputs& inputs) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_ = inputs;
  ReportInputsLocked();
}

void TestLine::SetCts(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_.cts = on;
  ReportInputsLocked();
}

void TestLine::SetDsr(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_.dsr = on;
  ReportInputsLocked();
}

void TestLine::SetRi(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_.ri = on;
  ReportInputsLocked();
}

void TestLine::SetDcd(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_.dcd = on;
  ReportInputsLocked();
}

TestLine::ModemInputs TestLine::Inputs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputs_;
}

void TestLine::HoldTransmitter(bool hold) {
  LineSink* sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the change from held to free wakes the UART; repeating either setting sends nothing.
    bool released = hold_ && !hold;
    hold_ = hold;
    sink = released ? sink_ : nullptr;
  }
  // Outside the lock: the UART answers at once with Transmit.
  if (sink != nullptr) sink->TransmitReady();
}

// ---- what the UART did

std::vector<TestLine::SentByte> TestLine::Sent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::string TestLine::SentText(std::size_t from) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  // A start at or past the end gives an empty string.
  for (std::size_t i = from; i < sent_.size(); ++i)
    text.push_back(static_cast<char>(sent_[i].byte));
  return text;
}

void TestLine::ClearSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.clear();
}

bool TestLine::Dtr() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dtr_;
}

bool TestLine::Rts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rts_;
}

std::vector<TestLine::ModemOutputs> TestLine::OutputHistory() {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_;
}

LineFormat TestLine::Format() {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

int TestLine::RoomChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  return roomChanges_;
}

// ---- Line

void TestLine::Attach(LineSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = sink;
  // The sink learns the modem inputs before it gets any queued byte. With a null sink both calls
  // do nothing and the bytes stay queued.
  ReportInputsLocked();
  FeedLocked();
}

bool TestLine::Transmit(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hold_) return false;
  sent_.push_back(SentByte{byte, clock_.Micros()});
  return true;
}

void TestLine::SetModemOutputs(bool dtr, bool rts) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first call is recorded even when both outputs are off, which equals the initial state;
  // after that only changes are.
  if (history_.empty() || dtr != dtr_ || rts != rts_) {
    history_.push_back(ModemOutputs{dtr, rts, clock_.Micros()});
  }
  dtr_ = dtr;
  rts_ = rts;
}

void TestLine::ReceiveRoomChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++roomChanges_;
  FeedLocked();
}

void TestLine::SetFormat(const LineFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  format_ = format;
}

}  // namespace pc
