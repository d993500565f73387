#pragma once
// What sits behind each serial port, from THKESTRV_COM1..THKESTRV_COM4:
//
//   tty:PATH             a host serial device (a real modem on it)
//   listen:ADDR:PORT     wait for one caller on a TCP port, then start
//   fd:N                 a connected socket the host passed in
//   connect:HOST:PORT    dial a server the host opened for this visit
//   stdio                the caller on standard input and output
//
// Options follow after commas (",telnet", ",raw": telnet is on for listen:
// and fd:, off for connect: and stdio; ",ws": fd: is a WebSocket the host
// has upgraded already, as a browser page's line, in UTF-8;
// ",utf8": the caller's terminal speaks
// UTF-8; ",auto": find out whether it does before the door's first words;
// ",negotiate": fd: and stdio open the telnet negotiation themselves,
// as listen: does; ",direct": a tty: without modem lines, such as a
// three-wire cable). Unset means tty:/dev/ttyS0..3, opened only when the door
// first uses the port; but an unset COM1 of a process that systemd started
// with LISTEN_FDS and LISTEN_PID is fd:3,negotiate.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/lines/charset_filter.h"
#include "pc/lines/host_line.h"
#include "wire/codec.h"

namespace pc {

class Clock;
class Activity;

struct LineSetting {
  enum class Kind : uint8_t { Tty, Listen, Fd, Connect, Stdio };
  int port = 1;  // COM1..COM4
  Kind kind = Kind::Tty;
  std::string path;      // tty: the device
  std::string host;      // listen: the address, connect: the host
  uint16_t tcpPort = 0;  // listen:, connect:
  int fd = -1;           // fd:
  wire::Protocol protocol = wire::Protocol::Raw;
  Charset charset = Charset::Cp437;
  bool negotiate = false;  // send the telnet opening a server starts with
  bool direct = false;     // tty: no modem lines; a virtual modem instead
  bool lazy = false;       // the default device: opened at first use
  std::string text;        // as the visit log names it: the value, or what unset stood for
};

// Parses one value; value null (or empty) means unset. false with one line
// for standard error in error.
bool ParseLineSetting(int port, const char* value, LineSetting& setting, std::string& error);
// Reads THKESTRV_COM<port> (and, for an unset COM1, LISTEN_FDS and
// LISTEN_PID, which it then takes out of the environment, as a program
// started by systemd must).
bool LineSettingFromEnvironment(int port, LineSetting& setting, std::string& error);

// Opens the line a setting names (binds listen:, dials connect:, checks
// fd:, opens and locks tty:). null with one line for standard error in
// error when that fails. A listening line still needs AnswerCall.
std::unique_ptr<HostLine> OpenLine(const LineSetting& setting, Clock& clock, Activity& activity,
                                   std::string& error);

// "thkestrv: COM<port>: " — how every line error starts.
std::string LineErrorPrefix(int port);

}  // namespace pc
