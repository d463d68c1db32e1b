// A request to stop the run, from Ctrl-C or SIGTERM: the host sets a flag
// (0 while none came, else the signal's number), and the passes look at it
// between blocks, after the write in hand and before the next read, and
// between files. A pass that finds it set ends by throwing RunStopped, with
// every lock it held let go and no write cut in two.
#pragma once

#include <atomic>

struct StopRequest {
  const std::atomic<int>* flag = nullptr;

  bool requested() const { return flag != nullptr && flag->load(std::memory_order_relaxed) != 0; }
  int signal() const { return flag == nullptr ? 0 : flag->load(std::memory_order_relaxed); }
};

// What a pass throws when it stops at a StopRequest.
struct RunStopped {};
