/*
 * Decides on new connections by a count per address and a token bucket for the overall rate.
 * Arrive tests the address first, so a refusal there costs no token. Only an admitted connection
 * is counted, and it needs one matching Leave.
 */
#include "server/admission.h"

#include <algorithm>

namespace server {

Admission::Admission(int perAddress, int perSecond)
    : perAddress_(perAddress), perSecond_(perSecond), tokens_(perSecond) {}

Admission::Verdict Admission::Arrive(const std::string& address, int64_t nowMillis) {
  if (perAddress_ > 0 && Connections(address) >= perAddress_) return Verdict::AddressFull;
  if (perSecond_ > 0) {
    if (refilled_) {
      double gained = static_cast<double>(nowMillis - lastRefill_) * perSecond_ / 1000.0;
      // At 10 a second, 250 ms add 2.5 tokens, up to 10 in all. A time that runs backwards adds
      // nothing.
      tokens_ = std::min<double>(perSecond_, tokens_ + std::max(0.0, gained));
    }
    lastRefill_ = nowMillis;
    refilled_ = true;
    if (tokens_ < 1.0) return Verdict::TooFast;
    tokens_ -= 1.0;
  }
  ++counts_[address];
  return Verdict::Admitted;
}

void Admission::Leave(const std::string& address) {
  auto it = counts_.find(address);
  if (it == counts_.end()) return;
  if (--it->second <= 0) counts_.erase(it);
}

int Admission::Connections(const std::string& address) const {
  auto it = counts_.find(address);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace server
