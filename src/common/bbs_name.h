#pragma once
// The board's name in the door's texts (the farewell, the answer prompt, the
// banner, the title of every question screen and of the top ten). The host
// gives it as UTF-8 on the command line or in a setting; the door sends it
// as code page 437 bytes, like all its texts.

#include <string>
#include <string_view>

#include "common/counted_string.h"

namespace common {

// The name every text carries unless the host gives another.
inline constexpr std::string_view DefaultBbsName = "TARNHOLT";
// The longest name that keeps every line the door sends within 79 columns
// (the title line is the widest: 41 characters beside the name).
inline constexpr std::size_t MostBbsNameCharacters = 30;
using BbsName = CountedString<MostBbsNameCharacters>;

// The name from UTF-8 text, spaces around it taken off, in code page 437:
// false with why (a phrase: "is longer than ...") when it is empty, too
// long, not UTF-8, or holds a control character or one code page 437 lacks.
bool ParseBbsName(std::string_view text, BbsName& name, std::string& why);

}  // namespace common
