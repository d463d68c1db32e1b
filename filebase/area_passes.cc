#include "filebase/area_passes.h"

#include <algorithm>
#include <array>

namespace {

using CleanRecord = void (*)(Byte*, std::size_t, CaseCleaner&);

// Rewrites every record from the file's position to its end. Records travel in
// blocks of whole records, each block read in one call and written back in one
// call at its own start; the result on disk, the count and the cleaner's flag
// are those of reading and writing back one record at a time, since every
// record is cleaned in file order and every byte read is written back where it
// was read. A block is the most whole records that one read may ask for.
template <std::size_t kRecordSize>
void rewriteRecords(DataFile& file, RunTotals& totals, CaseCleaner& cleaner, CleanRecord cleanRecord) {
  constexpr std::size_t kBlockSize = DataFile::kLargestRead / kRecordSize * kRecordSize;
  std::array<Byte, kBlockSize> block;
  while (file.position() < file.size()) {
    std::int64_t start = file.position() + 1;
    std::size_t got = file.readInto(block.data(), kBlockSize);
    if (got == 0) break;  // the file shrank under us; there is nothing left to rewrite
    for (std::size_t offset = 0; offset < got; offset += kRecordSize) {
      cleanRecord(block.data() + offset, std::min(kRecordSize, got - offset), cleaner);
      ++totals.recordCount;
    }
    file.writeAt(start, Bytes(block.data(), got));
  }
}

}  // namespace

void cleanFileListRecord(Byte* record, std::size_t size, CaseCleaner& cleaner) {
  if (size <= kTextOffset) return;
  std::size_t length = std::min<std::size_t>(record[kTextOffset - 1], size - kTextOffset);
  cleaner.cleanDescriptionInPlace(record + kTextOffset, length);
}

void cleanExtDescRecord(Byte* record, std::size_t size, CaseCleaner& cleaner) {
  if (size <= kTextOffset) return;
  cleaner.cleanExtendedTextInPlace(record + kTextOffset, size - kTextOffset);
}

void runFileListPass(const BbsPaths& paths, const AreaEntry& area, RunTotals& totals, CaseCleaner& cleaner) {
  ByteString name = concat(paths.fileListPath, area.fileName, ".FB");
  DataFile file = DataFile::openOrCreate(name);
  std::int64_t sizeAtOpening = file.size();
  rewriteRecords<kFileListRecordSize>(file, totals, cleaner, cleanFileListRecord);
  file.close();
  if (sizeAtOpening == 0) deleteFile(name);
}

void runExtDescPass(const BbsPaths& paths, const AreaEntry& area, RunTotals& totals, CaseCleaner& cleaner) {
  ByteString name = concat(paths.fileListPath, area.fileName, ".FBE");
  DataFile file = DataFile::openOrCreate(name);
  rewriteRecords<kExtDescRecordSize>(file, totals, cleaner, cleanExtDescRecord);
  std::int64_t sizeAtEnd = file.size();
  file.close();
  if (sizeAtEnd == 0) deleteFile(name);
}
