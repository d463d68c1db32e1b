// A Block is the unit of work of the passes: a stretch of whole records of
// one file, the last perhaps a short piece, as it travels from its read to
// its write. It carries everything that belongs to it: where it lies, its
// bytes as cleaned (and as read, where the run needs them), which of its
// records changed, the lock it was read under and the flag it was cleaned
// with. Its bytes live in the buffers of a slot of the read-ahead
// (read_ahead.h), which owns them; the Block only points into them.
//
// BlockStages are the stages every block goes through before it is written,
// on whichever thread reads it: take its lock, read it, clean its texts, put
// the kept words back, compare each record with its bytes as read and, where
// the run keeps a journal, make the journal's bytes for its writes. They
// touch the block, the file's detached calls and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "filebase/data_file.h"
#include "filebase/undo_journal.h"
#include "text/bytes.h"
#include "text/case_cleaner.h"
#include "text/keep_list.h"

// Where a record's text lies, for a whole block of records at once.
struct RecordKind {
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
  Bytes textOf(const Byte* record, std::size_t size) const;
  // The texts of `count` whole records from `records`, as the cleaner and
  // the keep list take them.
  TextRun wholeRecords(Byte* records, std::size_t count, Byte* changed) const;
};

// .FB records: the description that the length byte counts.
extern const RecordKind kFileListKind;
// .FBE records: every byte after the first 14.
extern const RecordKind kExtDescKind;

// Cleans one .FB record (or short last piece) of `size` bytes in place.
void cleanFileListRecord(Byte* record, std::size_t size, CaseCleaner& cleaner);
// Cleans one .FBE record (or short last piece) of `size` bytes in place.
void cleanExtDescRecord(Byte* record, std::size_t size, CaseCleaner& cleaner);

// Whether a block is locked before it is read: not at all; only if the lock
// is free at once (for a block read ahead of blocks not yet written, which
// must not wait on another program before them); or waiting for it.
enum class LockChoice { none, ifFree, wait };

// Where the flag that a block's first text starts with comes from: the run's
// cleaner as it stands after the block before (a block read in turn), or the
// byte before the block (one read ahead, before the block before is done).
enum class FlagSource { run, byteBefore };

// Bytes per block at most. How many records a block holds changes nothing
// that can be seen on disk; larger blocks take fewer system calls, which up
// to about 1 MiB cost more than the copying, and blocks of 1 MiB keep the
// run's memory small whatever its files' sizes.
inline constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
// Records as read, a chunk at a time, for the keep list's comparison where
// the run keeps no copy of the block: a chunk stays in the processor's
// nearest caches between its copy and its comparison.
inline constexpr std::size_t kScratchBytes = std::size_t(64) << 10;

// What the run asks of one block: where it lies, how it is locked, and the
// run's cleaner as it stood when the block was handed out (a copy: the run's
// thread changes its own while the block is read; a cleaner is only ever
// derived from the run's, so that what it carries besides its flag goes with
// it).
struct BlockJob {
  std::int64_t offset = 0;  // 0-based, of the first record
  std::size_t want = 0;     // whole records up to the end as last seen
  LockChoice lock = LockChoice::none;
  FlagSource flag = FlagSource::run;
  std::optional<CaseCleaner> cleaner;
};

struct Block {
  BlockJob job;
  // Bytes got: `job.want`, or fewer where the file ended sooner.
  std::size_t size = 0;
  // The lane's buffer, which holds the byte before the block and the block.
  Byte* buffer = nullptr;
  // The block's bytes in it, cleaned in place once the stages are done.
  Byte* bytes = nullptr;
  // The bytes as read, where the run keeps them (a preview, or a listener of
  // the writes); nullptr otherwise.
  Byte* asRead = nullptr;
  // Room for a chunk of records as read, where the keep list needs them to
  // tell what changed and the run keeps no copy of the whole block.
  Byte* scratch = nullptr;
  // One flag a record: 1 where the record's bytes changed.
  std::vector<Byte> changed;
  // How many of them are 1.
  std::size_t changedCount = 0;
  // Held from before the read where the block was read under a lock.
  std::optional<DataFile::RangeLock> lock;
  // The flag its first text was cleaned with.
  bool flagIn = false;
  // What the stages threw; the run meets it when the block's turn comes.
  std::exception_ptr failure;
  // Where the run keeps a journal: its bytes for the block's writes, made
  // with its other stages, and the records they keep.
  ByteString journalBytes;
  std::uint64_t journalRecords = 0;

  std::int64_t end() const { return job.offset + std::int64_t(size); }
  std::size_t records(std::size_t recordSize) const { return (size + recordSize - 1) / recordSize; }
  // The first changed record, or the number of records when none changed.
  std::size_t firstChanged() const;
  bool anyChanged() const { return changedCount != 0; }
};

// What a block's stages need to make its journal entries: the run's journal
// and the file's place in it, taken when the file was opened.
struct BlockJournal {
  const UndoJournal& journal;
  JournalFileSlot slot;
};

class BlockStages {
 public:
  // Requires: `keepList` and `journal`, when set, outlive the stages; with a
  // journal, no block keeps a copy of its bytes as read: its records are
  // copied, cleaned, compared and kept in the journal a chunk at a time.
  BlockStages(const RecordKind& kind, const KeepList* keepList, const BlockJournal* journal = nullptr)
      : kind_(kind), keepList_(keepList != nullptr && !keepList->empty() ? keepList : nullptr), journal_(journal) {}

  const RecordKind& kind() const { return kind_; }
  bool keeps() const { return keepList_ != nullptr; }
  // Whether a block without a copy of its bytes as read needs room for a
  // chunk of them: to compare with them after the kept words are put back,
  // or to keep them in the journal.
  bool needsScratch() const { return keepList_ != nullptr || journal_ != nullptr; }

  // Runs every stage on `block` as `job` asks: lock, read, clean, keep and
  // compare. A failure is kept in the block, not thrown, so that it is met
  // in the block's turn. Touches only the block and what the file's detached
  // calls touch, so another thread may run it.
  void prepare(const DataFile& file, Block& block, const BlockJob& job) const;
  // The first two of those stages alone: sets the block up for `job`, takes
  // its lock and (unless `readAfterLock` is set and returns false) reads it;
  // `readAfterLock` runs between the two. A failure is kept in the block.
  template <typename Between>
  void lockAndRead(const DataFile& file, Block& block, const BlockJob& job, Between readAfterLock) const {
    start(block, job);
    try {
      lock(file, block);
      readAfterLock();
      read(file, block);
    } catch (...) {
      block.failure = std::current_exception();
    }
  }
  // The stages after the read: clean, keep, compare and, with a journal,
  // the journal's bytes for the block's writes, unless the read failed; a
  // failure is kept in the block.
  void cleanRead(Block& block) const;

  // The flag that the texts of the block's first `records` records leave,
  // `atStart` when none of them has a text. Cleaning changes no byte's
  // standing as a separator, so the cleaned bytes tell it as the bytes read.
  bool flagAfter(const Block& block, std::size_t records, bool atStart) const;

 private:
  static void start(Block& block, const BlockJob& job);
  void lock(const DataFile& file, Block& block) const;
  void read(const DataFile& file, Block& block) const;
  // Cleans the block in place, puts the kept words back and marks which
  // records changed.
  void clean(Block& block) const;
  // With a keep list or a journal and no copy of the block: a chunk at a
  // time, each copied before it is cleaned and kept, then compared with its
  // copy and, where it changed, kept in the journal.
  void cleanInChunks(Block& block, TextRun texts, CaseCleaner& cleaner) const;
  // Adds the journal's entries for `after` over `before`, the block's bytes
  // from `at`, where the run keeps a journal.
  void keepInJournal(Block& block, std::size_t at, Bytes before, Bytes after) const;

  const RecordKind& kind_;
  const KeepList* keepList_;
  const BlockJournal* journal_;
};
