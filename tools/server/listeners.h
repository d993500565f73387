#pragma once
// The sockets callers come in on: bound from --listen ADDR:PORT, or the
// ones a systemd socket unit passes (LISTEN_FDS, LISTEN_PID). All are
// non-blocking and closed on exec, so no door inherits one.

#include <string>
#include <vector>

namespace server {

struct Listener {
  int fd = -1;
  std::string where;  // ADDR:PORT as bound, for the log
  bool web = false;   // browsers: the page, and the line as a WebSocket
};

// ADDR:PORT, [IPv6]:PORT, or *:PORT for every address. An IPv6 socket takes
// IPv6 only, so [::]:PORT and 0.0.0.0:PORT may be given side by side.
bool BindListener(const std::string& address, Listener& listener, std::string& error,
                  const char* option = "--listen");

// The sockets passed by systemd, when LISTEN_PID names this process; the
// settings are removed so no door sees them. One named "web" in
// LISTEN_FDNAMES (FileDescriptorName=web) serves browsers. False when one
// is not a listening stream socket.
bool AdoptPassedListeners(std::vector<Listener>& listeners, std::string& error);

// A socket address as text: a.b.c.d or the IPv6 form (an IPv4 address
// mapped into IPv6 as a.b.c.d), with or without :port.
std::string AddressText(const void* sockaddr, bool withPort);

// What a caller counts against for the limit per address: an IPv4 address
// (mapped into IPv6 or not) as it is, an IPv6 address by its /64 ("net/64"),
// the block a single host or line is given, so its many addresses count
// as one.
std::string AddressKey(const void* sockaddr);

}  // namespace server
