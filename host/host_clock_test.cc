#include "host/host_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

int secondOfDay(int hour, int minute, int second) { return hour * 3600 + minute * 60 + second; }

// The host's reading agrees with the C library's local time, taken around
// it, to the second: the same time zone, fields counted from 1 where the log
// counts them so, and hundredths below 100.
TEST(HostClockTest, ReadingIsTheLocalTimeNow) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    using std::chrono::system_clock;
    std::time_t before = system_clock::to_time_t(system_clock::now());
    ClockReading reading = readLocalClock();
    std::time_t after = system_clock::to_time_t(system_clock::now());
    if (before != after) continue;  // a second turned meanwhile: read again
    std::tm local = *std::localtime(&before);
    EXPECT_EQ(reading.year, local.tm_year + 1900);
    EXPECT_EQ(reading.month, local.tm_mon + 1);
    EXPECT_EQ(reading.day, local.tm_mday);
    EXPECT_EQ(secondOfDay(reading.hour, reading.minute, reading.second),
              secondOfDay(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59)));
    EXPECT_GE(reading.hundredths, 0);
    EXPECT_LT(reading.hundredths, 100);
    return;
  }
  ADD_FAILURE() << "the second turned during every reading";
}

}  // namespace
