// Standard input, output and error as the run relies on them.
#pragma once

#include <string>

#include "text/bytes.h"

// Opens the null device on each of standard input, output and error that the
// process was started without (`quorl >&-`), before anything else is opened:
// otherwise the first data file opened would take the console's descriptor,
// and every line of the screen would be written into it.
void openMissingStandardStreams();

// `text` as writeErrorLine sends it: printable ASCII as itself, a backslash
// as "\\", and every other byte as "\x" and two upper-case hex digits. A word
// typed on the command line may hold control bytes or bytes of any character
// set; in this form none of them can drive a terminal, the text is the same
// in every locale, and each byte can be read back.
std::string escapedForErrors(Bytes text);

// Writes `line` in that form, and a line end, to standard error at once. The
// line is a message for the shell, not a row of the 80-column screen, so it
// is never wrapped.
void writeErrorLine(Bytes line);
