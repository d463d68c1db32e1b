#include "filebase/area_passes.h"

#include <algorithm>
#include <cstdint>

#include "filebase/record_layout.h"

namespace {

// Where a record's text lies, for a whole block of records at once.
struct RecordLayout {
  std::size_t recordSize;
  // From the record's start to its text, or to its text's length byte.
  std::size_t textStart;
  // The bytes from the text's start to the record's end.
  std::size_t textRoom;
  TextLength textLength;
  FirstCharacter firstCharacter;
  // Cleans one record, or the short piece at a file's end.
  void (*cleanRecord)(Byte* record, std::size_t size, CaseCleaner& cleaner);
};

const RecordLayout kFileListLayout{.recordSize = layout::kFileListRecordSize,
                                   .textStart = layout::kDescriptionLengthOffset,
                                   .textRoom = layout::kDescriptionRoom,
                                   .textLength = TextLength::lengthPrefixed,
                                   .firstCharacter = FirstCharacter::upperCase,
                                   .cleanRecord = cleanFileListRecord};
const RecordLayout kExtDescLayout{.recordSize = layout::kExtDescRecordSize,
                                  .textStart = layout::kTextOffset,
                                  .textRoom = layout::kExtendedTextSize,
                                  .textLength = TextLength::fixed,
                                  .firstCharacter = FirstCharacter::followsFlag,
                                  .cleanRecord = cleanExtDescRecord};

// Rewrites every record from the file's position to its end, given the size
// it has now, and returns its size when the rewrite found the end. Records
// travel in blocks of whole records, each block read in one call and written
// back in one call at its own start; the result on disk, the count and the
// cleaner's flag are those of reading and writing back one record at a time,
// since every text is cleaned in file order and every byte read is written
// back where it was read. A file that fails its first write-back (one that
// may only be read) fails before any of its bytes has changed, as it would on
// its first record.
std::int64_t rewriteRecords(DataFile& file, std::int64_t size, const RecordLayout& kind, Byte* block,
                            RunTotals& totals, CaseCleaner& cleaner) {
  if (file.position() >= size) return size;
  const std::size_t blockSize = FileSession::kBlockSize / kind.recordSize * kind.recordSize;
  std::int64_t knownSize = size;
  while (true) {
    // Whole records up to the end as last seen, so that a read stops there
    // without a second call to find the end, and every block starts on a
    // record even if the file grows meanwhile.
    std::size_t records = std::size_t(knownSize - file.position() + std::int64_t(kind.recordSize) - 1) /
                          kind.recordSize;
    std::size_t want = std::min(blockSize, records * kind.recordSize);
    std::int64_t start = file.position() + 1;
    std::size_t got = file.readInto(block, want);
    if (got == 0) return file.size();  // the file shrank under us; there is nothing left to rewrite
    std::size_t wholeRecords = got / kind.recordSize;
    cleaner.cleanRun(TextRun{.first = block + kind.textStart,
                             .stride = kind.recordSize,
                             .count = wholeRecords,
                             .size = kind.textRoom,
                             .length = kind.textLength,
                             .firstCharacter = kind.firstCharacter});
    std::size_t pieceStart = wholeRecords * kind.recordSize;
    if (pieceStart < got) kind.cleanRecord(block + pieceStart, got - pieceStart, cleaner);
    totals.recordCount += (got + kind.recordSize - 1) / kind.recordSize;
    file.writeAt(start, Bytes(block, got));
    if (file.position() < knownSize) continue;
    knownSize = file.size();
    if (file.position() >= knownSize) return knownSize;
  }
}

}  // namespace

void cleanFileListRecord(Byte* record, std::size_t size, CaseCleaner& cleaner) {
  if (size <= layout::kTextOffset) return;
  std::size_t length = std::min<std::size_t>(record[layout::kDescriptionLengthOffset], size - layout::kTextOffset);
  cleaner.cleanDescriptionInPlace(record + layout::kTextOffset, length);
}

void cleanExtDescRecord(Byte* record, std::size_t size, CaseCleaner& cleaner) {
  if (size <= layout::kTextOffset) return;
  cleaner.cleanExtendedTextInPlace(record + layout::kTextOffset, size - layout::kTextOffset);
}

void AreaPasses::runFileListPass(const AreaEntry& area) {
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FB");
  DataFile file = DataFile::openOrCreate(session_, name);
  std::int64_t sizeAtOpening = file.sizeAtOpening();
  rewriteRecords(file, sizeAtOpening, kFileListLayout, session_.blockBuffer(), totals_, cleaner_);
  file.close();
  if (sizeAtOpening == 0) session_.deleteFile(name);
}

void AreaPasses::runExtDescPass(const AreaEntry& area) {
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FBE");
  DataFile file = DataFile::openOrCreate(session_, name);
  std::int64_t sizeAtEnd =
      rewriteRecords(file, file.sizeAtOpening(), kExtDescLayout, session_.blockBuffer(), totals_, cleaner_);
  file.close();
  if (sizeAtEnd == 0) session_.deleteFile(name);
}
