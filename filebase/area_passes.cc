#include "filebase/area_passes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "filebase/data_file.h"
#include "filebase/record_layout.h"
#include "filebase/record_workers.h"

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

  // The text of a record, or of a short piece, of `size` bytes at `record`.
  Bytes textOf(const Byte* record, std::size_t size) const {
    if (size <= layout::kTextOffset) return {};
    std::size_t length = size - layout::kTextOffset;
    if (textLength == TextLength::lengthPrefixed) length = std::min<std::size_t>(record[textStart], length);
    return Bytes(record + layout::kTextOffset, length);
  }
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

// Changed records closer than this are written back in one call, with the
// unchanged records between them: below about a page, the system call saved
// costs more than the bytes written in vain, and those bytes mostly lie in a
// page that the changed records dirty anyway.
constexpr std::size_t kLargestJoinedGap = 4096;

// The records of one cleaned stretch of a file: `records` records of
// `recordSize` bytes from `bytes`, the last of them perhaps a short piece, and
// which of them changed.
struct Stretch {
  Byte* bytes;
  std::size_t size;
  std::int64_t offset;  // in the file, 0-based
  std::vector<Byte>* changed;

  std::size_t records(std::size_t recordSize) const { return (size + recordSize - 1) / recordSize; }
};

// Rewrites one open file in place, from its start to its end, a block of whole
// records at a time: the result on disk, the count and the cleaner's flag
// are those of reading, cleaning and writing back one record at a time, since
// every text is cleaned in file order and a cleaned byte depends only on it,
// the byte before it and the flag carried in. Only records that changed are
// written, so a clean file is read and left as it was, its modification time
// and its holes included.
//
// Every byte written was read, compared and written under a lock for writing
// on its bytes, held for that one rewrite: a program that locks a record to
// rewrite it (as a BBS does) either has its update in the file before the
// bytes are read, or waits until they are written and then makes it. A block
// is read without a lock at first, and only its changed records are locked,
// read again and cleaned again before they are written; once a block has held
// changes, the next (of this file or the next) is locked before it is read,
// since a base that needs one change mostly needs many. A file found shorter than what is rewritten is
// never made longer again: the rewrite ends at its end, and the size is taken
// again right before each write, which never reaches past it, so that even a
// program that truncates the file without a lock has its truncation undone
// only if it falls in the moment between the two calls.
class FileRewrite {
 public:
  FileRewrite(DataFile& file, const RecordLayout& kind, FileSession& session, RunTotals& totals,
              CaseCleaner& cleaner, PassMode mode, const ChangeListener& listener, const KeepList* keepList,
              RecordWorkers* workers, bool& lockFirst)
      : file_(file),
        kind_(kind),
        block_(session.blockBuffer()),
        second_(session.secondBuffer()),
        ahead_(keepList != nullptr && !keepList->empty() ? session.readAheadBuffer() : nullptr),
        totals_(totals),
        cleaner_(cleaner),
        mode_(mode),
        listener_(listener),
        keepList_(keepList != nullptr && !keepList->empty() ? keepList : nullptr),
        workers_(workers),
        lockFirst_(lockFirst) {}

  // Returns the file's size when the rewrite found its end.
  std::int64_t run();

 private:
  // What became of the changed records of a block cleaned without a lock.
  enum class Outcome { done, flagChanged, fileShrank };

  std::size_t rs() const { return kind_.recordSize; }
  // Cleans `stretch` in place with `cleaner`, and puts the kept words back,
  // marking which records changed; `beforePiece` gets the cleaner as it was
  // before a short last piece. With a keep list, `meanwhile` runs while the
  // workers clean; without one, it runs after the cleaning.
  void clean(const Stretch& stretch, CaseCleaner& cleaner, CaseCleaner* beforePiece,
             const std::function<void()>& meanwhile = [] {}) const;
  // Cleans the whole records of `stretch`, whose texts are `texts`, and puts
  // the kept words back, in shares on the workers; copies the bytes as read
  // into the second buffer and marks which records changed.
  void cleanAndKeepShared(const Stretch& stretch, const TextRun& texts, CaseCleaner& cleaner,
                          const std::function<void()>& meanwhile) const;
  // The flag that the text before record `index` of `stretch` leaves, or
  // `atStart` when no text comes before it there.
  bool flagBefore(const Stretch& stretch, std::size_t index, bool atStart) const;
  // Writes the changed records of `stretch`, joining those that lie close;
  // false when the file was found shorter than the stretch, whose rewrite
  // then ended at the file's end.
  bool writeChanged(const Stretch& stretch);
  // Locks, reads again, cleans again and writes each group of changed
  // records of `stretch`, which was read without a lock.
  Outcome rewriteUnderLocks(const Stretch& stretch, bool flagAtStart, std::int64_t& resumeAt);
  // Counts, and tells the listener of, the changed records among the first
  // `records` of `stretch`, whose bytes as read are at `original`.
  void report(const Stretch& stretch, const Byte* original, std::size_t records);

  DataFile& file_;
  const RecordLayout& kind_;
  Byte* block_;
  Byte* second_;
  // With a keep list, where the next block is read while the workers clean
  // the one before; it and block_ trade places from block to block.
  Byte* ahead_;
  RunTotals& totals_;
  CaseCleaner& cleaner_;
  PassMode mode_;
  const ChangeListener& listener_;
  // The words restored after cleaning, none when there are none, and the
  // threads that share that work (there whenever the list is).
  const KeepList* keepList_;
  RecordWorkers* workers_;
  // Whether the next block is locked before it is read.
  bool& lockFirst_;
  std::vector<Byte> changed_;
  std::vector<Byte> freshChanged_;
};

void FileRewrite::clean(const Stretch& stretch, CaseCleaner& cleaner, CaseCleaner* beforePiece,
                        const std::function<void()>& meanwhile) const {
  std::size_t whole = stretch.size / rs();
  stretch.changed->assign(stretch.records(rs()), 0);
  TextRun texts{.first = stretch.bytes + kind_.textStart,
                .stride = rs(),
                .count = whole,
                .size = kind_.textRoom,
                .length = kind_.textLength,
                .firstCharacter = kind_.firstCharacter,
                .changed = stretch.changed->data()};
  if (keepList_ != nullptr) {
    cleanAndKeepShared(stretch, texts, cleaner, meanwhile);
  } else {
    cleaner.cleanRun(texts);
    meanwhile();
  }
  if (beforePiece != nullptr) *beforePiece = cleaner;
  std::size_t pieceSize = stretch.size - whole * rs();
  if (pieceSize == 0) return;
  Byte* piece = stretch.bytes + whole * rs();
  std::array<Byte, layout::kExtDescRecordSize> original;
  std::memcpy(original.data(), piece, pieceSize);
  if (keepList_ != nullptr) std::memcpy(second_ + whole * rs(), piece, pieceSize);
  kind_.cleanRecord(piece, pieceSize, cleaner);
  if (keepList_ != nullptr) {
    Bytes text = kind_.textOf(piece, pieceSize);
    keepList_->apply(piece + layout::kTextOffset, text.size());
  }
  (*stretch.changed)[whole] = std::memcmp(original.data(), piece, pieceSize) != 0;
}

void FileRewrite::cleanAndKeepShared(const Stretch& stretch, const TextRun& texts, CaseCleaner& cleaner,
                                     const std::function<void()>& meanwhile) const {
  // Each share cleans its records with the flag that the text before it
  // leaves, which the bytes as read tell before any share has begun: cleaning
  // changes no byte's standing as a separator.
  const unsigned shares = workers_->sharesBeside();
  std::vector<bool> flagAtShare(shares);
  for (unsigned index = 0; index < shares; ++index) {
    std::size_t first = RecordWorkers::shareStart(texts.count, index, shares);
    flagAtShare[index] = flagBefore(stretch, first, cleaner.wordStart());
  }
  workers_->forEachWhile(texts.count, [&](std::size_t first, std::size_t end) {
    // The bytes as read go to the second buffer first: a kept word can put
    // back the very bytes that cleaning changed, so only a comparison with
    // them tells which records changed (and a preview lists them).
    std::memcpy(second_ + first * rs(), stretch.bytes + first * rs(), (end - first) * rs());
    TextRun share = texts;
    share.first += first * rs();
    share.count = end - first;
    share.changed = nullptr;
    unsigned index = 0;
    while (RecordWorkers::shareStart(texts.count, index + 1, shares) <= first) ++index;
    CaseCleaner shareCleaner = CaseCleaner::withWordStart(flagAtShare[index]);
    shareCleaner.cleanRun(share);
    keepList_->apply(share);
    for (std::size_t record = first; record < end; ++record) {
      (*stretch.changed)[record] = std::memcmp(stretch.bytes + record * rs(), second_ + record * rs(), rs()) != 0;
    }
  }, meanwhile);
  cleaner = CaseCleaner::withWordStart(flagBefore(stretch, texts.count, cleaner.wordStart()));
}

bool FileRewrite::flagBefore(const Stretch& stretch, std::size_t index, bool atStart) const {
  // Cleaning changes no byte's standing as a separator, so the cleaned bytes
  // tell the flag as well as the bytes read.
  while (index > 0) {
    --index;
    std::size_t size = std::min(rs(), stretch.size - index * rs());
    Bytes text = kind_.textOf(stretch.bytes + index * rs(), size);
    if (!text.empty()) return isSeparator(text.back());
  }
  return atStart;
}

bool FileRewrite::writeChanged(const Stretch& stretch) {
  const std::vector<Byte>& changed = *stretch.changed;
  std::size_t records = changed.size();
  for (std::size_t first = 0; first < records; ++first) {
    if (!changed[first]) continue;
    std::size_t last = first;
    for (std::size_t next = first + 1; next < records && (next - last - 1) * rs() <= kLargestJoinedGap; ++next) {
      if (changed[next]) last = next;
    }
    std::size_t start = first * rs();
    std::size_t end = std::min(stretch.size, (last + 1) * rs());
    std::int64_t room = file_.size() - stretch.offset;
    bool shrank = room < std::int64_t(end);
    if (shrank) end = std::size_t(std::max<std::int64_t>(room, std::int64_t(start)));
    file_.writeAt(stretch.offset + std::int64_t(start) + 1, Bytes(stretch.bytes + start, end - start));
    totals_.changedRecords += std::size_t(std::count(changed.begin() + std::ptrdiff_t(first),
                                                     changed.begin() + std::ptrdiff_t(last + 1), Byte(1)));
    if (shrank) return false;
    first = last;
  }
  return true;
}

FileRewrite::Outcome FileRewrite::rewriteUnderLocks(const Stretch& stretch, bool flagAtStart,
                                                    std::int64_t& resumeAt) {
  const std::vector<Byte>& changed = *stretch.changed;
  std::size_t records = changed.size();
  for (std::size_t first = 0; first < records; ++first) {
    if (!changed[first]) continue;
    std::size_t last = first;
    for (std::size_t next = first + 1; next < records && (next - last - 1) * rs() <= kLargestJoinedGap; ++next) {
      if (changed[next]) last = next;
    }
    std::size_t start = first * rs();
    std::size_t length = std::min(stretch.size, (last + 1) * rs()) - start;
    std::int64_t offset = stretch.offset + std::int64_t(start);

    DataFile::RangeLock lock = file_.lockForWriting(offset + 1, std::int64_t(length));
    file_.seek(offset + 1);
    Stretch fresh{second_, file_.readInto(second_, length), offset, &freshChanged_};
    CaseCleaner cleaner = CaseCleaner::withWordStart(flagBefore(stretch, first, flagAtStart));
    clean(fresh, cleaner, nullptr);
    if (!writeChanged(fresh) || fresh.size < length) return Outcome::fileShrank;
    // Another program changed the text before the block's next record: what
    // follows was cleaned with the wrong flag and is read anew.
    if (cleaner.wordStart() != flagBefore(stretch, last + 1, flagAtStart)) {
      cleaner_ = cleaner;
      resumeAt = offset + std::int64_t(length);
      return Outcome::flagChanged;
    }
    first = last;
  }
  return Outcome::done;
}

void FileRewrite::report(const Stretch& stretch, const Byte* original, std::size_t records) {
  const std::vector<Byte>& changed = *stretch.changed;
  for (std::size_t index = 0; index < records; ++index) {
    if (!changed[index]) continue;
    ++totals_.changedRecords;
    if (!listener_) continue;
    std::size_t start = index * rs();
    std::size_t size = std::min(rs(), stretch.size - start);
    RecordChange change{std::uint64_t(stretch.offset) / rs() + index + 1, kind_.textOf(original + start, size),
                        kind_.textOf(stretch.bytes + start, size)};
    listener_(file_.name(), change);
  }
}

std::int64_t FileRewrite::run() {
  const std::size_t blockSize = FileSession::kBlockSize / rs() * rs();
  const bool writes = mode_ == PassMode::rewrite;
  std::int64_t size = file_.sizeAtOpening();
  std::int64_t offset = 0;
  // The bytes whose records have been counted: a short piece that is read
  // again whole, after the file grew, is not counted twice.
  std::int64_t counted = 0;
  // Whole records up to the end as last seen, so that a read stops there
  // without a second call to find the end, and every block starts on a
  // record even if the file grows meanwhile.
  auto bytesWanted = [&](std::int64_t from) {
    std::size_t records = std::size_t(size - from + std::int64_t(rs()) - 1) / rs();
    return std::min(blockSize, records * rs());
  };
  // With a keep list the second buffer holds the bytes as read, so every
  // block is read under its lock rather than read again for one.
  const bool locksFirst = writes && file_.access() != FileAccess::readOnly;
  struct ReadAhead {
    bool ready = false;
    std::int64_t offset = 0;
    std::size_t want = 0;
    std::size_t got = 0;
    std::optional<DataFile::RangeLock> lock;
  };
  ReadAhead ahead;
  while (offset < size) {
    std::size_t want = bytesWanted(offset);
    std::optional<DataFile::RangeLock> lock;
    std::size_t got = 0;
    if (ahead.ready && ahead.offset == offset && ahead.want == want) {
      std::swap(block_, ahead_);
      got = ahead.got;
      if (ahead.lock) lock.emplace(std::move(*ahead.lock));
      ahead.lock.reset();
      ahead.ready = false;
    } else {
      // A block read ahead for another place (the file's size changed) is
      // dropped, its lock with it.
      ahead.lock.reset();
      ahead.ready = false;
      if (locksFirst && (lockFirst_ || keepList_ != nullptr)) {
        lock.emplace(file_.lockForWriting(offset + 1, std::int64_t(want)));
      }
      file_.seek(offset + 1);
      got = file_.readInto(block_, want);
    }
    if (got == 0) return file_.size();  // the file shrank under us; there is nothing left to rewrite
    const std::int64_t end = offset + std::int64_t(got);
    // With a keep list the next block is read, under its own lock, while the
    // workers clean this one: both take about as long.
    auto readAhead = [&] {
      if (ahead_ == nullptr || got != want || end >= size) return;
      ahead.offset = end;
      ahead.want = bytesWanted(end);
      if (locksFirst) ahead.lock.emplace(file_.lockForWriting(end + 1, std::int64_t(ahead.want)));
      file_.seek(end + 1);
      ahead.got = file_.readInto(ahead_, ahead.want);
      ahead.ready = true;
    };

    // A preview lists the bytes as read; with a keep list they are copied as
    // the records are cleaned.
    if (!writes && keepList_ == nullptr) std::memcpy(second_, block_, got);
    const bool flagAtStart = cleaner_.wordStart();
    CaseCleaner beforePiece;
    Stretch stretch{block_, got, offset, &changed_};
    clean(stretch, cleaner_, &beforePiece, readAhead);
    totals_.recordCount += stretch.records(rs());
    if (counted > offset) totals_.recordCount -= std::size_t(counted - offset + std::int64_t(rs()) - 1) / rs();
    counted = std::max(counted, end);
    const bool anyChanged = std::find(changed_.begin(), changed_.end(), Byte(1)) != changed_.end();

    if (!writes) {
      // Reported below, once it is known whether a short piece is read
      // again: a record is listed and counted once.
    } else if (anyChanged && file_.access() == FileAccess::readOnly) {
      // The first record that needs a change fails, as its write would.
      std::size_t first = std::size_t(std::find(changed_.begin(), changed_.end(), Byte(1)) - changed_.begin());
      file_.writeAt(offset + std::int64_t(first * rs()) + 1, Bytes(block_ + first * rs(), 1));
    } else if (lock) {
      if (!writeChanged(stretch)) return file_.size();
    } else if (anyChanged) {
      std::int64_t resumeAt = 0;
      switch (rewriteUnderLocks(stretch, flagAtStart, resumeAt)) {
        case Outcome::done: break;
        case Outcome::fileShrank: return file_.size();
        case Outcome::flagChanged:
          offset = resumeAt;
          lockFirst_ = true;
          continue;
      }
    }
    lock.reset();
    lockFirst_ = anyChanged;

    if (end >= size) {
      std::int64_t now = file_.size();
      // A file that grew after its short last piece was read: that record is
      // whole now and is read again from its start, so that every later
      // block starts on a record.
      if (got % rs() != 0 && now > end) {
        if (!writes) report(stretch, second_, stretch.records(rs()) - 1);
        offset = end - std::int64_t(got % rs());
        cleaner_ = beforePiece;
        size = now;
        continue;
      }
      size = now;
    }
    if (!writes) report(stretch, second_, stretch.records(rs()));
    offset = end;
  }
  return size;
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

void AreaPasses::setKeepList(const KeepList& keepList) {
  keepList_ = &keepList;
  if (!keepList.empty() && !workers_) workers_ = std::make_unique<RecordWorkers>(RecordWorkers::helpersForThisMachine());
}

void AreaPasses::runFileListPass(const AreaEntry& area) {
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FB");
  Purpose purpose = mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read;
  std::optional<DataFile> file = DataFile::openExisting(session_, name, purpose);
  if (!file) return;
  std::int64_t sizeAtOpening = file->sizeAtOpening();
  FileRewrite(*file, kFileListLayout, session_, totals_, cleaner_, mode_, listener_, keepList_, workers_.get(),
              lockFirst_)
      .run();
  FileIdentity identity = file->identity();
  file->close();
  if (sizeAtOpening == 0 && mode_ == PassMode::rewrite) session_.deleteIfStillEmpty(name, identity);
}

void AreaPasses::runExtDescPass(const AreaEntry& area) {
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FBE");
  Purpose purpose = mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read;
  std::optional<DataFile> file = DataFile::openExisting(session_, name, purpose);
  if (!file) return;
  std::int64_t sizeAtEnd =
      FileRewrite(*file, kExtDescLayout, session_, totals_, cleaner_, mode_, listener_, keepList_, workers_.get(),
              lockFirst_)
      .run();
  FileIdentity identity = file->identity();
  file->close();
  if (sizeAtEnd == 0 && mode_ == PassMode::rewrite) session_.deleteIfStillEmpty(name, identity);
}
