// The door's serial start-up for a remote visit.

#include "pc/screen/crt.h"
#include "serial/com_driver.h"

namespace door {

namespace {
constexpr char SmallSquare = static_cast<char>(254);
}

bool ComDriver::DoorSerialStartup(uint8_t port, uint16_t rate) {
  ComParity = 'N';
  ComDataBits = 8;
  ComStopBits = 1;
  ComPortNumber = port;
  CtsFlowControl.store(true, std::memory_order_release);
  RtsRaised.store(true, std::memory_order_release);
  ComInitPortTable();
  if (!ComPortAvailable(port)) {
    // Nothing has been touched; the caller ends the program before anything is sent.
    crt_.Write("Serial port ");
    crt_.Write(static_cast<int32_t>(port));
    crt_.WriteLn(" cannot be opened: it has no UART in the port table.");
    return false;
  }
  ComResetOpenState();
  ComSetRate(rate);
  ComRaiseRts();
  ComFlushOutput();
  ComFlushInput();
  crt_.Write(std::string_view(&SmallSquare, 1));
  crt_.Write(" ");
  crt_.Write(UartTypeName());
  crt_.WriteLn(" UART detected.");
  return true;
}

}  // namespace door
