/*
 * Turns the text set for a COM port into a LineSetting, and that into an open HostLine.
 * LineSettingFromEnvironment picks the text, from the environment or from socket activation, and
 * ParseLineSetting splits it into a kind, a place and options. Each kind sets its defaults first
 * and the options then run over them from left to right, so a later option overrides an earlier
 * one. OpenLine builds the line for the parsed kind and tells it the caller's character set.
 */
#include "pc/lines/line_settings.h"

#include <cstdlib>

#include "common/safe_text.h"
#include "host/system_calls.h"
#include "pc/lines/socket_line.h"
#include "pc/lines/stdio_line.h"
#include "pc/lines/tty_line.h"

namespace pc {

namespace {

constexpr const char* Forms = "tty:PATH, listen:ADDR:PORT, fd:N, connect:HOST:PORT or stdio";

// Signs, spaces and an empty text are refused, leading zeros are not: "0080" gives 80. Ten digits
// at most keep v far inside 64 bits, so the comparison with max comes after the loop without a
// risk of wrapping. value is written on success only.
bool Digits(std::string_view text, uint32_t max, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// ADDR:PORT, the address possibly in brackets (IPv6).
bool HostAndPort(std::string_view text, bool hostNeeded, std::string& host, uint16_t& tcpPort,
                 std::string& why) {
  // The last colon splits, because an IPv6 address has colons of its own: "[::1]:2323" gives
  // "[::1]" and "2323", and the brackets then come off.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    why = "no :PORT";
    return false;
  }
  std::string_view h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  uint32_t p = 0;
  // Port 0 and an empty host pass only when hostNeeded is false, as listen: calls it; connect:
  // needs both to dial.
  if (!Digits(text.substr(colon + 1), 65535, p) || (hostNeeded && p == 0)) {
    why = "bad port number \"" + common::SafeText(text.substr(colon + 1)) + "\"";
    return false;
  }
  if (hostNeeded && h.empty()) {
    why = "no host";
    return false;
  }
  host = std::string(h);
  tcpPort = static_cast<uint16_t>(p);
  return true;
}

// Options a line may carry after a comma, each in one row: the kinds that
// take it and what it sets.
constexpr unsigned KindBit(LineSetting::Kind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr unsigned SocketKinds =
    KindBit(LineSetting::Kind::Listen) | KindBit(LineSetting::Kind::Fd) |
    KindBit(LineSetting::Kind::Connect) | KindBit(LineSetting::Kind::Stdio);
constexpr unsigned AllKinds = SocketKinds | KindBit(LineSetting::Kind::Tty);
// Lines where the door may be the telnet server (connect: dials a host
// that is).
constexpr unsigned ServerKinds = KindBit(LineSetting::Kind::Listen) |
                                 KindBit(LineSetting::Kind::Fd) | KindBit(LineSetting::Kind::Stdio);

// One row of the option table. kinds is a mask of KindBit values, and apply is a plain function
// pointer, so the lambdas in the table can capture nothing.
struct LineOption {
  std::string_view name;
  unsigned kinds;
  const char* refusal;  // why the other kinds refuse it
  void (*apply)(LineSetting& setting);
};

constexpr LineOption Options[] = {
    {"telnet", SocketKinds, "a serial device speaks no telnet",
     [](LineSetting& s) { s.protocol = wire::Protocol::Telnet; }},
    {"raw", SocketKinds, "a serial device speaks no telnet",
     [](LineSetting& s) {
       // listen: has already switched negotiation on by the time options run, so raw has to clear
       // it as well as replace the protocol.
       s.protocol = wire::Protocol::Raw;
       s.negotiate = false;
     }},
    {"ws", KindBit(LineSetting::Kind::Fd),
     "only an fd: line is a WebSocket (the host does the upgrade)",
     [](LineSetting& s) {
       s.protocol = wire::Protocol::WebSocket;
       s.negotiate = false;
       s.charset = Charset::Utf8;
     }},
    {"utf8", AllKinds, "", [](LineSetting& s) { s.charset = Charset::Utf8; }},
    {"auto", SocketKinds, "a serial device's terminal is not asked (,utf8 for a UTF-8 one)",
     [](LineSetting& s) { s.charset = Charset::Auto; }},
    {"negotiate", ServerKinds, "only fd:, stdio and listen: lines open a telnet negotiation",
     [](LineSetting& s) {
       // Sets the protocol too, so "raw,negotiate" ends as telnet with negotiation, while
       // "negotiate,raw" ends raw without it.
       s.protocol = wire::Protocol::Telnet;
       s.negotiate = true;
     }},
    {"direct", KindBit(LineSetting::Kind::Tty),
     "only a serial device has modem lines to go without", [](LineSetting& s) { s.direct = true; }},
};

// Needs setting.kind to be decided already, since the kind says whether the option is allowed.
// Names must match exactly, in lower case; on false, why holds the reason and setting is
// unchanged.
bool ApplyOption(std::string_view name, LineSetting& setting, std::string& why) {
  for (const LineOption& option : Options) {
    if (option.name != name) continue;
    if ((option.kinds & KindBit(setting.kind)) == 0) {
      why = option.refusal;
      return false;
    }
    option.apply(setting);
    return true;
  }
  why = "unknown option \"" + common::SafeText(name) + "\" (";
  for (std::size_t i = 0; i < std::size(Options); ++i) {
    // The last name is joined with "or": "telnet, raw, ws, utf8, auto, negotiate or direct".
    if (i > 0) why += i + 1 == std::size(Options) ? " or " : ", ";
    why += Options[i].name;
  }
  why += ")";
  return false;
}

}  // namespace

std::string LineErrorPrefix(int port) { return "thkestrv: COM" + std::to_string(port) + ": "; }

// A null value and an empty one both mean the default serial device. setting is reset first and
// filled along the way, so after false it may be half set and only error counts.
bool ParseLineSetting(int port, const char* value, LineSetting& setting, std::string& error) {
  setting = LineSetting{};
  setting.port = port;
  std::string_view text = value ? value : "";
  if (text.empty()) {
    setting.kind = LineSetting::Kind::Tty;
    // Device numbers start at 0: COM1 is /dev/ttyS0. Being lazy, this default goes through
    // OpenLazily, which reports no error when the line is made.
    setting.path = "/dev/ttyS" + std::to_string(port - 1);
    setting.lazy = true;
    setting.text = "tty:" + setting.path;
    return true;
  }
  setting.text = std::string(text);
  // Returns false so that a branch can leave with it. For COM2 set to "tty:" the error reads:
  // thkestrv: COM2: THKESTRV_COM2="tty:": no device path.
  auto fail = [&](const std::string& why) {
    // Quoted made safe: a newline or ESC in the value must not reach the terminal.
    error = LineErrorPrefix(port) + "THKESTRV_COM" + std::to_string(port) + "=\"" +
            common::SafeText(text, 120) + "\": " + why;
    return false;
  };
  // The line itself, then its options: KIND:WHERE,OPTION,OPTION...
  std::string_view body = text;
  std::string_view options;
  // The first comma ends the place, so a device path cannot contain one.
  if (std::size_t comma = body.find(','); comma != std::string_view::npos) {
    options = body.substr(comma + 1);
    body = body.substr(0, comma);
  }
  // Takes the prefix off body only when it matches; a failed test leaves body whole for the next
  // one.
  auto starts = [&](std::string_view prefix) {
    if (body.substr(0, prefix.size()) != prefix) return false;
    body.remove_prefix(prefix.size());
    return true;
  };
  std::string why;
  if (starts("tty:")) {
    if (body.empty()) return fail("no device path");
    setting.kind = LineSetting::Kind::Tty;
    setting.path = std::string(body);
  } else if (starts("listen:")) {
    setting.kind = LineSetting::Kind::Listen;
    if (!HostAndPort(body, false, setting.host, setting.tcpPort, why)) return fail(why);
    setting.protocol = wire::Protocol::Telnet;
    setting.negotiate = true;
  } else if (starts("fd:")) {
    uint32_t fd = 0;
    if (!Digits(body, 0x7FFFFFFF, fd)) return fail("bad descriptor number");
    setting.kind = LineSetting::Kind::Fd;
    setting.fd = static_cast<int>(fd);
    setting.protocol = wire::Protocol::Telnet;
  } else if (starts("connect:")) {
    setting.kind = LineSetting::Kind::Connect;
    if (!HostAndPort(body, true, setting.host, setting.tcpPort, why)) return fail(why);
  } else if (body == "stdio") {
    setting.kind = LineSetting::Kind::Stdio;
  } else {
    return fail(std::string("not a line; expected ") + Forms);
  }
  // An empty name between two commas is refused as an unknown option, but a single comma at the
  // end leaves options empty and ends the loop.
  while (!options.empty()) {
    std::size_t comma = options.find(',');
    std::string_view name = options.substr(0, comma);
    options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
    if (!ApplyOption(name, setting, why)) return fail(why);
  }
  return true;
}

namespace {

// systemd's socket activation: the sockets start at descriptor 3, and the
// variables are meant for this process only (not for a child it starts).
constexpr const char* ActivatedLine = "fd:3,negotiate";

bool SocketActivated() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  uint32_t p = 0, n = 0;
  // The process id must be ours: variables inherited from a parent that was itself activated name
  // another process.
  bool ours = pid && fds && Digits(pid, 0x7FFFFFFF, p) && Digits(fds, 0x7FFFFFFF, n) &&
              static_cast<pid_t>(p) == host::sys::ProcessId() && n >= 1;
  // Unset only after both values are parsed, because pid and fds point into the environment.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  return ours;
}

}  // namespace

bool LineSettingFromEnvironment(int port, LineSetting& setting, std::string& error) {
  std::string name = "THKESTRV_COM" + std::to_string(port);
  const char* value = std::getenv(name.c_str());
  // The order of the tests matters: SocketActivated removes the variables it reads, so it is asked
  // only for COM1 with nothing set. A second call for that port finds no activation and gets the
  // default device.
  const bool activated = port == 1 && (value == nullptr || *value == '\0') && SocketActivated();
  if (!ParseLineSetting(port, activated ? ActivatedLine : value, setting, error)) return false;
  // Added after parsing, so the note is no part of what is read as options.
  if (activated) setting.text += " (socket activation)";
  return true;
}

namespace {

std::unique_ptr<HostLine> OpenOfKind(const LineSetting& setting, Clock& clock, Activity& activity,
                                     std::string& error) {
  switch (setting.kind) {
    case LineSetting::Kind::Tty: {
      auto line =
          std::make_unique<TtyLine>(setting.port, setting.path, clock, activity, setting.direct);
      if (setting.lazy) {
        line->OpenLazily();
        return line;
      }
      if (!line->Open(error)) return nullptr;
      return line;
    }
    case LineSetting::Kind::Listen: {
      auto line = std::make_unique<ListenLine>(clock, activity, setting.protocol, setting.port);
      // Only binds here; the wait for a caller belongs to AnswerCall.
      if (!line->Bind(setting.host, setting.tcpPort, error)) return nullptr;
      return line;
    }
    case LineSetting::Kind::Fd:
      return OpenFdLine(setting.port, setting.fd, setting.protocol, clock, activity, error,
                        setting.negotiate);
    case LineSetting::Kind::Connect:
      return OpenConnectLine(setting.port, setting.host, setting.tcpPort, setting.protocol, clock,
                             activity, error);
    case LineSetting::Kind::Stdio:
      return OpenStdioLine(setting.port, setting.protocol, clock, activity, error,
                           setting.negotiate);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<HostLine> OpenLine(const LineSetting& setting, Clock& clock, Activity& activity,
                                   std::string& error) {
  std::unique_ptr<HostLine> line = OpenOfKind(setting, clock, activity, error);
  // The openers are not given the character set, so it is handed over here, once for all kinds,
  // before anyone else has the line.
  if (line) line->SetCallerCharset(setting.charset);
  return line;
}

}  // namespace pc
