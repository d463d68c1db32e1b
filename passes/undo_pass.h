// The undo of one run of the journal: the records it changed get back the
// letter case they had, in the base's own area files only. The journal is
// not trusted: an entry is applied only to a .FB or .FBE file that an area of
// the area list names now, by the name the run built, with the host's
// identity and the record size of its kind the journal gives; an entry for
// any other file is left alone, whatever it says.
//
// Each record of an entry is read under the lock a run rewrites under, then
// - put back, when its bytes hash as the run's new bytes: the letters the run
//   flipped are flipped again, and only within the record's text;
// - counted as put back, with no write, when flipping them gives the run's
//   new bytes: it holds its old ones already;
// - put back too when it was left cut off at a page by a killed undo (its
//   old bytes up to the page, the run's after) or, in a run that was killed,
//   by that kill (the run's bytes up to the page, the old ones after): the
//   hash of the run's bytes tells such a record, wherever the write in hand
//   was, however many entries it took;
// - left as it is otherwise (the BBS changed it since, or the file is now
//   shorter than the record, or a short piece is no longer at its end).
// An entry whose flips would touch a byte that is not a letter of the text
// of a record that holds the run's bytes is damage: it is found before
// anything is written, and nothing is. Files go back from the last the run
// wrote to the first. A preview finds the same without a lock or a write and
// tells the change listener of each record it would write, with its text as
// it is and as it would be put back.
//
// Memory: the run's files and where each one's entries lie, one entry at a
// time; time: the areas plus the entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "filebase/bbs_config.h"
#include "filebase/file_session.h"
#include "filebase/undo_journal.h"
#include "passes/area_passes.h"
#include "passes/block.h"

struct UndoCounts {
  // Records the run's entries hold.
  std::uint64_t recordCount = 0;
  // Of those, the records that hold their old bytes after the undo.
  std::uint64_t putBack = 0;
  std::uint64_t leftAlone() const { return recordCount - putBack; }
};

class UndoPass {
 public:
  // Requires: `journal` and `run` outlive the pass.
  UndoPass(FileSession& session, const BbsPaths& paths, DataFile& journal, const JournalRun& run, PassMode mode);

  void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }
  // Told, in a preview, of the area whose file's changes the change listener
  // is told of next.
  void setAreaListener(std::function<void(Bytes areaName)> listener) { areaListener_ = std::move(listener); }

  // Reads the run's frames: its files, and where each one's entries lie.
  void indexRun();
  // Takes, of the two files of `area`, those the run's journal names and
  // that are the files it names; creates again, empty, a file the run
  // deleted when it was empty.
  void noteArea(const AreaEntry& area);
  // Checks every entry of the files taken, then puts them back (a preview:
  // finds what would be).
  void putBack();

  const UndoCounts& counts() const { return counts_; }

 private:
  struct RunFile {
    JournalFile named;
    const RecordKind* kind = nullptr;  // once taken
    ByteString areaName;               // of the area it was taken for
  };
  // The entries of one file that follow each other in the journal.
  struct Stretch {
    std::uint32_t file;
    std::int64_t firstFrame;
    std::int64_t lastFrame;
    // Just past the bytes of its last entry's last record.
    std::int64_t end;
  };
  enum class Found { putBack, alreadyBack, left, damage };

  void takeFile(Bytes name, const RecordKind& kind, Bytes areaName);
  // Goes through the stretches, newest first; `writes` when putting back.
  void goThrough(bool writes);
  // Whether it wrote.
  bool undoEntry(DataFile& file, const RunFile& runFile, const std::vector<JournalRecord>& records, bool killedRun,
                 bool writes, std::int64_t frameAt);
  // Whether the entry's `record` is damage, as examine would find it, at
  // less cost: it neither tells what it holds nor changes `now`.
  bool isDamage(const JournalRecord& record, const RecordKind& kind, Byte* now, std::size_t got,
                std::int64_t fileSize) const;
  [[noreturn]] void damaged(std::int64_t frameAt) const;
  Found examine(const JournalRecord& record, const RecordKind& kind, const Byte* now, std::size_t got,
                std::int64_t fileSize, bool killedRun, Byte* old) const;

  FileSession& session_;
  const BbsPaths& paths_;
  DataFile& journal_;
  const JournalRun& run_;
  PassMode mode_;
  ChangeListener listener_;
  std::function<void(Bytes areaName)> areaListener_;
  UndoCounts counts_;
  std::optional<JournalRunReader> reader_;
  // A file written on each file system, kept open until they are flushed.
  std::vector<DataFile> flushLater_;
  std::vector<RunFile> files_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> byName_;
  std::vector<ByteString> deleted_;
  std::vector<Stretch> stretches_;
  ByteString now_;
  ByteString old_;
  mutable ByteString scratch_;
};
