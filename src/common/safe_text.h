#pragma once
// Outside text quoted in a message for a terminal (an environment value, a
// line of a file): valid UTF-8 as it is, control characters and broken bytes
// as \xNN, so what a setting or a damaged file holds cannot move the cursor,
// change colours or end the line; cut after `most` characters, with "...".

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

std::string SafeText(std::string_view text, std::size_t most = 40);

}  // namespace common
