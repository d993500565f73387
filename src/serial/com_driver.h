#pragma once
// The door's serial port driver: port table and UART detection, line set-up,
// open and close, the interrupt handler with its receive ring and RTS flow
// control, and the polled send with CTS flow control. It reaches the hardware
// only through port I/O, the interrupt flag and the interrupt vector table.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace pc {
class IoBus;
class Cpu;
class Dos;
class Crt;
}  // namespace pc

namespace door {

class ComDriver {
 public:
  ComDriver(pc::IoBus& bus, pc::Cpu& cpu, pc::Dos& dos, pc::Crt& crt);

  // ---- start-up and line set-up
  void ComInitialize();
  void ComInitPortTable();
  void ComResetOpenState();
  void ComSetRate(uint16_t rate);
  void ComClose(bool restore);
  void ComSetDtr(bool on);
  void ComDropDtr();
  // Opens the caller's port for a remote visit and names the UART on the local screen.
  // Returns false (after one line on the local screen) when the port cannot be opened.
  bool DoorSerialStartup(uint8_t port, uint16_t rate);

  // ---- receive ring
  bool ComCharReady();
  uint8_t ComGetChar();
  void ComFlushInput();
  void ComFlushOutput();
  void ComRaiseRts();

  // ---- polled send
  void ComSendString(std::string_view text);
};

}  // namespace door
