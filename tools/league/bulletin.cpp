/*
 * Lays out the league standings as text and puts them on disk as a plain and a coloured bulletin.
 * WriteBulletins makes the heading once, BulletinText builds each copy line by line, and
 * ReplaceFile swaps it in or throws a Failure. The plain copy is in place before the colour one is
 * begun, so a failure at the second leaves the first already new.
 */
#include "league/bulletin.h"

#include <cstring>
#include <random>

#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/printable.h"
#include "host/whole_file.h"
#include "league/database.h"

namespace league {

namespace {

constexpr const char* MonthNames[] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};

// A name from the league as code page 437 text in the top ten's capitals:
// what code page 437 lacks, and control characters, as ?.
std::string ShownName(std::string_view utf8, std::size_t most) {
  std::string out;
  std::size_t at = 0;
  // Each decoded character gives one byte, so most counts columns on the screen and not bytes of
  // UTF-8.
  while (at < utf8.size() && out.size() < most) {
    char32_t ch = 0;
    const std::size_t used = common::DecodeUtf8(utf8.data() + at, utf8.size() - at, ch);
    uint8_t byte = '?';
    if (used == 0 || !common::UnicodeToCp437(ch, byte)) byte = '?';
    // A byte that does not decode is stepped over alone, so the loop always moves on.
    at += used == 0 ? 1 : used;
    out.push_back(common::UpperCase(common::Printable(static_cast<char>(byte))));
  }
  return out;
}

}  // namespace

std::string BulletinHeading(const std::string& monthStart) {
  std::string words = "- League Top Ten -";
  if (monthStart.size() == 10) {
    // "2031-03-01" gives 0 * 10 + 3 = 3, March at index 2. Outside 1 to 12 the heading stays
    // without a month.
    const int month = (monthStart[5] - '0') * 10 + (monthStart[6] - '0');
    if (month >= 1 && month <= 12)
      words = "- League Top Ten, " + std::string(MonthNames[month - 1]) + " " +
              monthStart.substr(0, 4) + " -";
  }
  // Set in as the top ten's heading is under its title.
  const std::size_t indent =
      words.size() + 4 < BulletinTitle.size() ? (BulletinTitle.size() - words.size()) / 2 - 2 : 0;
  // The test on size keeps the unsigned indent from wrapping: a gap of at least 5 halves to 2, and
  // 2 less is 0.
  return std::string(indent, ' ') + words;
}

std::string EntryLine(const Standing& s) {
  std::string line = std::to_string(s.percent);
  if (line.size() < 3) line.insert(0, 3 - line.size(), ' ');
  line += "% ";
  const std::string name = ShownName(s.player, 25);
  // ShownName stops at 25, so at least 5 full stops lead the name and 30 - size cannot wrap. A
  // name of 4 gets 26.
  line += std::string(30 - name.size(), '.') + name + ".." + s.date;
  return line + "  " + ShownName(s.bbs, 24);
}

std::string BulletinText(const std::vector<Standing>& top, const std::string& heading,
                         const std::function<int()>& colour) {
  std::string out;
  // colour is called once for each line; an empty function tests false and leaves the escape
  // sequences out.
  auto put = [&](std::string_view line) {
    if (colour) out += "\x1b[" + std::to_string(colour()) + ";40;1m";
    out += line;
    if (colour) out += "\x1b[0;40m";
    out += "\r\n";
  };
  put(BulletinTitle);
  put(heading);
  // Always ten entries: three standings are followed by seven default lines, and an eleventh is
  // not shown.
  for (int i = 0; i < BulletinEntries; ++i)
    put(i < static_cast<int>(top.size()) ? EntryLine(top[static_cast<std::size_t>(i)])
                                         : std::string(DefaultEntry));
  return out;
}

void ReplaceFile(const std::string& path, std::string_view content) {
  const std::size_t slash = path.rfind('/');
  // "/bbs/TOP.BBS" gives ".TOP.BBS.XXXXXX"; the directory is left out of the name.
  const std::string temporary =
      "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
  host::FileFailure failure;
  if (host::WriteWholeFile(path.c_str(), temporary.c_str(), content, true, 0644, failure)) return;
  const std::string why = failure.error != 0          ? std::strerror(failure.error)
                          : failure.reason != nullptr ? failure.reason
                                                      : "refused";
  // This step comes after the rename, so the message must not claim that the old file is still
  // there.
  if (failure.step == host::FileFailure::Step::SyncDirectory)
    throw Failure{ExitFailed, "bulletin " + path +
                                  " is in place, but its directory did not reach the disk: " + why};
  throw Failure{ExitFailed, "bulletin " + path + " was not replaced: cannot " +
                                host::StepName(failure.step) + " the new copy: " + why};
}

void WriteBulletins(const std::string& path, const std::vector<Standing>& standings,
                    const std::string& monthStart) {
  const std::string heading = BulletinHeading(monthStart);
  ReplaceFile(path + ".BBS", BulletinText(standings, heading, {}));
  std::random_device seed;
  std::mt19937 random(seed());
  // Both ends are included, so seven colours can be drawn.
  std::uniform_int_distribution<int> colours(31, 37);
  ReplaceFile(path + ".CLR", BulletinText(standings, heading, [&] { return colours(random); }));
}

}  // namespace league
