/*
 * Checks the rounding and the column form of the progress percentage through percentDone and
 * percentField alone, without a console.
 */
#include "console/progress_display.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ProgressDisplayTest, PercentOfTheAreaList) {
  struct Case {
    std::vector<std::int64_t> records;
    std::vector<std::int64_t> percents;
  };
  // Eight equal records hit the exact halves 12.5, 37.5, 62.5 and 87.5, which go to 12, 38, 62 and
  // 88.
  const Case cases[] = {
      {{411}, {100}},
      {{411, 411, 411, 411, 411, 411, 411, 411}, {12, 25, 38, 50, 62, 75, 88, 100}},
      {{411, 411, 100}, {45, 89, 100}},
  };
  for (const Case& row : cases) {
    std::int64_t size = 0;
    for (std::int64_t length : row.records) size += length;
    std::int64_t done = 0;
    for (std::size_t i = 0; i < row.records.size(); ++i) {
      done += row.records[i];
      EXPECT_EQ(percentDone(done, size), row.percents[i]) << "after record " << i;
    }
  }
  // Far beyond what a 32-bit product holds.
  EXPECT_EQ(percentDone(2147483647 - 411, 2147483647), 100);
  // The whole part is 49 here, and the rest, just under one full size, rounds it up.
  EXPECT_EQ(percentDone(1073741823, 2147483647), 50);
}

TEST(ProgressDisplayTest, PercentField) {
  EXPECT_EQ(percentField(0), "  0%");
  EXPECT_EQ(percentField(5), "  5%");
  EXPECT_EQ(percentField(42), " 42%");
  EXPECT_EQ(percentField(100), "100%");
  EXPECT_EQ(percentField(-5), " -5%");
  EXPECT_EQ(percentField(1000), "%1000%");
  // The sign takes a column: -100 has four characters, so the wide form applies.
  EXPECT_EQ(percentField(-100), "%-100%");
}

}  // namespace
