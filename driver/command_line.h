// The few command lines that ask QUORL for something other than a run: its
// usage text and its version. Only a command line that is exactly one of these
// words counts; any other text, "--list" included (it holds "-L"), is a run,
// in which the words matter only to the run log. Neither text touches a file.
#pragma once

#include <span>

#include "console/console.h"
#include "text/bytes.h"

enum class CommandRequest { run, help, version };

// What the words after the program's name ask for.
CommandRequest commandRequestOf(std::span<const ByteString> arguments);

// The usage text: what QUORL does, where to start it, its switch, the drive
// variables and the exit statuses.
void showHelp(Console& console);

// The name and the version, as the banner shows them.
void showVersion(Console& console);
