// QUORL.KEP: the words that a sysop wants kept as written ("BBS", "EGA/VGA",
// "COMMAND.COM"), one a line, in the BBS's main directory beside config.tg.
// It is found by the same name rules as every other file, read once before
// any area file is opened, and never written. Without it every text is
// recased by the one rule alone.
#pragma once

#include <string_view>

#include "filebase/file_session.h"
#include "text/keep_list.h"

inline constexpr std::string_view kKeepListName = "QUORL.KEP";

// The keep list of the base in the current directory; an empty one when there
// is no QUORL.KEP. A file that cannot be read fails as any data file does; one
// that is not a usable list fails "Bad keep list", its place naming the line,
// and what is wrong with it under it. Its entries are compared ignoring the
// case of the letters of `letters`.
KeepList readKeepList(FileSession& session, Letters letters = Letters::ascii);
