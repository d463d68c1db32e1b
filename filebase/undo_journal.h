// The undo journal QUORL.UND in the current directory: what the last run that
// changed records needs kept to put them back. It is found by the name rules
// of the run log (the exact name, else the case-blind match; created as
// QUORL.UND), opened through the data-file layer and so never through a link.
//
// The file (docs/undo_journal.md has the table): a 32-byte header ("QUORLUND",
// the version, 0, the run's key, the journal's length once the run ended
// well), then frames, each a type byte, its body's length (4 bytes), a check
// of those two (2 bytes), the body and a checksum of all that (8 bytes), both
// checks keyed by the run; every number little-endian. A file frame names a file as the run built its
// name, with the host's identity of it and its record size; an entry frame
// holds a run of consecutive records of one such file that one write
// changed: the offset, the record count, the old bytes and the hash64 of
// each record's new bytes. A complete frame ends a run that ended well, an
// undone frame an undo of it.
//
// UndoJournal writes it for one run: nothing until the first write of a data
// file, so that a run that changes nothing leaves the journal of the run
// before as it is; then the file is emptied and each stretch's frames go
// out in one write, before the data write they stand for. The journal of the
// run before is written over rather than cut first; what is left of it
// goes at the end. readJournal and readEntry read it back for an undo,
// trusting nothing in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "filebase/data_file.h"
#include "host/host_clock.h"
#include "text/bytes.h"

inline constexpr std::string_view kJournalName = "QUORL.UND";

// What the run driver adds, on a line of its own, to a failure of the
// journal of a run that keeps one.
inline constexpr std::string_view kJournalAdvice = "run with --no-undo to recase without a journal";

// Whether a run keeps a journal, or (--no-undo) only empties the one there is
// before its first change, so that an older journal is never applied over
// newer changes.
enum class JournalUse { keep, emptyOnly };

// A file as the journal names it: the host's device and file number, without
// the time of the last change that FileIdentity holds, since the run's own
// writes change that.
struct JournalIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const JournalIdentity&, const JournalIdentity&) = default;
};

inline JournalIdentity journalIdentityOf(const FileIdentity& identity) { return {identity.device, identity.file}; }

// The counts a complete frame holds.
struct RunCounts {
  std::uint64_t recordCount = 0;
  std::uint64_t changedRecords = 0;
};

// Where a data file's entries go: its number in the journal and its record
// size. Taken on the run's ordered stage when a pass opens the file for
// rewriting, before any of its writes is encoded; the file's frame is
// written with its first entry, so a file that changes nothing costs nothing.
struct JournalFileSlot {
  std::uint32_t number = 0;
  std::size_t recordSize = 0;
  bool framed = false;
  // What its frame names, until it is written.
  ByteString name;
  JournalIdentity identity;
};

class UndoJournal {
 public:
  // The run's key is drawn here, so that entries can be made before the
  // journal is started.
  UndoJournal(FileSession& session, JournalUse use);

  // Keeps what the write about to be made of `after` over `before`, at the
  // 0-based `offset` of the file built as `fileName`, changes: the records
  // of `recordSize` bytes (the last perhaps a short piece) whose bytes
  // differ. The first call starts the journal. A failure names QUORL.UND;
  // the write must then not be made.
  // Requires: before and after have the same size.
  // The three steps below, on one thread.
  void keepWrite(Bytes fileName, const FileIdentity& identity, std::int64_t offset, std::size_t recordSize,
                 Bytes before, Bytes after);

  // Files are rewritten one at a time: the number a file gets is known when
  // it is opened, its own where the journal names it already, else the next.
  JournalFileSlot openFile(Bytes fileName, const FileIdentity& identity, std::size_t recordSize);
  // Any thread, concurrently with others: appends to `out` the journal's
  // bytes for the write of `after` over `before` at the 0-based `offset` of
  // the slot's file, and returns the records it keeps (0: the write changes
  // nothing, `out` unchanged). Touches nothing but `out`.
  // Requires: before and after have the same size.
  std::uint64_t encodeWrite(const JournalFileSlot& slot, std::int64_t offset, Bytes before, Bytes after,
                            ByteString& out) const;
  // The ordered stage, in the order of the data writes, right before the
  // write that `encoded` stands for (the bytes of one or more encodeWrite
  // calls for this slot, joined): writes them in one write. A failure names
  // QUORL.UND; the data write must then not be made.
  void appendWrite(JournalFileSlot& slot, Bytes encoded, std::uint64_t records);
  // Marks the journal complete, after a run that ended well, and puts it on
  // stable storage; nothing when the run changed nothing.
  void markComplete(const ClockReading& now, const RunCounts& counts);
  // After a failure: what was written goes to stable storage, failing
  // quietly.
  void flushQuietly();
  // The records kept so far.
  std::uint64_t keptRecords() const { return keptRecords_; }
  // Whether a failure of the journal's own file ended the run.
  bool failed() const { return failed_; }
  // Whether the journal still has to be told of the writes: a run without a
  // journal only empties the one of the run before, once, before its first
  // change, and is then done with it. Telling costs the passes a copy of
  // every block and keeps every write on the run's thread.
  bool wantsWrites() const { return use_ == JournalUse::keep || !started_; }
  // For a run without a journal: when there is no journal of a run before
  // to empty (none, or an empty one), nothing is left to do.
  void skipIfNothingToEmpty();

 private:
  void start();
  // Writes the buffer at the journal's end; its failure carries the advice.
  void writeBuffer();

  struct KeptFile {
    ByteString name;
    JournalIdentity identity;
    std::size_t recordSize;
  };

  FileSession& session_;
  JournalUse use_;
  // What this run's frames are keyed with.
  std::uint64_t key_ = 0;
  bool started_ = false;
  bool failed_ = false;
  std::optional<DataFile> file_;
  std::int64_t end_ = 0;
  // Where the disk was last asked to take the journal up to.
  std::int64_t writtenBack_ = 0;
  std::vector<KeptFile> files_;
  ByteString buffer_;
  std::uint64_t keptRecords_ = 0;
};

// ---- Reading it back.

// A file frame.
struct JournalFile {
  ByteString name;
  JournalIdentity identity;
  std::size_t recordSize = 0;
};

// Where an entry frame lies, and what it covers.
struct JournalEntry {
  std::size_t fileIndex = 0;
  std::int64_t offset = 0;  // 0-based, in the file
  std::size_t recordCount = 0;
  std::size_t oldSize = 0;  // the old bytes: whole records, the last perhaps a piece
  std::int64_t frameAt = 0;  // 0-based, in the journal
};

struct JournalContents {
  // The run's key, which every frame's checks are made with.
  std::uint64_t key = 0;
  std::vector<JournalFile> files;
  std::vector<JournalEntry> entries;  // in the order of the run's writes
  std::uint64_t recordCount = 0;      // the records of all entries
  // A complete frame ended it: the run ended well.
  bool complete = false;
  // An undo of it ended well.
  bool undone = false;
  // The journal's length up to its last whole frame: an undone frame goes
  // there.
  std::int64_t end = 0;
};

// One entry's bytes: the old bytes and the hash64 of each record's new ones.
struct EntryBytes {
  ByteString oldBytes;
  std::vector<std::uint64_t> newHashes;
};

// Reads and checks the whole open journal `journal`. A frame cut short at
// its end (a run killed while writing it) is left out, as a header cut
// short is an empty journal; any other damage throws a RunFailure naming
// the journal and the byte where it lies. Requires: the file is not empty.
JournalContents readJournal(DataFile& journal);
// Reads `entry` of `contents` again, checked again: the journal may not
// change between.
EntryBytes readEntry(DataFile& journal, const JournalContents& contents, const JournalEntry& entry);
// Appends the undone frame at `contents.end` and puts it on stable storage.
void markUndone(DataFile& journal, const JournalContents& contents, const ClockReading& now,
                std::uint64_t putBack, std::uint64_t leftAlone);
