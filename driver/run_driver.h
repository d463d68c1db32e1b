// The spine of one run: the banner, the start-up checks of config.tg and the
// area list, the walk over every area with its two passes, the summary and
// the run log. The driver owns the run-wide state (the FileSession with the
// open files, listings and block buffer; the paths, the totals, the one
// CaseCleaner, the progress display and the run log), creates it afresh for
// every run, and catches the one RunFailure that can end a run early.
#pragma once

#include <span>

#include "console/console.h"
#include "driver/exit_status.h"
#include "text/bytes.h"

// Whether a sysop sits at the run: after a failure, a run on the console
// waits for a key so that the message is seen before the screen goes.
enum class Interactivity { console, unattended };

// Runs QUORL in the current directory. `arguments` are the words after the
// program's name; they matter only to the run log.
ExitStatus runQuorl(std::span<const ByteString> arguments, Console& console, Interactivity interactivity);

// The banner's four lines.
void showBanner(Console& console);
