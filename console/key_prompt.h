// After a failure on an interactive console the run waits for one key, so that
// a sysop who started it from a menu sees the message before the screen goes.
#pragma once

#include "console/console.h"

// True when both standard input and `screen`, the descriptor the screen is
// on, are terminals (on Windows, consoles).
bool runsOnConsole(int screen = kStandardOutput);

// Shows the prompt, pauses briefly, discards keys typed before, waits for one
// key press in raw mode and ends the line. The terminal's settings are put
// back afterwards, and also when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the
// wait; the process then ends by that signal. On Windows the console's input
// mode is put back likewise when Ctrl-C or Ctrl-Break ends the wait, which
// then ends the process as it ends any console program.
// Requires: runsOnConsole().
void waitForKey(Console& console);
