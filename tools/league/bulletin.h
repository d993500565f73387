#pragma once
// The league bulletin, in the look of the door's top-ten bulletins: a plain
// copy (PATH.BBS) and a colour one (PATH.CLR), twelve lines of code page 437
// ended by CR LF: the title, a heading and ten entries, each entry as the top
// ten writes one (percentage, the name in capitals led by full stops, the
// date as MM-DD-YY) with the player's BBS after it. In the colour copy each
// line has a colour of its own, drawn from the seven ANSI foregrounds.
// Each file is replaced whole, so a BBS showing it never sees it torn.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "league/standings.h"

namespace league {

constexpr std::string_view BulletinTitle = ">>>>>>>>>>>> KESTRANE'S TRIVIA LEAGUE <<<<<<<<<<<";
constexpr std::string_view DefaultEntry = "  0% .................YOUR NAME COULD BE HERE";
constexpr int BulletinEntries = 10;

// "- League Top Ten -", or with the month (YYYY-MM-01) named, set in under the title.
std::string BulletinHeading(const std::string& monthStart);
// One entry line (code page 437).
std::string EntryLine(const Standing& standing);
// The whole file; colour draws each line's colour number (31 to 37), or is
// empty for the plain copy.
std::string BulletinText(const std::vector<Standing>& top, const std::string& heading,
                         const std::function<int()>& colour);

// Replaces path whole (host/whole_file.h: a new file beside it, committed
// to the disk and renamed over the old one, whose mode it keeps). Throws
// Failure naming path.
void ReplaceFile(const std::string& path, std::string_view content);

// Both bulletins, PATH.BBS and PATH.CLR, of the first ten standings.
void WriteBulletins(const std::string& path, const std::vector<Standing>& standings,
                    const std::string& monthStart);

}  // namespace league
