#pragma once
// The PC's I/O address space: byte-wide In/Out. An address with no device
// reads 0xFF and ignores writes.

#include <array>
#include <cstdint>
#include <memory>

namespace pc {

class Activity;

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t Read(uint16_t port) = 0;
  virtual void Write(uint16_t port, uint8_t value) = 0;
  // A status register the main flow busy-waits on (a read counts as a poll).
  virtual bool IsStatusPort(uint16_t /*port*/) const { return false; }
};

class IoBus {
 public:
  // Claims ports first..last for the device. Mapping happens while the
  // machine is built, before any other thread touches the bus.
  void Map(uint16_t first, uint16_t last, IoDevice* device);
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  // Reads of status registers by the main flow count as polls, its writes
  // as work of its own (see Activity); an interrupt handler's count as neither.
  void SetActivity(Activity* activity) { activity_ = activity; }

 private:
  // Every port is found in two steps, by its high byte and then its low
  // one; a page of 256 is made only where a device sits.
  static constexpr std::size_t PagePorts = 256;
  struct Slot {
    IoDevice* device = nullptr;
    bool status = false;
  };
  using Page = std::array<Slot, PagePorts>;
  Slot Find(uint16_t port) const {
    const Page* page = pages_[port / PagePorts].get();
    return page == nullptr ? Slot{} : (*page)[port % PagePorts];
  }
  std::array<std::unique_ptr<Page>, 0x10000 / PagePorts> pages_;
  Activity* activity_ = nullptr;
};

}  // namespace pc
