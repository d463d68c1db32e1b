// The local clock of a Windows host: GetLocalTime, which gives milliseconds.
#include <windows.h>

#include <algorithm>

#include "host/host_clock.h"

ClockReading readLocalClock() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  ClockReading reading;
  reading.year = now.wYear;
  reading.month = now.wMonth;
  reading.day = now.wDay;
  reading.hour = now.wHour;
  reading.minute = now.wMinute;
  reading.second = std::min(int(now.wSecond), 59);
  reading.hundredths = now.wMilliseconds / 10;
  return reading;
}
