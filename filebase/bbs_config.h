// The two files that tell the run where the file base lies: config.tg, from
// which it takes two directories, and the area list fareas.dat, from which it
// takes each area's file name. Nothing else in them is read or checked, and
// neither file is ever written. Their layout is in record_layout.h.
#pragma once

#include <cstdint>

#include "filebase/data_file.h"
#include "text/bytes.h"

struct BbsPaths {
  // The directory of fareas.dat, exactly as stored: names are appended to it
  // directly, so it works when it ends in a separator or is empty.
  ByteString dataPath;
  // The directory of the areas' .FB and .FBE files, exactly as stored.
  ByteString fileListPath;
};

struct AreaEntry {
  // The area's file name as stored: nothing trimmed, no case changed.
  ByteString fileName;
  // The bytes of fareas.dat this record took: 411, or fewer for a short last
  // record.
  std::int64_t recordLength = 0;
  // False for a last record too short to hold the name's length byte. Such a
  // record names no files, so no pass runs for it.
  bool hasName = false;
};

// The two paths from an open config.tg. A length byte past the end of the
// file counts as 0, and a path that the file cuts short is what it holds.
BbsPaths readBbsPaths(DataFile& config);

// The next area of the open area list, whose position is at the end of the
// previous record. Leaves the position at the end of this record.
// Requires: the area list's position is below its size.
AreaEntry readAreaEntry(DataFile& areaList);

// The length-prefixed string whose length byte is at `offset` of `bytes`: as
// many bytes as the length byte counts, cut where `bytes` end; empty when the
// length byte itself is not there.
Bytes lengthPrefixedAt(Bytes bytes, std::size_t offset);
