// Standard input, output and error as the run relies on them, made ready by
// the host's own start-up before anything else is opened.
#pragma once

// Opens the null device on each of standard input, output and error that the
// process was started without (`quorl >&-`): otherwise, on a POSIX host, the
// first data file opened would take the console's descriptor, and every line
// of the screen would be written into it. Output into a pipe whose reader has
// gone must not end a run half-way through an area either: on a POSIX host
// SIGPIPE is ignored, so the console simply stops writing, as it does on
// Windows, where a broken pipe is only a failed write.
void prepareStandardStreams();
