/*
 * Turns the console setting into a kind, then builds a front end for that kind. Unless headless
 * was asked for, the terminal is tried first; the reason it cannot be used is gathered in one
 * string, which ends up in the error for an explicit terminal or in the notice for auto.
 */
#include "pc/screen/front_end.h"

#include "common/safe_text.h"
#include "host/system_calls.h"
#include "pc/screen/headless_front_end.h"
#include "pc/screen/terminal_front_end.h"

namespace pc {

namespace {

constexpr int StandardError = 2;

// Only a is folded to lower case, and only A to Z, so b must be passed in lower case: "AUTO"
// matches "auto".
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

bool ParseConsoleKind(std::string_view text, ConsoleKind& kind, std::string& error) {
  if (text.empty() || SameWord(text, "auto")) {
    kind = ConsoleKind::Auto;
  } else if (SameWord(text, "terminal")) {
    kind = ConsoleKind::Terminal;
  } else if (SameWord(text, "headless")) {
    kind = ConsoleKind::Headless;
  } else {
    error = "THKESTRV_CONSOLE=" + common::SafeText(text) +
            ": not a console kind (auto, terminal or headless)";
    return false;
  }
  return true;
}

std::unique_ptr<FrontEnd> MakeFrontEnd(ConsoleKind kind, const FrontEndOptions& options,
                                       std::string& error, std::string& notice) {
  if (kind != ConsoleKind::Headless) {
    std::string why;
    if (options.stdioIsCallerLine) {
      why = "standard input and output carry the caller's line";
    } else if (TerminalFrontEnd::Usable(0, 1, why)) {
      auto terminal = std::make_unique<TerminalFrontEnd>(0, 1, options.loop);
      // A terminal that does not start is destroyed here, and the case goes on like an unusable
      // one.
      if (terminal->Start(why)) return terminal;
    }
    if (kind == ConsoleKind::Terminal) {
      error = "THKESTRV_CONSOLE=terminal: " + why;
      return nullptr;
    }
    // A sysop at a terminal expects to see the screen there: say why not.
    if (!options.stdioIsCallerLine && host::sys::IsTerminal(0) && host::sys::IsTerminal(1))
      notice = "the console is headless: " + why + " (THKESTRV_CONSOLE=auto)";
  }
  // With descriptor -1 the headless front end logs nothing and sets up neither loop nor outlet.
  return std::make_unique<HeadlessFrontEnd>(options.stderrIsCallerLine ? -1 : StandardError,
                                            options.loop);
}

}  // namespace pc
