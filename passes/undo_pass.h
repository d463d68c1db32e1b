// The undo of the last journaled run: for each area of the area list, as a
// run walks them, the area's .FB and .FBE files, named as a run builds their
// names, get back the old bytes of the journal's entries for them. The
// journal is not trusted: an entry is applied only to a file that is one of
// these now, by the host's identity, with the record size of its kind; an
// entry for any other file is left alone, whatever its name says.
//
// Each entry is read again, checked, locked as a run locks what it rewrites,
// and read from the file under that lock; then each of its records is
// - put back, when its bytes hash as the run's new bytes: the old bytes are
//   written over them;
// - counted as put back, with no write, when it holds its old bytes;
// - put back too, where the run was killed, when it lies in the write the
//   run had in hand and holds its new bytes up to the start of a page and
//   its old ones from there: that write was cut off between two pages;
// - left as it is otherwise (the BBS changed it since, or the file is now
//   shorter than the record).
// Entries go back from the last to the first, so a record the run wrote
// twice comes back through both. Nothing is written past a file's end or
// outside the records the entries name. A preview finds the same without a
// lock or a write, from the first entry to the last, and tells the change
// listener of each record it would write, in file order, with its text as it
// is and as it would be put back.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "filebase/bbs_config.h"
#include "filebase/file_session.h"
#include "filebase/undo_journal.h"
#include "passes/area_passes.h"

struct UndoCounts {
  // Records the journal holds.
  std::uint64_t recordCount = 0;
  // Of those, the records that hold their old bytes after the undo.
  std::uint64_t putBack = 0;
  std::uint64_t leftAlone() const { return recordCount - putBack; }
};

class UndoPass {
 public:
  // Requires: `journal` and `contents` outlive the pass.
  UndoPass(FileSession& session, const BbsPaths& paths, DataFile& journal, const JournalContents& contents,
           PassMode mode);

  void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }

  // Puts back the entries for the two files of `area`.
  void runArea(const AreaEntry& area);

  const UndoCounts& counts() const { return counts_; }

 private:
  void undoFile(Bytes name, std::size_t recordSize);
  // Puts back what `entry` holds in `file`.
  void undoEntry(DataFile& file, const JournalEntry& entry);

  FileSession& session_;
  const BbsPaths& paths_;
  DataFile& journal_;
  const JournalContents& contents_;
  PassMode mode_;
  ChangeListener listener_;
  UndoCounts counts_;
  // The journal's files already undone: an area list may name a file twice.
  std::vector<bool> fileDone_;
  ByteString now_;
  // Where the write lay that a killed run had in hand: the block of its
  // file that holds the journal's last entry. None for a run that ended.
  struct LastWrite {
    std::size_t fileIndex;
    std::int64_t blockStart;
    std::int64_t blockEnd;
    bool holds(const JournalEntry& entry) const {
      return entry.fileIndex == fileIndex && entry.offset >= blockStart && entry.offset < blockEnd;
    }
  };
  std::optional<LastWrite> lastWrite_;
};
