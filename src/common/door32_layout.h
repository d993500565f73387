#pragma once
// DOOR32.SYS, the drop file a host of today hands a door: eleven lines, each
// ended by CR LF. The server writes it and the door reads it, both by these
// numbers.

#include <cstddef>
#include <cstdint>

namespace common::door32 {

// The lines, numbered from 1.
enum Line : std::size_t {
  CommType = 1,  // how the caller is connected: Comm* below
  CommHandle,    // the serial port, or the caller's socket as a descriptor
  BaudRate,      // the line rate; a socket has none of its own
  BbsId,         // the host program's name and version
  UserNumber,    // the caller's record in the host's user file
  RealName,
  Alias,  // the name the caller goes by on the host
  SecurityLevel,
  MinutesLeft,
  Emulation,  // what the caller's terminal understands: Emulation* below
  Node,       // the host's node the caller is on
};
inline constexpr std::size_t Lines = Node;

// Line CommType.
inline constexpr int32_t CommLocal = 0, CommSerial = 1, CommTelnet = 2;
// Line Emulation: 0 plain text, 1 ANSI, and higher numbers for terminals
// that understand ANSI and more.
inline constexpr int32_t EmulationAscii = 0, EmulationAnsi = 1;

}  // namespace common::door32
