#include "pc/chips/io_bus.h"

#include <stdexcept>

#include "pc/chips/activity.h"
#include "pc/chips/cpu.h"

namespace pc {

void IoBus::Map(uint16_t first, uint16_t last, IoDevice* device) {
  // A machine that cannot be wired is a programming error, found at start-up.
  if (count_ == ranges_.size()) throw std::logic_error("IoBus: too many device ranges");
  if (first > last || device == nullptr) throw std::logic_error("IoBus: bad device range");
  ranges_[count_++] = Range{first, last, device};
}

uint8_t IoBus::In(uint16_t port) {
  for (std::size_t i = 0; i < count_; ++i) {
    const Range& r = ranges_[i];
    if (port < r.first || port > r.last) continue;
    // Poll before reading, so a read after an idle wait sees what woke it.
    if (activity_ != nullptr && r.device->IsStatusPort(port) && !Cpu::InInterruptHandler()) {
      activity_->Poll();
    }
    return r.device->Read(port);
  }
  return 0xFF;  // nothing answers: the data bus floats high
}

void IoBus::Out(uint16_t port, uint8_t value) {
  for (std::size_t i = 0; i < count_; ++i) {
    const Range& r = ranges_[i];
    if (port >= r.first && port <= r.last) {
      r.device->Write(port, value);
      return;
    }
  }
}

}  // namespace pc
