#include "filebase/area_passes.h"

#include <algorithm>
#include <cstdint>

namespace {

// Bytes per block at most. A block larger than one read of the BBS's own file
// layer changes nothing that can be seen on disk and cuts the system calls per
// byte, which cost more than the copying below about 256 KiB; 1 MiB stays
// well inside the memory a run may use whatever the file sizes.
constexpr std::size_t kLargestBlock = std::size_t(1) << 20;
// The kernel copies into a buffer that starts on a cache line several times
// faster than into one that does not.
constexpr std::size_t kBlockAlignment = 64;

// Room for one block of whole records, no larger than the file needs, so that
// the many small files of a base cost no large allocation.
class BlockBuffer {
 public:
  BlockBuffer(std::size_t recordSize, std::int64_t fileSize) {
    std::size_t records = std::max<std::size_t>(1, kLargestBlock / recordSize);
    std::size_t fileRecords = std::size_t(fileSize) / recordSize + 1;
    size_ = std::min(records, fileRecords) * recordSize;
    storage_.resize(size_ + kBlockAlignment - 1);
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage_.data());
    start_ = storage_.data() + ((kBlockAlignment - address % kBlockAlignment) % kBlockAlignment);
  }
  Byte* data() { return start_; }
  std::size_t size() const { return size_; }

 private:
  ByteString storage_;
  Byte* start_ = nullptr;
  std::size_t size_ = 0;
};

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
  BlockBuffer block(layout.recordSize, size - file.position());
  while (true) {
    std::int64_t start = file.position() + 1;
    std::size_t got = file.readInto(block.data(), block.size());
    if (got == 0) return file.size();  // the file shrank under us; there is nothing left to rewrite
    std::size_t wholeRecords = got / layout.recordSize;
    cleaner.cleanRun(TextRun{block.data() + layout.textStart, layout.recordSize, wholeRecords, layout.textRoom,
                             layout.lengthPrefixed, layout.descriptions});
    std::size_t pieceStart = wholeRecords * layout.recordSize;
    if (pieceStart < got) layout.cleanRecord(block.data() + pieceStart, got - pieceStart, cleaner);
    totals.recordCount += (got + layout.recordSize - 1) / layout.recordSize;
    file.writeAt(start, Bytes(block.data(), got));
    // A full block may have more behind it; a short one ended at the end of
    // the file as it was then, so its size decides whether to go on.
    if (got == block.size()) continue;
    std::int64_t now = file.size();
    if (file.position() >= now) return now;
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
  rewriteRecords(file, sizeAtOpening, kFileListLayout, totals, cleaner);
  file.close();
  if (sizeAtOpening == 0) deleteFile(name);
}

void runExtDescPass(const BbsPaths& paths, const AreaEntry& area, RunTotals& totals, CaseCleaner& cleaner) {
  ByteString name = concat(paths.fileListPath, area.fileName, ".FBE");
  DataFile file = DataFile::openOrCreate(name);
  std::int64_t sizeAtEnd = rewriteRecords(file, file.size(), kExtDescLayout, totals, cleaner);
  file.close();
  if (sizeAtEnd == 0) deleteFile(name);
}
