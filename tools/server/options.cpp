/*
 * Turns the command line into an Options value, or stops at the first bad argument with a message
 * in error. ParseOptions walks the arguments once: those starting with "/" go to DoorSwitch, which
 * checks them and collects them for the doors, and the "--" options are handled by name or looked
 * up in two tables that tie each name to a field. A value may follow its option as the next
 * argument, so the index i moves on inside the helpers too. The character set and the board's name
 * are checked after the walk, once their final values are known.
 */
#include "server/options.h"

#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/bbs_name.h"
#include "common/safe_text.h"

namespace server {

// The defaults and limits quoted here are plain text, so a change to a table below or to a default
// in Options has to be repeated by hand.
const char* const Usage =
    "usage: thkestrv-server [OPTIONS] [/Dn] [/P PATH]\n"
    "\n"
    "Answers telnet callers and runs one trivia door per caller, each on a node\n"
    "of its own. The door's switches /Dn (seconds per answer) and /P PATH (the\n"
    "top-ten bulletin) are passed on to every door.\n"
    "\n"
    "  --listen ADDR:PORT   listen there (repeatable; [ADDR]:PORT for IPv6);\n"
    "                       without it, the sockets systemd passes (LISTEN_FDS)\n"
    "  --web ADDR:PORT      serve the browser page there, its line a WebSocket\n"
    "                       (repeatable; systemd's socket named \"web\" too)\n"
    "  --web-origin ORIGIN  let the page at ORIGIN (https://host[:port]) reach\n"
    "                       the line too (repeatable; its own always may)\n"
    "  --nodes N            doors at once (default 8)\n"
    "  --home DIR           the shared files (questions, top ten, logs) and the\n"
    "                       node directories DIR/node1..DIR/nodeN (default .)\n"
    "  --questions PATH     the question file (default DIR/THKESTRV.DAT, else\n"
    "                       the bundled one)\n"
    "  --charset CHARSET    the callers' terminals: auto (default: each door finds\n"
    "                       out), cp437 or utf8\n"
    "  --bbs-name NAME      the board's name in the door's texts, instead of\n"
    "                       TARNHOLT (at most 30 characters)\n"
    "  --minutes N          each caller's time allowance (default 30)\n"
    "  --user NAME          run as NAME once the ports are bound (needed as root)\n"
    "  --door PATH          the door program (default thkestrv beside this one)\n"
    "  --log PATH           the server's log (default standard error; SIGHUP\n"
    "                       reopens it)\n"
    "  --per-address N      connections at once from one address, IPv6 by its\n"
    "                       /64 (default 2, 0 no limit)\n"
    "  --connect-rate N     new connections a second (default 10, 0 no limit)\n"
    "  --name-timeout SECS  time to enter a name (default 60)\n"
    "  --grace SECS         on SIGTERM, how long running visits may go on\n"
    "                       (default 30)\n"
    "  --visit-limit SECS   a door still running after this long is ended\n"
    "                       (default: the allowance and 5 minutes)\n"
    "  --help, --version\n";

namespace {

// The field is a pointer to member, so one loop can store any of these options. Both min and max
// are allowed values.
struct IntOption {
  const char* name;
  int Options::*field;
  int min, max;
};

struct TextOption {
  const char* name;
  std::string Options::*field;
};

// A minimum of 0 lets the user switch a limit off, as for --per-address. --visit-limit starts at 1
// because NodeTable takes 0 to mean that no limit was given and works one out from the minutes.
constexpr IntOption IntOptions[] = {
    {"--nodes", &Options::nodes, 1, 250},
    {"--minutes", &Options::minutes, 1, 1440},
    {"--per-address", &Options::perAddress, 0, 10000},
    {"--connect-rate", &Options::connectRate, 0, 100000},
    {"--name-timeout", &Options::nameTimeout, 1, 3600},
    {"--grace", &Options::grace, 0, 3600},
    {"--visit-limit", &Options::visitLimit, 1, 7 * 24 * 3600},
};

// Values are stored as given, and only an empty one is refused in the loop; --charset and
// --bbs-name get their real check at the end of ParseOptions.
constexpr TextOption TextOptions[] = {
    {"--home", &Options::home},        {"--questions", &Options::questions},
    {"--charset", &Options::charset},  {"--user", &Options::user},
    {"--door", &Options::door},        {"--log", &Options::log},
    {"--bbs-name", &Options::bbsName},
};

// Accepts digits only, with no sign or spaces, and leaves value untouched on failure. Nine digits
// at most keep v within 999,999,999, which fits an int, so the sum cannot overflow before the
// range test. "007" gives 7.
bool Decimal(std::string_view text, int min, int max, int& value) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  value = v;
  return true;
}

// The match is exact, so "UTF8" or "utf-8" is refused.
bool CharsetFrom(const std::string& text, Charset& charset) {
  if (text == "cp437") {
    charset = Charset::Cp437;
  } else if (text == "utf8") {
    charset = Charset::Utf8;
  } else if (text == "auto") {
    charset = Charset::Auto;
  } else {
    return false;
  }
  return true;
}

// The door tests every argument for each of its switches, so a /P path
// holding one of them would also set it.
const char* SwitchInside(std::string_view path) {
  std::string upper(path);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The search covers the whole path, not just its start: "/srv/data/top" becomes "/SRV/DATA/TOP"
  // and is caught by "/D". The result points to a literal, so it outlives the local copy.
  for (const char* s : {"/D", "/L", "LOCAL"}) {
    if (upper.find(s) != std::string::npos) return s;
  }
  return nullptr;
}

// Handles one argument that starts with "/". The index is taken by reference because /P uses up
// the following argument as well.
bool DoorSwitch(std::string_view arg, int argc, const char* const* argv, int& i, Options& o,
                std::string& error) {
  if (arg.size() >= 2 && (arg[1] == 'D' || arg[1] == 'd')) {
    int seconds = 0;
    // A bare "/D" leaves an empty text, which Decimal refuses. The same happens to any word that
    // merely starts with /d, such as "/data", so it gets this message and not the one for unknown
    // switches.
    if (!Decimal(arg.substr(2), 0, 32767, seconds)) {
      error = "/D takes the seconds per answer, as in /D15: \"" + std::string(arg) + "\"";
      return false;
    }
    o.doorSwitches.emplace_back(arg);
    return true;
  }
  if (arg == "/P" || arg == "/p") {
    // Refusing an empty path here also makes path.front() below valid.
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      error = "/P needs the path of the top-ten bulletin";
      return false;
    }
    std::string path = argv[++i];
    // Relative to where the server was started, not to the node's directory.
    const bool dosPath = path.size() >= 2 && path[1] == ':';
    // Drive-letter paths and those starting with a slash or backslash pass unchanged. Started in
    // /srv/bbs, "x/../ten.txt" becomes "/srv/bbs/ten.txt"; the ".." is removed from the text
    // without looking at links on disk.
    if (!dosPath && path.front() != '/' && path.front() != '\\') {
      std::error_code ignored;
      path = std::filesystem::absolute(path, ignored).lexically_normal().string();
    }
    // Tested after the path is made absolute, because the start directory can bring in a match:
    // "top.txt" from /home/door becomes "/home/door/top.txt", which holds "/D".
    if (const char* inside = SwitchInside(path)) {
      error = "the /P path \"" + path + "\" holds \"" + inside +
              "\", which the door would read as its switch too; reach the directory through "
              "a drive letter instead (THKESTRV_DRIVE_X=DIR and /P X:\\NAME)";
      return false;
    }
    // Switch and path stay two separate arguments, so a path with spaces needs no quoting.
    o.doorSwitches.emplace_back("/P");
    o.doorSwitches.push_back(path);
    return true;
  }
  error = "unknown switch \"" + std::string(arg) + "\" (the door's /Dn and /P PATH are passed on)";
  return false;
}

}  // namespace

// On failure o may already hold the arguments read so far. --help and --version only set a flag,
// so a bad argument after them still makes the call fail.
bool ParseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    if (arg.starts_with("/")) {
      if (!DoorSwitch(arg, argc, argv, i, o, error)) return false;
      continue;
    }
    if (!arg.starts_with("--")) {
      error = "unexpected argument \"" + std::string(arg) + "\" (try --help)";
      return false;
    }
    // --name VALUE or --name=VALUE
    std::string name(arg.substr(0, arg.find('=')));
    std::string value;
    bool hasValue = false;
    // The name is shorter than the argument only if there was a "=". The first one splits it:
    // "--log=a=b" gives the value "a=b", and "--log=" gives an empty value that still counts as
    // present.
    if (name.size() < arg.size()) {
      value = std::string(arg.substr(name.size() + 1));
      hasValue = true;
    }
    // Moves i past a value given as a separate argument, so it may run only once for each option.
    // That argument is taken whatever it looks like, even with leading dashes.
    auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        error = name + " needs a value (try --help)";
        return false;
      }
      value = argv[++i];
      return true;
    };
    bool known = false;
    // Repeated addresses add up in the order given, whereas a repeated option from the tables
    // overwrites the earlier value.
    if (name == "--listen" || name == "--web") {
      if (!takeValue()) return false;
      (name == "--web" ? o.web : o.listen).push_back(value);
      continue;
    }
    if (name == "--web-origin") {
      if (!takeValue()) return false;
      if (!value.starts_with("http://") && !value.starts_with("https://")) {
        error = "--web-origin takes http://HOST[:PORT] or https://HOST[:PORT]: \"" + value + "\"";
        return false;
      }
      o.webOrigins.push_back(value);
      continue;
    }
    for (const IntOption& option : IntOptions) {
      if (name != option.name) continue;
      known = true;
      if (!takeValue()) return false;
      if (!Decimal(value, option.min, option.max, o.*option.field)) {
        error = name + " takes a whole number from " + std::to_string(option.min) + " to " +
                std::to_string(option.max) + ": \"" + value + "\"";
        return false;
      }
    }
    for (const TextOption& option : TextOptions) {
      if (name != option.name) continue;
      known = true;
      if (!takeValue()) return false;
      // Since an empty value is refused, an empty bbsName below can be read as the option not
      // having been used.
      if (value.empty()) {
        error = name + " needs a value (try --help)";
        return false;
      }
      o.*option.field = value;
    }
    if (!known) {
      error = "unknown option \"" + name + "\" (try --help)";
      return false;
    }
  }
  // Run even when --charset was not given, so the default text in Options must be one of the three
  // words as well.
  if (!CharsetFrom(o.charset, o.nameCharset)) {
    error = "--charset takes cp437, utf8 or auto: \"" + o.charset + "\"";
    return false;
  }
  // Refused here once rather than by every door.
  common::BbsName name;
  // Only the verdict is wanted: the parsed name is dropped and o.bbsName keeps the text as typed.
  // ParseBbsName leaves its reason in error, which the next line wraps with the option and the
  // name.
  if (!o.bbsName.empty() && !common::ParseBbsName(o.bbsName, name, error)) {
    error = "--bbs-name \"" + common::SafeText(o.bbsName) + "\" " + error;
    return false;
  }
  return true;
}

}  // namespace server
