// A readable view of the file base in the current directory, for people
// rather than programs: each area of fareas.dat with the descriptions of its
// .FB file and the texts of its .FBE file. Names are found the way QUORL finds
// them (DOS paths, drive variables, any case on disk), but nothing is created,
// changed or deleted.
#pragma once

#include <string>

// The view, one line per record; printable ASCII is shown as it is, any other
// byte as \xNN. Throws RunFailure when a name cannot be resolved, and
// std::runtime_error when config.tg or fareas.dat is missing.
std::string dumpFileBase();
