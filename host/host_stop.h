// The stop that a sysop asks of a run from outside it: Ctrl-C or SIGTERM on a
// POSIX host, Ctrl-C or Ctrl-Break on a Windows console. Once `catchStops`
// is called, the first of them only raises a flag, which the run polls where
// stopping leaves every file whole (passes/stop_request.h); a second one while
// the run stops ends the process at once, as the signal ends a program that
// does not catch it. The flag is a lock-free atomic, the one thing the
// handler touches. One source file per system (host_stop_posix.cc,
// host_stop_win32.cc).
#pragma once

#include <atomic>

namespace host_stop {

// Catches the stop signals from now on, for the rest of the process. One that
// the process was started with ignored (a job that a shell without job
// control started in the background) stays ignored.
void catchStops();

// The number of the signal that asked for the stop (SIGINT or SIGTERM of
// <csignal>; SIGINT for Ctrl-C and Ctrl-Break), 0 while none has.
const std::atomic<int>& flag();

}  // namespace host_stop
