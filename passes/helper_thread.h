// HelperThread is one more thread for a run, that carries out one job at a
// time while the run's own thread goes on: the passes have each of their
// helpers read and clean a block of a file ahead while the run's thread works
// on the blocks before it. The run's thread hands over a job and later waits
// for it; nothing else is shared, so a job touches only what it was given.
//
// The thread is started with the first job and ends with the HelperThread.
// Jobs on a clean base come every few hundred microseconds, and a sleeping
// thread takes tens of microseconds to wake on a virtual machine, so each
// side first spins for a while before it sleeps. Where the thread cannot be
// started, each job runs on the caller's thread when it is handed over.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// Returns once `word` holds `value` or more, as another thread counts it
// up: spins for a while first, as the helper threads do, then sleeps.
void awaitAtLeast(const std::atomic<std::uint32_t>& word, std::uint32_t value);

class HelperThread {
 public:
  HelperThread() = default;
  // Waits for the job in hand, then ends the thread.
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Whether the process may run on more than one processor at a time: where
  // it may not, the two threads would only take turns.
  static bool worthUsing();

  // Starts `job`, which must not throw. Requires: no job is in hand.
  void start(std::function<void()> job);
  // Waits until the job started last has ended. Requires: a job is in hand.
  void wait();
  // Whether a job was started and not yet waited for.
  bool busy() const { return busy_; }

 private:
  enum State : int { idle, jobReady, jobDone, ending };

  void serve();
  // Waits until the state is `wanted` (or `ending` while the thread waits
  // for work), spinning first.
  State awaitState(State wanted);

  std::atomic<std::uint32_t> state_{std::uint32_t(idle)};
  // Where each side ran when it last handed over or took up a job.
  std::atomic<int> runProcessor_{-1};
  std::atomic<int> helperProcessor_{-1};
  std::function<void()> job_;
  std::thread thread_;
  bool busy_ = false;
};
