// The write of a block, in the pipeline's ordered stage on the run's
// thread: its changed records written back over themselves (DiskWriter), or,
// in a preview, only told (PreviewWriter). The pipeline takes either as a
// template parameter; both count the changed records, and nothing else tells
// the two kinds of run apart. Neither touches anything but the file, the
// run's counts and the listeners it was given.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "filebase/data_file.h"
#include "filebase/run_totals.h"
#include "filebase/undo_journal.h"
#include "passes/block.h"
#include "passes/pass_listeners.h"
#include "passes/record_writer.h"
#include "passes/shared_word_tally.h"

// Changed records closer than this are written back in one call, with the
// unchanged records between them: a write costs a system call and, where its
// page was clean, a page more for the disk to take, while the bytes between
// cost only their copy as long as they lie in pages that the changed records
// dirty anyway.
inline constexpr std::size_t kLargestJoinedGap = 4096;

// Records `first` to `last` of a block, written in one call; `changed` of
// them changed.
struct Span {
  std::size_t first;
  std::size_t last;
  std::size_t changed;
};

// The spans of the changed records of a block, in file order, found a run of
// changed records at a time, so that a block that changed throughout costs a
// few scans.
class ChangedSpans {
 public:
  ChangedSpans(const std::vector<Byte>& changed, std::size_t recordSize) : changed_(changed), recordSize_(recordSize) {}
  // The next span after those already given; nothing when none is left.
  std::optional<Span> next();

 private:
  std::size_t find(std::size_t from, Byte value) const;

  const std::vector<Byte>& changed_;
  std::size_t recordSize_;
  std::size_t from_ = 0;
};

// How the journal takes part in the rewrite of a file: not at all, or with
// each block's entries.
enum class JournalPart { none, entries };

class DiskWriter {
 public:
  // Requires: `journal` and `slot`, set unless `part` is none, outlive the
  // writer; the slot is the file's.
  DiskWriter(DataFile& file, const RecordKind& kind, RunTotals& totals, UndoJournal* journal, JournalFileSlot* slot,
             JournalPart part)
      : file_(file), kind_(kind), totals_(totals), journal_(journal), slot_(slot), part_(part) {
    assert(part == JournalPart::none || (journal != nullptr && slot != nullptr));
  }

  static constexpr bool kWrites = true;
  // Whether blocks are locked before they are written: where the file may
  // be written at all.
  bool locks() const { return file_.access() != FileAccess::readOnly; }
  // Whether the blocks keep their bytes as read: the journal's entries are
  // made a chunk at a time as the blocks are cleaned.
  bool keepsCopy() const { return false; }

  // Writes the changed spans of `block`, on the run's ordered stage or, in
  // the block's turn, on the worker that prepared it; the block holds the lock on its bytes
  // (where the file may be written), after one look at the file's size: no
  // write reaches past it. The journal's bytes for them go first, in one
  // write. Counts the changed records; false when the file was found
  // shorter than the block, whose rewrite then ended at the file's end. On a
  // file that may only be read, the first changed record fails as its write
  // would.
  bool write(const Block& block);
  // Nothing to tell: the records were counted as they were written.
  void report(const Block&, std::size_t) {}

 private:
  // Hands the journal what the block's writes change, before they are made.
  void keepInJournal(const Block& block);

  DataFile& file_;
  const RecordKind& kind_;
  RunTotals& totals_;
  UndoJournal* journal_;
  JournalFileSlot* slot_;
  JournalPart part_;
};

class PreviewWriter {
 public:
  // Requires: the listeners outlive the writer; empty ones are never called.
  PreviewWriter(const DataFile& file, const RecordKind& kind, RunTotals& totals, const ChangeListener& changes,
                const TextListener& texts, SharedWordTally* tally)
      : file_(file), kind_(kind), totals_(totals), changes_(changes), texts_(texts), tally_(tally) {}

  static constexpr bool kWrites = false;
  bool locks() const { return false; }
  // The listeners and the tally are told texts as read.
  bool keepsCopy() const { return true; }
  // Writes nothing.
  bool write(const Block&) { return true; }
  // Counts the changed records among the first `records` of `block`, hands
  // their texts as read to the tally, and tells the listeners of each text
  // and each change.
  void report(const Block& block, std::size_t records);

 private:
  const DataFile& file_;
  const RecordKind& kind_;
  RunTotals& totals_;
  const ChangeListener& changes_;
  const TextListener& texts_;
  SharedWordTally* tally_;
};
