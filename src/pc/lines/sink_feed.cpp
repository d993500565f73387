#include "pc/lines/sink_feed.h"

#include <algorithm>

#include "pc/chips/activity.h"
#include "pc/chips/cpu.h"

namespace pc {

void SinkFeed::ReportLocked(const ModemInputs& inputs) {
  reported_ = inputs;
  sink_->SetModemInputs(inputs.cts, inputs.dsr, inputs.ri, inputs.dcd);
}

void SinkFeed::Pass(const ModemInputs& inputs, bool transmitReady, Ring& answers, Ring& data) {
  // Made first, ended last: the interrupt this raises is served on this
  // thread once the feed's lock is let go.
  Cpu::ServedHere served;
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ == nullptr) return;
  bool changed = false;
  if (!(inputs == reported_)) {
    ReportLocked(inputs);
    changed = true;
  }
  if (transmitReady) sink_->TransmitReady();
  if (!answers.Empty() || !data.Empty()) {
    // The modem's answers come before caller data still waiting from earlier.
    bool delivered = Deliver(answers);
    if (answers.Empty()) delivered = Deliver(data) || delivered;
    // What came in one read arrives together; then the line is quiet.
    if (delivered && burstEnds_) sink_->BurstEnded();
    changed = true;
  }
  if (changed) activity_.Notify();
}

bool SinkFeed::Deliver(Ring& from) {
  bool delivered = false;
  while (!from.Empty()) {
    // Interest first, then the look: a read of RBR in between wakes us.
    wantRoom_.store(true);
    std::size_t room = sink_->ReceiveRoom();
    if (room == 0) return delivered;
    std::size_t n;
    const uint8_t* run = from.FrontRun(n);
    std::size_t taken = sink_->Receive(run, std::min(n, room));
    from.Drop(taken);
    if (taken == 0) return delivered;
    delivered = true;
  }
  wantRoom_.store(false);
  return delivered;
}

}  // namespace pc
