// The program's identity texts, shown in the banner; the name and version
// also go into the run log.
#pragma once

#include <string_view>

namespace identity {
inline constexpr std::string_view kProgramName = "QUORL";
// Ten bytes; 0xE1 is the CP437 beta (shown as ß), written as that one byte.
inline constexpr std::string_view kProgramVersion = "0.9-(\xE1)eta";
inline constexpr std::string_view kProgramTitle = "Brennick";
inline constexpr std::string_view kProgramAuthor = "Orvane";
inline constexpr std::string_view kReleaseDate = " 13 Jul 1995 ";
inline constexpr std::string_view kReleaseNote = "File base case tool";
}  // namespace identity
