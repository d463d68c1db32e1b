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
// FileRewrite in area_passes.cc). A missing file has no records: nothing is
// created and nothing fails. An empty one is deleted (the .FB file when it is
// empty at opening, the .FBE file when it is at the end), but only while it is
// still the empty file the pass opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "filebase/bbs_config.h"
#include "filebase/file_session.h"
#include "passes/pass_buffers.h"
#include "passes/record_workers.h"
#include "filebase/run_totals.h"
#include "text/case_cleaner.h"
#include "text/keep_list.h"

// Whether the passes rewrite the files or only find what a rewrite would
// change, reading every file and writing, creating and deleting nothing.
enum class PassMode { rewrite, preview };

// One record whose text a rewrite changes: its 1-based number in its file,
// its text as stored and as the rewrite makes it. For a .FB record the text
// is the description that the length byte counts; for a .FBE record all the
// bytes after the first 14. The views hold only for the call they are given
// to.
struct RecordChange {
  std::uint64_t recordNumber = 0;
  Bytes before;
  Bytes after;
};

// Told of every changed record of a file built as `fileName`, in file order.
using ChangeListener = std::function<void(Bytes fileName, const RecordChange& change)>;

// A stretch of whole records (the last perhaps a short piece) that a rewrite
// is about to write over: the file as the run built its name and as the host
// knows it, the stretch's 0-based offset in the file and its records' size,
// its bytes as read under the lock that the write is made under, and as they
// will be written. Records of the stretch whose bytes are the same in both
// are written unchanged, since they lie between changed ones.
struct StretchWrite {
  Bytes fileName;
  FileIdentity identity;
  std::int64_t offset = 0;
  std::size_t recordSize = 0;
  Bytes before;
  Bytes after;
};

// Told of every stretch before its write is made, so that the write can be
// undone: one call at a time, in the order of the writes, while the
// stretch's lock is held. A failure it throws (a RunFailure) ends the run
// before that write.
using WriteListener = std::function<void(const StretchWrite& write)>;

// Told of every text of the base as it is in the file, before it is cleaned,
// in run order: a .FB record's description as its length byte counts it
// (never past the record's end), a .FBE record's bytes after the first 14,
// a short piece's within its own bytes. Only in a preview; the view holds for
// the call alone.
using TextListener = std::function<void(Bytes text)>;

// The passes of one run, over the run's files, totals and cleaner; the run
// driver keeps one and runs both passes for every area.
class AreaPasses {
 public:
  AreaPasses(FileSession& session, const BbsPaths& paths, RunTotals& totals, CaseCleaner& cleaner,
             PassMode mode = PassMode::rewrite)
      : session_(session), paths_(paths), totals_(totals), cleaner_(cleaner), mode_(mode) {}

  // Tells `listener` of each record that changes (or, in a preview, would).
  void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }
  // Tells `listener` of each stretch before it is written (a rewrite only).
  void setWriteListener(WriteListener listener) { writeListener_ = std::move(listener); }
  // Tells `listener` of every text as read (a preview only).
  void setTextListener(TextListener listener) { textListener_ = std::move(listener); }
  // Restores the words of `keepList` in every text after it is cleaned.
  // Requires: the list outlives the passes.
  void setKeepList(const KeepList& keepList);

  void runFileListPass(const AreaEntry& area);
  void runExtDescPass(const AreaEntry& area);

 private:
  FileSession& session_;
  PassBuffers buffers_;
  const BbsPaths& paths_;
  RunTotals& totals_;
  CaseCleaner& cleaner_;
  PassMode mode_;
  ChangeListener listener_;
  WriteListener writeListener_;
  TextListener textListener_;
  const KeepList* keepList_ = nullptr;
  // The threads that share the keep list's work, started only with a list.
  std::unique_ptr<RecordWorkers> workers_;
  // Whether the last block rewritten had changes: the next block is then
  // locked before it is read.
  bool lockFirst_ = false;
};

// Cleans one .FB record (or short last piece) of `size` bytes in place.
void cleanFileListRecord(Byte* record, std::size_t size, CaseCleaner& cleaner);
// Cleans one .FBE record (or short last piece) of `size` bytes in place.
void cleanExtDescRecord(Byte* record, std::size_t size, CaseCleaner& cleaner);
