// The stop signals of a POSIX host: SIGINT (Ctrl-C at the terminal) and
// SIGTERM (kill, a shutdown, a service manager), caught with sigaction.
#include <signal.h>

#include "host/host_stop.h"

namespace {

std::atomic<int> stopSignal{0};
// A signal handler may touch nothing else, and only where it is lock-free.
static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int signalNumber) {
  int none = 0;
  if (stopSignal.compare_exchange_strong(none, signalNumber)) return;
  // The run is stopping already: this one ends it now. The signal is held
  // back while its handler runs and comes again as it returns.
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

namespace host_stop {

void catchStops() {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    struct sigaction previous {};
    if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The calls under way when the signal comes go on as if it had not:
    // the run notices the stop where it polls for it.
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
  }
}

const std::atomic<int>& flag() { return stopSignal; }

}  // namespace host_stop
