// The run's counts. The run driver owns the one instance; the passes add to
// `recordCount` and `changedRecords`, the driver sets `areaBytesDone`. None
// is ever reset.
#pragma once

#include <cstdint>

struct RunTotals {
  // Records read by the file-list and extended-description passes together,
  // exact at any size.
  std::uint64_t recordCount = 0;
  // Of those, the records whose bytes the run changed (a preview: would
  // change); a short piece counts as one.
  std::uint64_t changedRecords = 0;
  // Bytes of the area files the passes opened, as they were at opening.
  std::uint64_t areaFileBytes = 0;
  // Bytes of the area list read so far.
  std::int64_t areaBytesDone = 0;
};
