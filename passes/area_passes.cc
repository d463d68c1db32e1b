#include "passes/area_passes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "filebase/data_file.h"
#include "filebase/record_layout.h"
#include "passes/record_workers.h"
#include "passes/second_thread.h"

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
// unchanged records between them. A write of a few records costs about 4 us
// here (a 512 MiB base with 1 record in 10 changed took 1.23 s in 267,072
// writes against 0.16 s in 528 joined ones), as much as copying some 40 KiB;
// but the bytes between are written in vain, and beyond a page each gap
// costs the disk a page more: with 1 record in 100 changed, gaps of 16 KiB
// saved a fifth of the time and wrote 36% of the base instead of 1%. Below a
// page the bytes between mostly lie in pages that the changed records dirty
// anyway.
constexpr std::size_t kLargestJoinedGap = 4096;

// The changed records of a stretch that are written in one call: `first` to
// `last`, of which `changed` changed.
struct Group {
  std::size_t first;
  std::size_t last;
  std::size_t changed;
};

// Where `value` next stands in `flags` from `from` on, or their end.
std::size_t nextFlag(const std::vector<Byte>& flags, std::size_t from, Byte value) {
  if (from >= flags.size()) return flags.size();
  const void* at = std::memchr(flags.data() + from, value, flags.size() - from);
  return at == nullptr ? flags.size() : std::size_t(static_cast<const Byte*>(at) - flags.data());
}

// The next group of changed records at or after record `from`, runs of
// changed records a time, so a block that changed throughout costs a few
// scans; nothing when none is left.
std::optional<Group> nextGroup(const std::vector<Byte>& changed, std::size_t from, std::size_t recordSize) {
  std::size_t first = nextFlag(changed, from, 1);
  if (first == changed.size()) return std::nullopt;
  Group group{first, first, 0};
  std::size_t run = first;
  while (true) {
    std::size_t runEnd = nextFlag(changed, run, 0);
    group.last = runEnd - 1;
    group.changed += runEnd - run;
    std::size_t next = nextFlag(changed, runEnd, 1);
    if (next == changed.size() || (next - runEnd) * recordSize > kLargestJoinedGap) return group;
    run = next;
  }
}

// The records of one cleaned stretch of a file: `records` records of
// `recordSize` bytes from `bytes`, the last of them perhaps a short piece, and
// which of them changed.
struct Stretch {
  Byte* bytes;
  std::size_t size;
  std::int64_t offset;  // in the file, 0-based
  std::vector<Byte>* changed;
  // Where clean() keeps the bytes as read, for the write listener; none
  // where the stretch is not read under the lock its writes are made under.
  std::vector<Byte>* asRead = nullptr;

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
//
// The second thread, where there is one, takes every other block of whole
// records, so that each block is read, cleaned and written by one thread,
// whose caches then hold it, while the other thread works on its own. After
// a block that needed no change it reads and cleans the next block at the
// same time as this thread reads its own, without a lock: on a clean base
// the two each read and clean half the blocks. After a block with changes it
// reads and cleans the next one under that block's lock, taken first, while
// this thread writes; it then writes that block while this thread reads and
// cleans the one after. A block of the second thread's stands for this
// thread's own read of it only where this thread would have read it next in
// the same way, without a lock or under one, and as cleaned with the flag
// this thread has then; else it is let go and read again. So every block
// whose records are written is read and locked as described above, and every
// failure, and a file found shorter, is met in the order in which one thread
// alone would meet it: the second thread's writes of a block are done, and
// what came of them taken up, before anything that would come after them on
// one thread can show, and a lock that would have to wait is only waited for
// after them.
class FileRewrite {
 public:
  FileRewrite(DataFile& file, const RecordLayout& kind, PassBuffers& buffers, RunTotals& totals,
              CaseCleaner& cleaner, PassMode mode, const ChangeListener& listener, const TextListener& textListener,
              const WriteListener& writeListener,
              const KeepList* keepList, RecordWorkers* workers, bool& lockFirst)
      : file_(file),
        kind_(kind),
        block_(buffers.blockBuffer()),
        second_(buffers.secondBuffer()),
        ahead_(buffers.aheadBuffer()),
        totals_(totals),
        cleaner_(cleaner),
        mode_(mode),
        listener_(listener),
        textListener_(textListener),
        writeListener_(writeListener),
        keepList_(keepList != nullptr && !keepList->empty() ? keepList : nullptr),
        workers_(workers),
        lockFirst_(lockFirst),
        // With a keep list the workers share out each block instead, and the
        // next block is read while they work, into the ahead buffer.
        secondThread_(mode == PassMode::rewrite && keepList_ == nullptr ? buffers.secondThread() : nullptr),
        keepAhead_(keepList_ != nullptr ? buffers.aheadBuffer() : nullptr) {}
  // The second thread's job reaches this file: it ends before the file can
  // be closed, and before the locks it may hold go.
  ~FileRewrite() {
    if (secondThread_ != nullptr && secondThread_->busy()) secondThread_->wait();
  }
  FileRewrite(const FileRewrite&) = delete;
  FileRewrite& operator=(const FileRewrite&) = delete;

  // Returns the file's size when the rewrite found its end.
  std::int64_t run();

 private:
  // What became of the changed records of a block cleaned without a lock.
  enum class Outcome { done, flagChanged, fileShrank };
  // Which thread reaches the file in writeChanged.
  enum class Caller { runThread, secondThread };

  // A block of whole records read and cleaned on the second thread into the
  // ahead buffer, from the byte before it: that byte tells the flag its first
  // text starts with, where texts take one (a .FBE record ends in its text);
  // descriptions start upper case whatever the flag.
  struct AheadBlock {
    std::int64_t offset = 0;  // 0-based, of its first record
    std::size_t want = 0;
    // Held from before the read where the block is read under a lock.
    std::optional<DataFile::RangeLock> lock;
    std::size_t got = 0;  // the byte before included
    std::exception_ptr failure;
    bool flag = false;  // the flag it was cleaned with
    bool hasText = false;
    CaseCleaner after;
  };
  // The writes of a block on the second thread, under the block's lock.
  struct WritesInHand {
    bool pending = false;
    Stretch stretch{};
    std::optional<DataFile::RangeLock> lock;
    std::uint64_t changedRecords = 0;
    bool shrank = false;
    std::exception_ptr failure;
  };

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
  // Whether a record of `stretch` has a text that is not empty.
  bool hasText(const Stretch& stretch) const;
  // Writes the changed records of `stretch`, joining those that lie close,
  // and adds them to `changedRecords`; false when the file was found shorter
  // than the stretch, whose rewrite then ended at the file's end.
  template <Caller caller>
  bool writeChanged(const Stretch& stretch, std::uint64_t& changedRecords) const;
  // Locks, reads again, cleans again and writes each group of changed
  // records of `stretch`, which was read without a lock.
  Outcome rewriteUnderLocks(const Stretch& stretch, bool flagAtStart, std::int64_t& resumeAt);
  // With a keep list: cleans `stretch`, a block of `want` bytes asked for
  // while the file had `size`, on the workers, and meanwhile reads the next
  // block ahead, under its own lock where blocks are locked.
  void keepAndReadAhead(const Stretch& stretch, CaseCleaner& beforePiece, std::size_t want, std::int64_t size);

  // Counts, and tells the listener of, the changed records among the first
  // `records` of `stretch`, whose bytes as read are at `original`; tells the
  // text listener of each of their texts as read.
  void report(const Stretch& stretch, const Byte* original, std::size_t records);

  // The size of the block that run() reads at `offset` while the file has
  // `size` bytes, when that block is whole records.
  std::optional<std::size_t> wholeBlockAt(std::int64_t offset, std::int64_t size) const;
  // Starts the second thread on the block of `want` bytes at `offset`,
  // under `lock` when it holds one.
  void startAhead(std::int64_t offset, std::size_t want, std::optional<DataFile::RangeLock> lock);
  // Puts in `stretch` the block read ahead, cleaned, with the lock it was
  // read under in `lock`, and takes up the flag after it, when it is the
  // block of `want` bytes at `offset` and stands for what this thread would
  // read there now, or throws its read's failure; else waits for it, lets it
  // go and returns false.
  bool takeAhead(std::int64_t offset, std::size_t want, Stretch& stretch, std::optional<DataFile::RangeLock>& lock);
  // Starts the second thread on the writes of `stretch`, a block it read,
  // under `lock`, which it takes over.
  void startWrites(const Stretch& stretch, std::optional<DataFile::RangeLock>& lock);
  // Waits for the second thread's writes, if any are in hand, and takes up
  // what came of them: their failure is thrown, false returned when they
  // found the file shorter than the block; then lets their lock go.
  bool settleWrites();

  DataFile& file_;
  const RecordLayout& kind_;
  Byte* block_;
  Byte* second_;
  Byte* ahead_;  // the byte before a block read ahead, then the block
  RunTotals& totals_;
  CaseCleaner& cleaner_;
  PassMode mode_;
  const ChangeListener& listener_;
  const TextListener& textListener_;
  // Told of each write before it is made, one at a time.
  const WriteListener& writeListener_;
  mutable std::mutex writeOrder_;
  // The bytes as read of the block in hand, of the block the second thread
  // reads ahead and of a group read again under its lock; each grows to
  // what the file's stretches need.
  std::vector<Byte> asReadBlock_;
  std::vector<Byte> asReadAhead_;
  std::vector<Byte> asReadFresh_;
  // The words restored after cleaning, none when there are none, and the
  // threads that share that work (there whenever the list is).
  const KeepList* keepList_;
  RecordWorkers* workers_;
  // Whether the next block is locked before it is read.
  bool& lockFirst_;
  std::vector<Byte> changed_;
  std::vector<Byte> freshChanged_;
  SecondThread* secondThread_;
  std::vector<Byte> aheadChanged_;
  AheadBlock aheadBlock_;
  WritesInHand writes_;
  // With a keep list, where the next block is read while the workers clean
  // the one before; it and block_ trade places from block to block.
  Byte* keepAhead_;
  struct KeepReadAhead {
    bool ready = false;
    std::int64_t offset = 0;
    std::size_t want = 0;
    std::size_t got = 0;
    std::optional<DataFile::RangeLock> lock;
  };
  KeepReadAhead keepRead_;
};

void FileRewrite::clean(const Stretch& stretch, CaseCleaner& cleaner, CaseCleaner* beforePiece,
                        const std::function<void()>& meanwhile) const {
  if (stretch.asRead != nullptr) stretch.asRead->assign(stretch.bytes, stretch.bytes + stretch.size);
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
    CaseCleaner shareCleaner = cleaner.withWordStart(flagAtShare[index]);
    shareCleaner.cleanRun(share);
    keepList_->apply(share);
    for (std::size_t record = first; record < end; ++record) {
      (*stretch.changed)[record] = std::memcmp(stretch.bytes + record * rs(), second_ + record * rs(), rs()) != 0;
    }
  }, meanwhile);
  cleaner = cleaner.withWordStart(flagBefore(stretch, texts.count, cleaner.wordStart()));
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

bool FileRewrite::hasText(const Stretch& stretch) const {
  for (std::size_t index = stretch.records(rs()); index > 0; --index) {
    std::size_t start = (index - 1) * rs();
    if (!kind_.textOf(stretch.bytes + start, std::min(rs(), stretch.size - start)).empty()) return true;
  }
  return false;
}

template <FileRewrite::Caller caller>
bool FileRewrite::writeChanged(const Stretch& stretch, std::uint64_t& changedRecords) const {
  for (std::optional<Group> group = nextGroup(*stretch.changed, 0, rs()); group;
       group = nextGroup(*stretch.changed, group->last + 1, rs())) {
    std::size_t start = group->first * rs();
    std::size_t end = std::min(stretch.size, (group->last + 1) * rs());
    std::int64_t room = (caller == Caller::runThread ? file_.size() : file_.sizeDetached()) - stretch.offset;
    bool shrank = room < std::int64_t(end);
    if (shrank) end = std::size_t(std::max<std::int64_t>(room, std::int64_t(start)));
    Bytes bytes(stretch.bytes + start, end - start);
    std::unique_lock<std::mutex> inOrder(writeOrder_, std::defer_lock);
    if (writeListener_) {
      inOrder.lock();
      writeListener_(StretchWrite{.fileName = file_.name(),
                                  .identity = file_.identity(),
                                  .offset = stretch.offset + std::int64_t(start),
                                  .recordSize = rs(),
                                  .before = Bytes(stretch.asRead->data() + start, end - start),
                                  .after = bytes});
    }
    if (caller == Caller::runThread) {
      file_.writeAt(stretch.offset + std::int64_t(start) + 1, bytes);
    } else {
      file_.writeDetached(stretch.offset + std::int64_t(start) + 1, bytes);
    }
    changedRecords += group->changed;
    if (shrank) return false;
  }
  return true;
}

FileRewrite::Outcome FileRewrite::rewriteUnderLocks(const Stretch& stretch, bool flagAtStart,
                                                    std::int64_t& resumeAt) {
  for (std::optional<Group> group = nextGroup(*stretch.changed, 0, rs()); group;
       group = nextGroup(*stretch.changed, group->last + 1, rs())) {
    std::size_t first = group->first;
    std::size_t last = group->last;
    std::size_t start = first * rs();
    std::size_t length = std::min(stretch.size, (last + 1) * rs()) - start;
    std::int64_t offset = stretch.offset + std::int64_t(start);

    DataFile::RangeLock lock = file_.lockForWriting(offset + 1, std::int64_t(length));
    file_.seek(offset + 1);
    Stretch fresh{second_, file_.readInto(second_, length), offset, &freshChanged_,
                  writeListener_ ? &asReadFresh_ : nullptr};
    CaseCleaner cleaner = cleaner_.withWordStart(flagBefore(stretch, first, flagAtStart));
    clean(fresh, cleaner, nullptr);
    if (!writeChanged<Caller::runThread>(fresh, totals_.changedRecords) || fresh.size < length) {
      return Outcome::fileShrank;
    }
    // Another program changed the text before the block's next record: what
    // follows was cleaned with the wrong flag and is read anew.
    if (cleaner.wordStart() != flagBefore(stretch, last + 1, flagAtStart)) {
      cleaner_ = cleaner;
      resumeAt = offset + std::int64_t(length);
      return Outcome::flagChanged;
    }
  }
  return Outcome::done;
}

void FileRewrite::report(const Stretch& stretch, const Byte* original, std::size_t records) {
  const std::vector<Byte>& changed = *stretch.changed;
  if (textListener_) {
    for (std::size_t index = 0; index < records; ++index) {
      std::size_t start = index * rs();
      textListener_(kind_.textOf(original + start, std::min(rs(), stretch.size - start)));
    }
  }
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

void FileRewrite::keepAndReadAhead(const Stretch& stretch, CaseCleaner& beforePiece, std::size_t want,
                                   std::int64_t size) {
  const std::int64_t end = stretch.offset + std::int64_t(stretch.size);
  auto readAhead = [&] {
    if (stretch.size != want || end >= size) return;
    // As run() asks for the block there.
    std::size_t records = std::size_t(size - end + std::int64_t(rs()) - 1) / rs();
    keepRead_.offset = end;
    keepRead_.want = std::min(PassBuffers::kBlockSize / rs() * rs(), records * rs());
    if (mode_ == PassMode::rewrite && file_.access() != FileAccess::readOnly) {
      keepRead_.lock.emplace(file_.lockForWriting(end + 1, std::int64_t(keepRead_.want)));
    }
    file_.seek(end + 1);
    keepRead_.got = file_.readInto(keepAhead_, keepRead_.want);
    keepRead_.ready = true;
  };
  clean(stretch, cleaner_, &beforePiece, readAhead);
}

std::optional<std::size_t> FileRewrite::wholeBlockAt(std::int64_t offset, std::int64_t size) const {
  if (offset >= size) return std::nullopt;
  // As run() asks for it.
  std::size_t records = std::size_t(size - offset + std::int64_t(rs()) - 1) / rs();
  std::size_t want = std::min(PassBuffers::kBlockSize / rs() * rs(), records * rs());
  if (offset + std::int64_t(want) > size) return std::nullopt;  // it ends in a short piece
  return want;
}

void FileRewrite::startAhead(std::int64_t offset, std::size_t want, std::optional<DataFile::RangeLock> lock) {
  AheadBlock& block = aheadBlock_;
  block.offset = offset;
  block.want = want;
  block.lock.reset();
  if (lock) block.lock.emplace(std::move(*lock));
  block.got = 0;
  block.failure = nullptr;
  // Room for every flag, so that the job allocates nothing.
  aheadChanged_.reserve(PassBuffers::kBlockSize / rs());
  // The run's cleaner as it is now: the job must not read it while this
  // thread cleans on.
  secondThread_->start([this, runCleaner = cleaner_] {
    AheadBlock& ahead = aheadBlock_;
    try {
      // The byte before the block is at 1-based position `offset`.
      ahead.got = file_.readDetached(ahead.offset, ahead_, ahead.want + 1);
    } catch (...) {
      ahead.failure = std::current_exception();
      return;
    }
    if (ahead.got != ahead.want + 1) return;
    ahead.flag = isSeparator(ahead_[0]);
    CaseCleaner cleaner = runCleaner.withWordStart(ahead.flag);
    Stretch stretch{ahead_ + 1, ahead.want, ahead.offset, &aheadChanged_,
                    writeListener_ && ahead.lock ? &asReadAhead_ : nullptr};
    clean(stretch, cleaner, nullptr);
    ahead.hasText = hasText(stretch);
    ahead.after = cleaner;
  });
}

bool FileRewrite::takeAhead(std::int64_t offset, std::size_t want, Stretch& stretch,
                            std::optional<DataFile::RangeLock>& lock) {
  if (secondThread_ == nullptr || !secondThread_->busy() || writes_.pending) return false;
  secondThread_->wait();
  AheadBlock& block = aheadBlock_;
  bool sameRead = block.offset == offset && block.want == want && lockFirst_ == block.lock.has_value();
  // A read that came short is made again here, where the file's end is met
  // in its turn.
  bool whole = block.got == want + 1 &&
               (kind_.firstCharacter == FirstCharacter::upperCase || block.flag == cleaner_.wordStart());
  if (!sameRead || (!block.failure && !whole)) {
    block.lock.reset();
    return false;
  }
  if (block.lock) {
    lock.emplace(std::move(*block.lock));
    block.lock.reset();
  }
  if (block.failure) std::rethrow_exception(block.failure);
  file_.seek(offset + std::int64_t(want) + 1);
  stretch = Stretch{ahead_ + 1, want, offset, &aheadChanged_, writeListener_ && lock ? &asReadAhead_ : nullptr};
  // Without a text the flag runs on through the block as it came.
  if (block.hasText) cleaner_ = block.after;
  return true;
}

void FileRewrite::startWrites(const Stretch& stretch, std::optional<DataFile::RangeLock>& lock) {
  writes_.pending = true;
  writes_.stretch = stretch;
  writes_.lock.reset();
  writes_.lock.emplace(std::move(*lock));
  lock.reset();
  writes_.changedRecords = 0;
  writes_.shrank = false;
  writes_.failure = nullptr;
  secondThread_->start([this] {
    try {
      writes_.shrank = !writeChanged<Caller::secondThread>(writes_.stretch, writes_.changedRecords);
    } catch (...) {
      writes_.failure = std::current_exception();
    }
  });
}

bool FileRewrite::settleWrites() {
  if (!writes_.pending) return true;
  secondThread_->wait();
  writes_.pending = false;
  writes_.lock.reset();
  totals_.changedRecords += writes_.changedRecords;
  if (writes_.failure) std::rethrow_exception(writes_.failure);
  return !writes_.shrank;
}

std::int64_t FileRewrite::run() {
  const std::size_t blockSize = PassBuffers::kBlockSize / rs() * rs();
  const bool writes = mode_ == PassMode::rewrite;
  std::int64_t size = file_.sizeAtOpening();
  std::int64_t offset = 0;
  // The bytes whose records have been counted: a short piece that is read
  // again whole, after the file grew, is not counted twice.
  std::int64_t counted = 0;
  KeepReadAhead& ahead = keepRead_;
  while (offset < size) {
    // Whole records up to the end as last seen, so that a read stops there
    // without a second call to find the end, and every block starts on a
    // record even if the file grows meanwhile.
    std::size_t records = std::size_t(size - offset + std::int64_t(rs()) - 1) / rs();
    std::size_t want = std::min(blockSize, records * rs());
    const bool flagAtStart = cleaner_.wordStart();
    CaseCleaner beforePiece;
    std::optional<DataFile::RangeLock> lock;
    Stretch stretch{block_, 0, offset, &changed_};
    const bool fromSecondThread = takeAhead(offset, want, stretch, lock);
    if (fromSecondThread) {
      beforePiece = cleaner_;  // whole records: no short piece
    } else if (keepAhead_ != nullptr && ahead.ready && ahead.offset == offset && ahead.want == want) {
      std::swap(block_, keepAhead_);
      stretch.bytes = block_;
      stretch.size = ahead.got;
      if (ahead.lock) lock.emplace(std::move(*ahead.lock));
      ahead.lock.reset();
      ahead.ready = false;
      if (writeListener_ && lock) stretch.asRead = &asReadBlock_;
      if (stretch.size != 0) keepAndReadAhead(stretch, beforePiece, want, size);
    } else {
      // A block read ahead for another place (the file's size changed) is
      // dropped, its lock with it.
      ahead.lock.reset();
      ahead.ready = false;
      if (writes && (lockFirst_ || keepList_ != nullptr) && file_.access() != FileAccess::readOnly) {
        // While the second thread writes the block before, a lock that is
        // not to be had at once is waited for only after those writes.
        if (writes_.pending) {
          if (std::optional<DataFile::RangeLock> quick = file_.tryLockForWriting(offset + 1, std::int64_t(want))) {
            lock.emplace(std::move(*quick));
          }
        }
        if (!lock) {
          if (!settleWrites()) return file_.size();
          lock.emplace(file_.lockForWriting(offset + 1, std::int64_t(want)));
        }
      }
      std::optional<std::size_t> nextWant = wholeBlockAt(offset + std::int64_t(want), size);
      if (writes && !lockFirst_ && secondThread_ != nullptr && nextWant) {
        if (!settleWrites()) return file_.size();
        startAhead(offset + std::int64_t(want), *nextWant, std::nullopt);
      }
      if (writeListener_ && lock) stretch.asRead = &asReadBlock_;
      try {
        file_.seek(offset + 1);
        stretch.size = file_.readInto(block_, want);
      } catch (const RunFailure&) {
        // The writes before this read come first, with their failure.
        if (!settleWrites()) return file_.size();
        throw;
      }
      if (stretch.size != 0) {
        if (keepList_ != nullptr) {
          keepAndReadAhead(stretch, beforePiece, want, size);
        } else {
          if (!writes) std::memcpy(second_, block_, stretch.size);
          clean(stretch, cleaner_, &beforePiece);
        }
      }
    }
    // The second thread wrote the block before while this one read and
    // cleaned this one.
    if (!settleWrites()) return file_.size();
    if (stretch.size == 0) return file_.size();  // the file shrank under us; there is nothing left to rewrite

    const std::size_t got = stretch.size;
    std::int64_t end = offset + std::int64_t(got);
    totals_.recordCount += stretch.records(rs());
    if (counted > offset) totals_.recordCount -= std::size_t(counted - offset + std::int64_t(rs()) - 1) / rs();
    counted = std::max(counted, end);
    const std::size_t firstChanged = nextFlag(*stretch.changed, 0, 1);
    const bool anyChanged = firstChanged < stretch.changed->size();

    if (!writes) {
      // Reported below, once it is known whether a short piece is read
      // again: a record is listed and counted once.
    } else if (anyChanged && file_.access() == FileAccess::readOnly) {
      // The first record that needs a change fails, as its write would.
      file_.writeAt(offset + std::int64_t(firstChanged * rs()) + 1, Bytes(stretch.bytes + firstChanged * rs(), 1));
    } else if (lock && anyChanged && fromSecondThread) {
      startWrites(stretch, lock);
    } else if (lock) {
      std::optional<std::size_t> nextWant = wholeBlockAt(end, size);
      if (anyChanged && secondThread_ != nullptr && got == want && nextWant) {
        if (std::optional<DataFile::RangeLock> nextLock = file_.tryLockForWriting(end + 1, std::int64_t(*nextWant))) {
          startAhead(end, *nextWant, std::move(nextLock));
        }
      }
      if (!writeChanged<Caller::runThread>(stretch, totals_.changedRecords)) return file_.size();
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
      if (!settleWrites()) return file_.size();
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
  if (!settleWrites()) return file_.size();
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
  FileRewrite(*file, kFileListLayout, buffers_, totals_, cleaner_, mode_, listener_, textListener_, writeListener_, keepList_,
              workers_.get(), lockFirst_)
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
      FileRewrite(*file, kExtDescLayout, buffers_, totals_, cleaner_, mode_, listener_, textListener_, writeListener_, keepList_,
                  workers_.get(), lockFirst_)
          .run();
  FileIdentity identity = file->identity();
  file->close();
  if (sizeAtEnd == 0 && mode_ == PassMode::rewrite) session_.deleteIfStillEmpty(name, identity);
}
