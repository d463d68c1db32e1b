#include "filebase/area_passes.h"

#include <algorithm>
#include <cstdint>

namespace {

// Bytes per block at most. How many records a block holds changes nothing
// that can be seen on disk (see rewriteRecords); larger blocks take fewer
// system calls, which up to about 1 MiB cost more than the copying, and one
// buffer of 1 MiB keeps the run's memory small whatever its files' sizes.
constexpr std::size_t kLargestBlock = std::size_t(1) << 20;
// The kernel copies into a buffer that starts on a cache line several times
// faster than into one that does not.
constexpr std::size_t kBlockAlignment = 64;

// The run's one block buffer. The passes run one at a time and each file
// reuses it, so a file costs no fresh pages, and the memory of a run stays
// the same whatever the sizes of its files.
Byte* blockBuffer() {
  alignas(kBlockAlignment) static Byte buffer[kLargestBlock];
  return buffer;
}

// Where a record's text lies, for a whole block of records at once.
struct RecordLayout {
  std::size_t recordSize;
  // From the record's start to its text, or to its text's length byte.
  std::size_t textStart;
  // The bytes from the text's start to the record's end.
  std::size_t textRoom;
  bool lengthPrefixed;
  bool descriptions;
  // Cleans one record, or the short piece at a file's end.
  void (*cleanRecord)(Byte* record, std::size_t size, CaseCleaner& cleaner);
};

const RecordLayout kFileListLayout{kFileListRecordSize, kTextOffset - 1, kFileListRecordSize - kTextOffset,
                                   true, true, cleanFileListRecord};
const RecordLayout kExtDescLayout{kExtDescRecordSize, kTextOffset, kExtDescRecordSize - kTextOffset,
                                  false, false, cleanExtDescRecord};

// Rewrites every record from the file's position to its end, given the size
// it has now, and returns its size when the rewrite found the end. Records
// travel in blocks of whole records, each block read in one call and written
// back in one call at its own start; the result on disk, the count and the
// cleaner's flag are those of reading and writing back one record at a time,
// since every text is cleaned in file order and every byte read is written
// back where it was read. A file that fails its first write-back (one that
// may only be read) fails before any of its bytes has changed, as it would on
// its first record.
std::int64_t rewriteRecords(DataFile& file, std::int64_t size, const RecordLayout& layout, RunTotals& totals,
                            CaseCleaner& cleaner) {
  if (file.position() >= size) return size;
  Byte* block = blockBuffer();
  const std::size_t blockSize = kLargestBlock / layout.recordSize * layout.recordSize;
  std::int64_t knownSize = size;
  while (true) {
    // Whole records up to the end as last seen, so that a read stops there
    // without a second call to find the end, and every block starts on a
    // record even if the file grows meanwhile.
    std::size_t records = std::size_t(knownSize - file.position() + std::int64_t(layout.recordSize) - 1) /
                          layout.recordSize;
    std::size_t want = std::min(blockSize, records * layout.recordSize);
    std::int64_t start = file.position() + 1;
    std::size_t got = file.readInto(block, want);
    if (got == 0) return file.size();  // the file shrank under us; there is nothing left to rewrite
    std::size_t wholeRecords = got / layout.recordSize;
    cleaner.cleanRun(TextRun{block + layout.textStart, layout.recordSize, wholeRecords, layout.textRoom,
                             layout.lengthPrefixed, layout.descriptions});
    std::size_t pieceStart = wholeRecords * layout.recordSize;
    if (pieceStart < got) layout.cleanRecord(block + pieceStart, got - pieceStart, cleaner);
    totals.recordCount += (got + layout.recordSize - 1) / layout.recordSize;
    file.writeAt(start, Bytes(block, got));
    if (file.position() < knownSize) continue;
    knownSize = file.size();
    if (file.position() >= knownSize) return knownSize;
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
  std::int64_t sizeAtOpening = file.sizeAtOpening();
  rewriteRecords(file, sizeAtOpening, kFileListLayout, totals, cleaner);
  file.close();
  if (sizeAtOpening == 0) deleteFile(name);
}

void runExtDescPass(const BbsPaths& paths, const AreaEntry& area, RunTotals& totals, CaseCleaner& cleaner) {
  ByteString name = concat(paths.fileListPath, area.fileName, ".FBE");
  DataFile file = DataFile::openOrCreate(name);
  std::int64_t sizeAtEnd = rewriteRecords(file, file.sizeAtOpening(), kExtDescLayout, totals, cleaner);
  file.close();
  if (sizeAtEnd == 0) deleteFile(name);
}
