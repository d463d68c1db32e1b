// The two passes over one area's files. Each rewrites its file in place,
// record by record: a record keeps its size and its place, and of its bytes
// only the letters of its text can change case.
//
// The file-list pass recases each .FB record's description: the bytes from
// offset 14 that the length byte at offset 13 counts, never past the record's
// end. The extended-description pass recases all bytes after the first 14 of
// each .FBE record. A file whose length is not a whole number of records ends
// in a short piece, which counts as a record and is cleaned within its own
// bytes. Each adds one to `recordCount` per record and runs the one
// CaseCleaner of the run, whose flag carries on from text to text.
//
// Only records that change are written, each under a lock on its bytes, so
// that a clean file costs one read and keeps its modification time, and a
// program that locks the records it rewrites loses no update to the run (see
// FileRewrite in file_rewrite.h, the pipeline that every pass runs). A
// missing file has no records: nothing is created and nothing fails. An
// empty one is deleted (the .FB file when it is empty at opening, the .FBE
// file when it is at the end), but only while it is still the empty file
// the pass opened.
#pragma once

#include <cstdint>
#include <optional>

#include "filebase/bbs_config.h"
#include "filebase/data_file.h"
#include "filebase/file_session.h"
#include "filebase/run_totals.h"
#include "filebase/undo_journal.h"
#include "passes/block.h"
#include "passes/block_writers.h"
#include "passes/file_rewrite.h"
#include "passes/read_ahead.h"
#include "passes/stop_request.h"
#include "passes/worker_pool.h"
#include "passes/pass_listeners.h"
#include "text/case_cleaner.h"
#include "text/keep_list.h"

// Whether the passes rewrite the files or only find what a rewrite would
// change, reading every file and writing, creating and deleting nothing.
enum class PassMode { rewrite, preview };

// The passes of one run, over the run's files, totals and cleaner; the run
// driver keeps one and runs both passes for every area.
class AreaPasses {
 public:
  // Requires: `pool` outlives the passes.
  AreaPasses(FileSession& session, const BbsPaths& paths, RunTotals& totals, CaseCleaner& cleaner, WorkerPool& pool,
             PassMode mode = PassMode::rewrite)
      : session_(session), paths_(paths), state_{totals, cleaner}, mode_(mode), readAhead_(pool) {}

  // Tells `listener` of each record that changes (a preview only).
  void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }
  // Has `journal` keep each block's entries before the block is written,
  // where it keeps a journal at all (not with --no-undo). Requires: the
  // journal outlives the passes.
  void setJournal(UndoJournal& journal) { journal_ = &journal; }
  // Tells `listener` of every text as read (a preview only).
  void setTextListener(TextListener listener) { textListener_ = std::move(listener); }
  // Has `tally` count every text as read (a preview only). Requires: the
  // tally outlives the passes.
  void setWordTally(SharedWordTally& tally) { tally_ = &tally; }
  // Restores the words of `keepList` in every text after it is cleaned.
  // Requires: the list outlives the passes.
  void setKeepList(const KeepList& keepList) { keepList_ = &keepList; }
  // Looks at `stop` after each block's write and before each file.
  // Requires: it outlives the passes.
  void setStopRequest(const StopRequest& stop) { state_.stop = &stop; }

  void runFileListPass(const AreaEntry& area);
  void runExtDescPass(const AreaEntry& area);

 private:
  // Deletes the empty area file, once the journal has kept that it did.
  void deleteIfStillEmpty(Bytes name, const FileIdentity& identity);
  // Runs the pipeline over the open `file` of `kind`; returns the file's
  // size when the rewrite found its end. A stop closes the file first.
  std::int64_t rewrite(DataFile& file, const RecordKind& kind);
  std::int64_t rewriteUntilStopped(DataFile& file, const RecordKind& kind);
  // How the journal takes part in the rewrite of the next file.
  JournalPart journalPart() const;
  // Throws RunStopped where the run was asked to stop.
  void heedStop() const;

  FileSession& session_;
  const BbsPaths& paths_;
  PassState state_;
  PassMode mode_;
  ReadAhead readAhead_;
  ChangeListener listener_;
  UndoJournal* journal_ = nullptr;
  TextListener textListener_;
  SharedWordTally* tally_ = nullptr;
  const KeepList* keepList_ = nullptr;
};
