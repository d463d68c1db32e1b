#include "passes/helper_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Jobs one after another, some longer than either side spins before it
// sleeps and some handed over after such a pause: each runs on the helper
// thread, once, and what it did is there when wait() returns.
TEST(HelperThreadTest, EveryJobRunsOnceOnTheHelperThreadAndIsSeenAfterTheWait) {
  struct Case {
    const char* name;
    std::chrono::milliseconds jobTakes;
    std::chrono::milliseconds pauseBefore;
    int rounds;
  };
  const Case cases[] = {{"quick jobs", 0ms, 0ms, 200},
                        {"jobs that outlast the spinning", 20ms, 0ms, 3},
                        {"pauses that outlast the spinning", 0ms, 20ms, 3}};
  HelperThread helper;
  int done = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (int round = 0; round < row.rounds; ++round) {
      std::this_thread::sleep_for(row.pauseBefore);
      std::thread::id ranOn;
      int seen = -1;
      helper.start([&, row] {
        std::this_thread::sleep_for(row.jobTakes);
        ranOn = std::this_thread::get_id();
        seen = done;
        ++done;
      });
      EXPECT_TRUE(helper.busy());
      helper.wait();
      EXPECT_FALSE(helper.busy());
      ASSERT_NE(ranOn, std::this_thread::get_id());
      ASSERT_EQ(seen + 1, done);
    }
  }
}

TEST(HelperThreadTest, GoingWaitsForTheJobInHand) {
  bool finished = false;
  {
    HelperThread helper;
    helper.start([&] {
      std::this_thread::sleep_for(30ms);
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
