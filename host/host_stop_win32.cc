// The stop events of a Windows console: Ctrl-C and Ctrl-Break, both taken as
// SIGINT, through a console control handler, which Windows calls on a thread
// of its own. The other events (the console closed, a logoff, a shutdown)
// are left to Windows, which ends the process whatever a handler does.
#include <windows.h>

#include <csignal>

#include "host/host_stop.h"

namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int none = 0;
  // The run is stopping already: this one ends it now, with the status a
  // POSIX shell gives a program that SIGINT ended.
  if (!stopSignal.compare_exchange_strong(none, SIGINT)) ::TerminateProcess(::GetCurrentProcess(), 128 + SIGINT);
  return TRUE;
}

}  // namespace

namespace host_stop {

// A process started with Ctrl-C ignored (in a new process group) is told of
// Ctrl-Break alone.
void catchStops() { ::SetConsoleCtrlHandler(onConsoleControl, TRUE); }

const std::atomic<int>& flag() { return stopSignal; }

}  // namespace host_stop
