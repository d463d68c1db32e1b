#include "passes/second_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Jobs one after another, some longer than either side spins before it
// sleeps and some handed over after such a pause: each runs on the second
// thread, once, and what it did is there when wait() returns.
TEST(SecondThreadTest, EveryJobRunsOnceOnTheSecondThreadAndIsSeenAfterTheWait) {
  struct Case {
    const char* name;
    std::chrono::milliseconds jobTakes;
    std::chrono::milliseconds pauseBefore;
    int rounds;
  };
  const Case cases[] = {{"quick jobs", 0ms, 0ms, 200},
                        {"jobs that outlast the spinning", 20ms, 0ms, 3},
                        {"pauses that outlast the spinning", 0ms, 20ms, 3}};
  SecondThread second;
  int done = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (int round = 0; round < row.rounds; ++round) {
      std::this_thread::sleep_for(row.pauseBefore);
      std::thread::id ranOn;
      int seen = -1;
      second.start([&, row] {
        std::this_thread::sleep_for(row.jobTakes);
        ranOn = std::this_thread::get_id();
        seen = done;
        ++done;
      });
      EXPECT_TRUE(second.busy());
      second.wait();
      EXPECT_FALSE(second.busy());
      ASSERT_NE(ranOn, std::this_thread::get_id());
      ASSERT_EQ(seen + 1, done);
    }
  }
}

TEST(SecondThreadTest, GoingWaitsForTheJobInHand) {
  bool finished = false;
  {
    SecondThread second;
    second.start([&] {
      std::this_thread::sleep_for(30ms);
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
