// Where the passes stop when the sysop asks them to (host/host_stop.h). They
// poll the request only where stopping leaves every file whole: in the
// ordered part of a rewrite, once the writes of a block are made and before
// the next block is read, and between files; there they end by throwing
// RunStopped, which the run driver catches.
#pragma once

#include <atomic>

#include "host/host_stop.h"

// What the passes throw where they stop: every write before it made in full,
// none after it begun; the locks and the files go as the passes unwind.
struct RunStopped {};

// The stop request the passes poll: the host's flag, or a test's own.
struct StopRequest {
  const std::atomic<int>* flag = &host_stop::flag();

  bool requested() const { return signal() != 0; }
  // The signal that asked for the stop, 0 while none has.
  int signal() const { return flag->load(std::memory_order_relaxed); }
};
