#pragma once
// Who may come in: at most so many connections from one address at once,
// and at most so many new connections a second over all (a bucket that
// refills at that rate and holds one second's worth). Pure: the time is
// passed in, in milliseconds of a steady clock.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace server {

class Admission {
 public:
  // 0 for either limit means none.
  Admission(int perAddress, int perSecond);

  enum class Verdict : uint8_t { Admitted, AddressFull, TooFast };

  // A new connection from address at nowMillis. When admitted it counts
  // against its address until Leave.
  Verdict Arrive(const std::string& address, int64_t nowMillis);
  void Leave(const std::string& address);

  int Connections(const std::string& address) const;

 private:
  int perAddress_;
  int perSecond_;
  double tokens_;
  int64_t lastRefill_ = 0;
  bool refilled_ = false;
  std::unordered_map<std::string, int> counts_;
};

}  // namespace server
