// Standard input, output and error as the run relies on them.
#pragma once

// Opens the null device on each of standard input, output and error that the
// process was started without (`quorl >&-`), before anything else is opened:
// otherwise the first data file opened would take the console's descriptor,
// and every line of the screen would be written into it.
void openMissingStandardStreams();
