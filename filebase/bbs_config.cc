/*
 * Cuts length-prefixed strings out of config.tg's first bytes and out of one area-list record at a
 * time. Short reads are no error here: one helper clamps each string to the bytes that arrived, so
 * callers get shorter or empty names instead.
 */
#include "filebase/bbs_config.h"

#include <algorithm>

#include "filebase/record_layout.h"

namespace {

// config.tg holds nothing the run needs beyond the file-list path's last
// possible byte.
constexpr std::size_t kConfigBytesUsed = layout::kFileListPathOffset + 1 + 255;

}  // namespace

Bytes lengthPrefixedAt(Bytes bytes, std::size_t offset) {
  if (offset >= bytes.size()) return {};
  // The check above keeps the subtraction from wrapping: with 7 bytes and offset 2, at most 4 can
  // follow.
  return bytes.subspan(offset + 1, std::min<std::size_t>(bytes[offset], bytes.size() - offset - 1));
}

BbsPaths readBbsPaths(DataFile& config) {
  // Positions count from 1, so this is the first byte.
  config.seek(1);
  ByteString bytes = config.read(kConfigBytesUsed);
  Bytes dataPath = lengthPrefixedAt(bytes, layout::kDataPathOffset);
  Bytes fileListPath = lengthPrefixedAt(bytes, layout::kFileListPathOffset);
  // Both views point into the local `bytes`, so they are copied before it goes.
  return BbsPaths{ByteString(dataPath.begin(), dataPath.end()), ByteString(fileListPath.begin(), fileListPath.end())};
}

AreaEntry readAreaEntry(DataFile& areaList) {
  ByteString record = areaList.read(layout::kAreaRecordSize);
  AreaEntry area;
  area.recordLength = std::int64_t(record.size());
  if (record.size() <= layout::kAreaNameLengthOffset) return area;
  area.hasName = true;
  Bytes name = lengthPrefixedAt(record, layout::kAreaNameLengthOffset);
  area.fileName.assign(name.begin(), name.end());
  return area;
}
