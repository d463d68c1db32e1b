#include "passes/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Jobs posted a few at a time and finished in turn, some longer than a
// waiting thread spins before it sleeps and some posted after such a pause:
// each runs once, what it did is seen once finish() returns, and with
// workers they share the jobs; without, every job runs on the thread that
// finishes it.
TEST(WorkerPoolTest, EveryJobRunsOnceAndIsSeenAfterItsFinish) {
  struct Case {
    const char* name;
    std::chrono::milliseconds jobTakes;
    std::chrono::milliseconds pauseBefore;
    int rounds;
  };
  const Case cases[] = {{"quick jobs", 0ms, 0ms, 300},
                        {"jobs that outlast the spinning", 20ms, 0ms, 3},
                        {"pauses that outlast the spinning", 0ms, 20ms, 3}};
  for (unsigned threads : {1u, 2u, 4u}) {
    WorkerPool pool(threads);
    ASSERT_EQ(pool.threads(), threads);
    std::set<std::thread::id> ranOn;
    for (const Case& row : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << row.name);
      constexpr int kInFlight = 3;
      std::vector<int> runs(kInFlight);
      std::vector<std::thread::id> where(kInFlight);
      std::vector<std::unique_ptr<WorkerPool::Job>> jobs;
      for (int index = 0; index < kInFlight; ++index) {
        jobs.push_back(std::make_unique<WorkerPool::Job>([&, index, row] {
          std::this_thread::sleep_for(row.jobTakes);
          where[std::size_t(index)] = std::this_thread::get_id();
          ++runs[std::size_t(index)];
        }));
      }
      for (int round = 0; round < row.rounds; ++round) {
        std::this_thread::sleep_for(row.pauseBefore);
        for (std::size_t index = 0; index < jobs.size(); ++index) pool.post(*jobs[index], unsigned(index));
        for (int index = 0; index < kInFlight; ++index) {
          EXPECT_TRUE(jobs[std::size_t(index)]->inHand());
          pool.finish(*jobs[std::size_t(index)]);
          EXPECT_FALSE(jobs[std::size_t(index)]->inHand());
          ASSERT_EQ(runs[std::size_t(index)], round + 1);
          ranOn.insert(where[std::size_t(index)]);
        }
      }
    }
    if (threads == 1) {
      EXPECT_EQ(ranOn, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
      EXPECT_GT(ranOn.size(), 1u) << "the workers took no job";
    }
  }
}

// A job that waits behind a busy worker's job runs on the thread that
// finishes it.
TEST(WorkerPoolTest, AJobNoWorkerTookRunsOnTheThreadThatFinishesIt) {
  WorkerPool pool(2);
  std::atomic<bool> release{false};
  WorkerPool::Job busy([&] {
    while (!release.load()) std::this_thread::sleep_for(1ms);
  });
  std::thread::id ranOn;
  WorkerPool::Job waiting([&] { ranOn = std::this_thread::get_id(); });
  pool.post(busy, 0);
  std::this_thread::sleep_for(20ms);  // the worker takes the first job
  pool.post(waiting, 0);
  pool.finish(waiting);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  release = true;
  pool.finish(busy);
}

}  // namespace
