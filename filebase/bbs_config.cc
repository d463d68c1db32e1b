#include "filebase/bbs_config.h"

#include <algorithm>

namespace {

ByteString readLengthPrefixed(DataFile& file, std::size_t offset) {
  file.seek(std::int64_t(offset) + 1);
  ByteString length = file.read(1);
  if (length.empty()) return {};
  return file.read(length[0]);
}

}  // namespace

BbsPaths readBbsPaths(DataFile& config) {
  BbsPaths paths;
  paths.dataPath = readLengthPrefixed(config, kDataPathOffset);
  paths.fileListPath = readLengthPrefixed(config, kFileListPathOffset);
  return paths;
}

AreaEntry readAreaEntry(DataFile& areaList) {
  ByteString record = areaList.read(AreaEntry::kRecordSize);
  AreaEntry area;
  area.recordLength = std::int64_t(record.size());
  if (record.size() <= AreaEntry::kNameLengthOffset) return area;
  area.hasName = true;
  std::size_t start = AreaEntry::kNameLengthOffset + 1;
  std::size_t length = std::min<std::size_t>(record[AreaEntry::kNameLengthOffset], record.size() - start);
  area.fileName.assign(record.begin() + std::ptrdiff_t(start), record.begin() + std::ptrdiff_t(start + length));
  return area;
}
