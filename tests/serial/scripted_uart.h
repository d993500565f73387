#pragma once
// A register file that answers with scripted values and logs every access,
// for what the real chips cannot be made to show (an IIR of 0xBF, the exact
// order of the handler's reads and writes).

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "pc/chips/io_bus.h"

namespace serial_test {

struct Access {
  bool write;
  uint16_t port;
  uint8_t value;
  friend bool operator==(const Access&, const Access&) = default;
};

class ScriptedDevice final : public pc::IoDevice {
 public:
  // Reads of port give the queued values in turn, then `held` for good.
  void Script(uint16_t port, std::deque<uint8_t> values) { scripts_[port] = std::move(values); }
  void Hold(uint16_t port, uint8_t value) { held_[port] = value; }
  // A written value is read back (a scratch register, a mask register).
  void Echo(uint16_t port) { echo_[port] = true; }

  uint8_t Read(uint16_t port) override {
    uint8_t v = 0;
    auto s = scripts_.find(port);
    if (s != scripts_.end() && !s->second.empty()) {
      v = s->second.front();
      s->second.pop_front();
    } else if (auto h = held_.find(port); h != held_.end()) {
      v = h->second;
    }
    log.push_back({false, port, v});
    return v;
  }
  void Write(uint16_t port, uint8_t value) override {
    log.push_back({true, port, value});
    if (echo_[port]) held_[port] = value;
  }
  bool IsStatusPort(uint16_t) const override { return false; }

  std::vector<Access> Since(std::size_t mark) const {
    return {log.begin() + static_cast<long>(mark), log.end()};
  }

  std::vector<Access> log;

 private:
  std::map<uint16_t, std::deque<uint8_t>> scripts_;
  std::map<uint16_t, uint8_t> held_;
  std::map<uint16_t, bool> echo_;
};

}  // namespace serial_test
