// The two passes over one area's files. Each rewrites its file in place,
// record by record: a record keeps its size and its place, and of its bytes
// only the letters of its text can change case.
//
// The file-list pass recases each .FB record's description: the bytes from
// offset 14 that the length byte at offset 13 counts, never past the record's
// end. The extended-description pass recases all bytes after the first 14 of
// each .FBE record. A file whose length is not a whole number of records ends
// in a short piece, which counts as a record and is cleaned within its own
// bytes.
//
// Both follow the empty-file rule: a missing file is created by the open and
// deleted again, an empty one is deleted; the .FB size is taken at opening,
// the .FBE size at the end. Each adds one to `recordCount` per record and runs
// the one CaseCleaner of the run, whose flag carries on from text to text.
#pragma once

#include "filebase/bbs_config.h"
#include "filebase/file_session.h"
#include "filebase/run_totals.h"
#include "text/case_cleaner.h"

// The passes of one run, over the run's files, totals and cleaner; the run
// driver keeps one and runs both passes for every area.
class AreaPasses {
 public:
  AreaPasses(FileSession& session, const BbsPaths& paths, RunTotals& totals, CaseCleaner& cleaner)
      : session_(session), paths_(paths), totals_(totals), cleaner_(cleaner) {}

  void runFileListPass(const AreaEntry& area);
  void runExtDescPass(const AreaEntry& area);

 private:
  FileSession& session_;
  const BbsPaths& paths_;
  RunTotals& totals_;
  CaseCleaner& cleaner_;
};

// Cleans one .FB record (or short last piece) of `size` bytes in place.
void cleanFileListRecord(Byte* record, std::size_t size, CaseCleaner& cleaner);
// Cleans one .FBE record (or short last piece) of `size` bytes in place.
void cleanExtDescRecord(Byte* record, std::size_t size, CaseCleaner& cleaner);
