// ProgressDisplay shows the run on the console: the line that names the area
// list, then one progress line rewritten in place for every area (the share of
// the area list read and the area's file name), which finally becomes the
// summary with the number of records processed. It keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "text/count_text.h"

// The share of the area list read, in whole percent, halves to the even one.
// Requires: areaListSize > 0, 0 <= areaBytesDone.
std::int64_t percentDone(std::int64_t areaBytesDone, std::int64_t areaListSize);

// The four columns 14 to 17 of the progress line: "  5%", " 42%", "100%";
// wider values in full between two "%": "%1000%".
std::string percentField(std::int64_t percent);

class ProgressDisplay {
 public:
  explicit ProgressDisplay(Console& console) : console_(console) {}

  // The area-list line, and the start of the progress line.
  void showStart(Bytes dataPath);
  // The progress line for one area, after its record has been read.
  void showAreaProgress(Bytes fileName, std::int64_t areaBytesDone, std::int64_t areaListSize);
  // Turns the progress line into the summary and ends the line.
  void showSummary(std::uint64_t recordCount);

 private:
  Console& console_;
};
