#include "pc/lines/charset_finder.h"

#include <algorithm>

namespace pc {

namespace {

constexpr uint8_t Esc = 27;

// Back to the line's first column, "é" in UTF-8, and the cursor's position
// asked for: a UTF-8 terminal answers column 2, a code page 437 one 3.
constexpr std::string_view Probe = "\r\xC3\xA9\x1B[6n";
constexpr uint32_t Utf8Column = 2;
// Over whatever the probe left, even on a terminal that showed the request
// itself ("├⌐^[[6n"), and back.
constexpr std::string_view Erase = "\r        \r";
static_assert(Probe.size() <= CharsetFinder::MaxOut && Erase.size() <= CharsetFinder::MaxOut);

using Verdict = CharsetFinder::Verdict;

// A name, or the start of names with the trailing "*". Names that may be
// either (vt100, vt220, linux, rxvt, putty, dumb) are left to the probe.
struct NamedTerminal {
  std::string_view name;
  Verdict verdict;
};

constexpr NamedTerminal Terminals[] = {
    // BBS clients and the PC's ANSI (ANSI.SYS, a DOS or Windows console).
    {"ansi*", Verdict::Cp437},
    {"pcansi*", Verdict::Cp437},
    {"pc-ansi*", Verdict::Cp437},
    {"ibmpc*", Verdict::Cp437},
    {"ibm-pc*", Verdict::Cp437},
    {"syncterm*", Verdict::Cp437},
    {"cterm*", Verdict::Cp437},
    {"netrunner*", Verdict::Cp437},
    {"avatar*", Verdict::Cp437},
    {"scoansi*", Verdict::Cp437},
    // Terminal emulators of today, and the multiplexers inside them.
    {"xterm*", Verdict::Utf8},
    {"screen*", Verdict::Utf8},
    {"tmux*", Verdict::Utf8},
    {"rxvt-unicode*", Verdict::Utf8},
    {"alacritty*", Verdict::Utf8},
    {"kitty*", Verdict::Utf8},
    {"foot*", Verdict::Utf8},
    {"wezterm*", Verdict::Utf8},
    {"konsole*", Verdict::Utf8},
    {"gnome*", Verdict::Utf8},
    {"vte*", Verdict::Utf8},
    {"iterm*", Verdict::Utf8},
    {"mintty*", Verdict::Utf8},
    {"contour*", Verdict::Utf8},
    {"st-*", Verdict::Utf8},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Matches(std::string_view pattern, std::string_view name) {
  const bool prefix = !pattern.empty() && pattern.back() == '*';
  if (prefix) pattern.remove_suffix(1);
  if (prefix ? name.size() < pattern.size() : name.size() != pattern.size()) return false;
  return std::equal(pattern.begin(), pattern.end(), name.begin(),
                    [](char p, char c) { return p == Lower(c); });
}

std::size_t Put(std::string_view bytes, uint8_t* out) {
  std::copy(bytes.begin(), bytes.end(), out);
  return bytes.size();
}

}  // namespace

Verdict CharsetFinder::ByName(std::string_view name) {
  for (const NamedTerminal& t : Terminals) {
    if (Matches(t.name, name)) return t.verdict;
  }
  return Verdict::Pending;
}

void CharsetFinder::Begin(uint64_t now) {
  *this = CharsetFinder{};
  begun_ = true;
  start_ = now;
  verdict_ = Verdict::Pending;
}

std::size_t CharsetFinder::Look(uint64_t now, const ClientSays& says, uint8_t* out) {
  if (verdict_ != Verdict::Pending) return 0;
  if (says.charset == wire::Utf8Answer::Yes) return Settle(Verdict::Utf8, out);
  if (column_ != 0) return Settle(column_ == Utf8Column ? Verdict::Utf8 : Verdict::Cp437, out);
  if (says.type == wire::TypeAnswer::Named) {
    const Verdict named = ByName(says.name);
    if (named != Verdict::Pending) return Settle(named, out);
  }
  if (now >= start_ + LimitMicros) return Settle(Verdict::Cp437, out);
  if (probed_) return 0;
  const bool telnetWaits =
      says.charset == wire::Utf8Answer::Pending || says.type == wire::TypeAnswer::Pending;
  if (telnetWaits && now < start_ + TelnetMicros) return 0;
  probed_ = true;
  return Put(Probe, out);
}

std::size_t CharsetFinder::Abandon(uint8_t* out) {
  return verdict_ == Verdict::Pending ? Settle(Verdict::Cp437, out) : 0;
}

std::size_t CharsetFinder::Settle(Verdict verdict, uint8_t* out) {
  verdict_ = verdict;
  return probed_ ? Put(Erase, out) : 0;
}

uint64_t CharsetFinder::NextLook() const {
  if (verdict_ != Verdict::Pending) return 0;
  return start_ + (probed_ ? LimitMicros : TelnetMicros);
}

// One step of ESC [ [?] row ; column R; false when the byte cannot continue it.
bool CharsetFinder::Match(uint8_t byte) {
  const bool digit = byte >= '0' && byte <= '9';
  auto addDigit = [&] {
    if (digits_ == 4) return false;
    number_ = number_ * 10 + static_cast<uint32_t>(byte - '0');
    ++digits_;
    return true;
  };
  switch (report_) {
    case Report::None:
      if (byte != Esc) return false;
      report_ = Report::Esc;
      return true;
    case Report::Esc:
      if (byte != '[') return false;
      report_ = Report::Csi;
      return true;
    case Report::Csi:
      if (byte == '?' && held_[heldCount_ - 1] == '[') return true;
      if (!digit) return false;
      report_ = Report::Row;
      number_ = 0;
      digits_ = 0;
      return addDigit();
    case Report::Row:
      if (digit) return addDigit();
      if (byte != ';' || digits_ == 0) return false;
      report_ = Report::Column;
      number_ = 0;
      digits_ = 0;
      return true;
    case Report::Column:
      if (digit) return addDigit();
      if (byte != 'R' || number_ == 0) return false;
      column_ = number_;
      report_ = Report::None;
      heldCount_ = 0;  // the report is the line's, not the door's
      return true;
  }
  return false;
}

std::size_t CharsetFinder::Take(const uint8_t* in, std::size_t count, uint8_t* out) {
  std::size_t n = 0;
  auto release = [&] {
    std::copy_n(held_.begin(), heldCount_, out + n);
    n += heldCount_;
    heldCount_ = 0;
    report_ = Report::None;
  };
  const bool awaited = verdict_ == Verdict::Pending && probed_ && column_ == 0;
  if (!awaited) release();
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t byte = in[i];
    if (verdict_ != Verdict::Pending || !probed_ || column_ != 0) {
      out[n++] = byte;
      continue;
    }
    // Four digits at most on each side: a report is never longer than held_.
    if (Match(byte)) {
      if (report_ != Report::None) held_[heldCount_++] = byte;
      continue;
    }
    // Not a report after all: what was kept is the caller's, and this byte
    // may start the next one.
    release();
    if (Match(byte)) {
      held_[heldCount_++] = byte;
    } else {
      out[n++] = byte;
    }
  }
  return n;
}

}  // namespace pc
