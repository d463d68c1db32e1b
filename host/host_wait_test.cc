#include "host/host_wait.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A round trip of helpers, many times over: every helper is woken for each
// round and the last one to finish wakes the waiter. A wake-up that is
// lost leaves the test waiting for ever.
TEST(HostWaitTest, NoWakeUpIsLost) {
  constexpr int kHelpers = 7;
  constexpr std::uint32_t kRounds = 20000;
  std::atomic<std::uint32_t> round{0};
  std::atomic<std::uint32_t> busy{0};
  std::atomic<std::uint32_t> done{0};
  std::vector<std::thread> helpers;
  for (int i = 0; i < kHelpers; ++i) {
    helpers.emplace_back([&] {
      std::uint32_t seen = 0;
      while (true) {
        host_wait::whileEqual(round, seen);
        std::uint32_t now = round.load(std::memory_order_acquire);
        EXPECT_NE(now, seen);
        seen = now;
        if (seen > kRounds) return;
        done.fetch_add(1, std::memory_order_relaxed);
        if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) host_wait::wakeOne(busy);
      }
    });
  }
  for (std::uint32_t r = 1; r <= kRounds; ++r) {
    busy.store(kHelpers, std::memory_order_relaxed);
    round.store(r, std::memory_order_release);
    host_wait::wakeAll(round);
    for (std::uint32_t left = busy.load(std::memory_order_acquire); left != 0;
         left = busy.load(std::memory_order_acquire)) {
      host_wait::whileEqual(busy, left);
    }
  }
  round.store(kRounds + 1, std::memory_order_release);
  host_wait::wakeAll(round);
  for (std::thread& helper : helpers) helper.join();
  EXPECT_EQ(done.load(), kRounds * kHelpers);
}

}  // namespace
