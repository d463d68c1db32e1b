// The host's clock, as the run log reads it: the local date and the time of
// day to the hundredth of a second, in one reading. One source file per
// system (host_clock_posix.cc, host_clock_win32.cc).
#pragma once

// One reading of the local clock. A log entry takes its date and its time from
// the same reading, so a run that ends at midnight never pairs one day's date
// with the next day's time.
struct ClockReading {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// The local date and time of day now, with hundredths of a second; a leap
// second reads as :59.
ClockReading readLocalClock();
