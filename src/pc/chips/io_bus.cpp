#include "pc/chips/io_bus.h"

#include <stdexcept>

#include "pc/chips/activity.h"
#include "pc/chips/cpu.h"

namespace pc {

void IoBus::Map(uint16_t first, uint16_t last, IoDevice* device) {
  // A machine that cannot be wired is a programming error, found at start-up.
  if (first > last || device == nullptr) throw std::logic_error("IoBus: bad device range");
  for (uint32_t port = first; port <= last; ++port) {
    std::unique_ptr<Page>& page = pages_[port / PagePorts];
    if (page == nullptr) page = std::make_unique<Page>();
    (*page)[port % PagePorts] = Slot{device, device->IsStatusPort(static_cast<uint16_t>(port))};
  }
}

uint8_t IoBus::In(uint16_t port) {
  const Slot slot = Find(port);
  if (slot.device == nullptr) return 0xFF;  // nothing answers: the data bus floats high
  // Poll before reading, so a read after an idle wait sees what woke it.
  if (slot.status && activity_ != nullptr && !Cpu::InInterruptHandler()) activity_->Poll();
  return slot.device->Read(port);
}

// A door busy writing (a screen through THR) is not idle, though it looks
// at a status register between its writes and nothing else changes.
void IoBus::Out(uint16_t port, uint8_t value) {
  const Slot slot = Find(port);
  if (slot.device == nullptr) return;
  if (activity_ != nullptr && !Cpu::InInterruptHandler()) activity_->Worked();
  slot.device->Write(port, value);
}

}  // namespace pc
