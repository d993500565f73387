#pragma once
// The PC's I/O address space: byte-wide In/Out. An address with no device
// reads 0xFF and ignores writes.

#include <array>
#include <cstdint>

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
  // Reads of status registers by the main flow count as polls (see
  // Activity); reads from inside an interrupt handler do not.
  void SetActivity(Activity* activity) { activity_ = activity; }

 private:
  // The PC's devices sit in the first 1024 ports (ten address lines):
  // those are found by a table, the rest by a list.
  static constexpr std::size_t TablePorts = 0x400;
  struct Slot {
    IoDevice* device = nullptr;
    bool status = false;
  };
  struct Range {
    uint16_t first, last;
    IoDevice* device;
  };
  Slot Find(uint16_t port) const;
  std::array<Slot, TablePorts> table_{};
  std::array<Range, 16> ranges_{};
  std::size_t count_ = 0;
  Activity* activity_ = nullptr;
};

}  // namespace pc
