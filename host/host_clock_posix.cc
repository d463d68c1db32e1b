// The local clock of a POSIX host: gettimeofday(2) and the time zone of the
// C library.
#include <sys/time.h>
#include <time.h>

#include <algorithm>

#include "host/host_clock.h"

ClockReading readLocalClock() {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  struct tm local;
  ::localtime_r(&now.tv_sec, &local);
  ClockReading reading;
  reading.year = local.tm_year + 1900;
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  reading.second = std::min(local.tm_sec, 59);  // a leap second is shown as :59
  reading.hundredths = int(now.tv_usec / 10000);
  return reading;
}
