#include "pc/chips/io_bus.h"

#include <algorithm>
#include <stdexcept>

#include "pc/chips/activity.h"
#include "pc/chips/cpu.h"

namespace pc {

void IoBus::Map(uint16_t first, uint16_t last, IoDevice* device) {
  // A machine that cannot be wired is a programming error, found at start-up.
  if (first > last || device == nullptr) throw std::logic_error("IoBus: bad device range");
  for (uint32_t port = first; port <= last && port < TablePorts; ++port) {
    table_[port] = Slot{device, device->IsStatusPort(static_cast<uint16_t>(port))};
  }
  if (last < TablePorts) return;
  if (count_ == ranges_.size()) throw std::logic_error("IoBus: too many device ranges");
  ranges_[count_++] = Range{std::max<uint16_t>(first, TablePorts), last, device};
}

IoBus::Slot IoBus::Find(uint16_t port) const {
  if (port < TablePorts) return table_[port];
  for (std::size_t i = 0; i < count_; ++i) {
    const Range& r = ranges_[i];
    if (port >= r.first && port <= r.last) return Slot{r.device, r.device->IsStatusPort(port)};
  }
  return Slot{};
}

uint8_t IoBus::In(uint16_t port) {
  const Slot slot = Find(port);
  if (slot.device == nullptr) return 0xFF;  // nothing answers: the data bus floats high
  // Poll before reading, so a read after an idle wait sees what woke it.
  if (slot.status && activity_ != nullptr && !Cpu::InInterruptHandler()) activity_->Poll();
  return slot.device->Read(port);
}

void IoBus::Out(uint16_t port, uint8_t value) {
  const Slot slot = Find(port);
  if (slot.device != nullptr) slot.device->Write(port, value);
}

}  // namespace pc
