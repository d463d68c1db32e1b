/*
 * Checks countText on both sides of the switch to exponent form, at rounding carries and at the
 * largest 64-bit count.
 */
#include "text/count_text.h"

#include <gtest/gtest.h>

namespace {

TEST(CountTextTest, ExactBelowTenMillionSevenDigitsAbove) {
  struct Case {
    std::uint64_t count;
    const char* text;
  };
  const Case cases[] = {
      {0, " 0 "},
      {1234, " 1234 "},
      {9999999, " 9999999 "},
      {10000000, " 1E+07 "},
      {12345678, " 1.234568E+07 "},
      {16777216, " 1.677722E+07 "},
      {99999995, " 1E+08 "},
      {99999994, " 9.999999E+07 "},
      {10000050, " 1.000005E+07 "},
      {18446744073709551615ull, " 1.844674E+19 "},
  };
  for (const Case& row : cases) {
    // Names the failing count, as all rows share one expectation.
    SCOPED_TRACE(row.count);
    EXPECT_EQ(countText(row.count), row.text);
  }
}

}  // namespace
