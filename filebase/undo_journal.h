// The undo journal QUORL.UND in the current directory: the history of the
// runs that changed records, oldest first, each kept until it is undone. It
// is found by the name rules of the run log (the exact name, else the
// case-blind match; created as QUORL.UND), opened through the data-file
// layer and so never through a link. docs/undo_journal.md has the layout.
//
// A 32-byte header ("QUORLUND", the version, where the first kept run starts,
// how far every frame is known sound), then frames: a type byte, its body's
// length (4 bytes), a check of those two (2 bytes), the body, and a checksum
// of all that (8 bytes). A run's frames are keyed by its own random key; the
// frame that starts a run (its key, date and time, letter setting) and the
// frame that marks a run undone are keyed by 0. A file frame names a data
// file; an entry frame holds the records one write changed, each as the
// hash64 of its new bytes and the letters the run flipped (case_flips.h);
// a complete or stopped frame ends a run.
//
// UndoJournal writes one run: nothing until the first write of a data file,
// so that a run that changes nothing leaves the journal as it is; then the
// runs already undone are dropped, and the run's frames go after the others,
// each write's in one write before the data write it stands for. A run that
// ends drops the oldest runs beyond the bound. readJournalLayout and
// JournalRunReader read it back for an undo, trusting nothing in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filebase/data_file.h"
#include "host/host_clock.h"
#include "text/bytes.h"
#include "text/letters.h"

inline constexpr std::string_view kJournalName = "QUORL.UND";

// What the run driver adds, on a line of its own, to a failure of the
// journal of a run that keeps one.
inline constexpr std::string_view kJournalAdvice =
    "free some space and run again, or put back what was done with quorl --undo";

// How many runs the journal keeps at most.
inline constexpr std::size_t kMostRunsKept = 64;

// Whether a run keeps a journal, or (--no-undo) adds nothing to it and
// leaves it as it is.
enum class JournalUse { keep, none };

// A file as the journal names it: the host's device and file number, without
// the time of the last change that FileIdentity holds, since the run's own
// writes change that.
struct JournalIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const JournalIdentity&, const JournalIdentity&) = default;
};

inline JournalIdentity journalIdentityOf(const FileIdentity& identity) { return {identity.device, identity.file}; }

// The counts an end frame holds, and what bounds the journal.
struct RunCounts {
  std::uint64_t recordCount = 0;
  std::uint64_t changedRecords = 0;
  // The bytes of the base's area files: all runs together keep no more.
  std::uint64_t areaFileBytes = 0;
};

// Where a data file's entries go: its number in the journal and its record
// size. Taken on the run's ordered stage when a pass opens the file for
// rewriting, before any of its writes is encoded; the file's frame is
// written with its first entry, so a file that changes nothing costs nothing.
struct JournalFileSlot {
  std::uint32_t number = 0;
  std::size_t recordSize = 0;
  bool framed = false;
  // What its frame names.
  ByteString name;
  JournalIdentity identity;
};

class UndoJournal {
 public:
  // The run's key is drawn here, so that entries can be made before the
  // journal is started; `letters` is the run's letter setting, `started` the
  // time it started.
  UndoJournal(FileSession& session, JournalUse use, Letters letters, const ClockReading& started);

  // The three steps below, on one thread.
  void keepWrite(Bytes fileName, const FileIdentity& identity, std::int64_t offset, std::size_t recordSize,
                 Bytes before, Bytes after);

  // Files are rewritten one at a time: the number a file gets is known when
  // it is opened, its own where the run named it already, else the next.
  JournalFileSlot openFile(Bytes fileName, const FileIdentity& identity, std::size_t recordSize);
  // Any thread, concurrently with others: appends to `out` the journal's
  // bytes for the write of `after` over `before` at the 0-based `offset` of
  // the slot's file, and returns the records it keeps (0: the write changes
  // nothing, `out` unchanged). Touches nothing but `out`. Throws a
  // RunFailure naming QUORL.UND, `out` unchanged, when a record would change
  // in more than the case of letters: no undo could give that back.
  // Requires: before and after have the same size.
  std::uint64_t encodeWrite(const JournalFileSlot& slot, std::int64_t offset, Bytes before, Bytes after,
                            ByteString& out) const;
  // The ordered stage, in the order of the data writes, right before the
  // write that `encoded` stands for (the bytes of one or more encodeWrite
  // calls for this slot, joined): writes them in one write. A failure names
  // QUORL.UND; the data write must then not be made.
  void appendWrite(JournalFileSlot& slot, Bytes encoded, std::uint64_t records);

  // Keeps that the run is about to delete the empty area file built as
  // `fileName`, so that an undo creates it again. A failure names QUORL.UND;
  // the file must then not be deleted.
  void keepDeletion(Bytes fileName);

  // Ends the run's frames with its complete frame, drops the oldest runs
  // beyond the bound and puts the journal on stable storage; nothing when
  // the run changed nothing.
  void markComplete(const ClockReading& now, const RunCounts& counts);
  // The same for a run that was stopped: its stopped frame, no run dropped.
  void markStopped(const ClockReading& now, const RunCounts& counts);
  // After a failure: what was written goes to stable storage, failing
  // quietly.
  void flushQuietly();

  // The records kept so far.
  std::uint64_t keptRecords() const { return keptRecords_; }
  // Whether a failure of the journal's own file ended the run.
  bool failed() const { return failed_; }
  // Whether the passes must tell it of the writes: telling costs them a
  // copy of every block.
  bool wantsWrites() const { return use_ == JournalUse::keep; }
  // After markComplete: the runs kept, and the oldest it dropped to stay
  // within the bound.
  std::size_t runsKept() const { return runsKept_; }
  std::size_t runsDropped() const { return runsDropped_; }

 private:
  void start();
  void endRun(Byte type, const ClockReading& now, const RunCounts& counts);
  void dropBeyondBound(std::uint64_t boundBytes);
  // Writes the buffer at the journal's end; its failure carries the advice.
  void writeBuffer();
  // Puts what was written on stable storage when enough of it is waiting.
  void syncIfDue();
  void sync();

  struct KeptFile {
    ByteString name;
    JournalIdentity identity;
    std::size_t recordSize;
  };

  FileSession& session_;
  JournalUse use_;
  Letters letters_;
  ClockReading started_;
  // What this run's frames are keyed with.
  std::uint64_t key_ = 0;
  bool begun_ = false;
  bool failed_ = false;
  std::optional<DataFile> file_;
  // The journal's length, 0-based: where this run's next frames go.
  std::int64_t end_ = 0;
  std::int64_t firstRun_ = 0;
  // Where each run kept before this one starts.
  std::vector<std::int64_t> runStarts_;
  // Where this run's start frame lies.
  std::int64_t runStart_ = 0;
  std::int64_t synced_ = 0;
  // How far the disk was asked to start writing the journal out.
  std::int64_t writingBack_ = 0;
  std::uint64_t lastSyncMs_ = 0;
  std::vector<KeptFile> files_;
  ByteString buffer_;
  std::uint64_t keptRecords_ = 0;
  std::size_t runsKept_ = 0;
  std::size_t runsDropped_ = 0;
};

// ---- Reading it back.

// How a run ended.
enum class RunEnd { killed, complete, stopped };

struct JournalRun {
  std::uint64_t key = 0;
  ClockReading started;
  Letters letters = Letters::ascii;
  // 0-based, in the journal: its first frame, and just past its last.
  std::int64_t start = 0;
  std::int64_t end = 0;
  // The records of its entries.
  std::uint64_t recordCount = 0;
  RunEnd ending = RunEnd::killed;
  bool undone = false;
};

struct JournalLayout {
  std::vector<JournalRun> runs;  // oldest first
  std::int64_t firstRun = 0;
  // Up to where the header says every frame is sound.
  std::int64_t soundUpTo = 0;
  // Just past the last whole frame: a new frame goes there.
  std::int64_t end = 0;
};

// The name of the run a line of the undo shows: "MM-DD-YYYY HH:MM:SS".
std::string runTime(const ClockReading& started);

// How much of the journal is read: every frame whole, or, up to where the
// header says all is sound, only what tells the runs apart (the heads of
// their files' and entries' frames), as a run that adds itself needs.
enum class LayoutCheck { whole, runsOnly };

// Reads and checks the open journal, frame by frame, in a bounded amount of
// memory. Frames cut short at its end (a run killed while writing them) are
// left out; any other damage, and a journal of another version, throws a
// RunFailure naming the journal and the byte where it lies. An empty file is
// a journal with no runs. With runsOnly, the runs' record counts are not
// known.
JournalLayout readJournalLayout(DataFile& journal, LayoutCheck check = LayoutCheck::whole);

// A file frame of a run.
struct JournalFile {
  ByteString name;
  JournalIdentity identity;
  std::size_t recordSize = 0;
};

// One record of an entry: where it lies, the hash64 of the bytes the run
// wrote, and the flip set (case_flips.h) that made them.
struct JournalRecord {
  std::int64_t offset = 0;  // 0-based, in its file
  std::size_t size = 0;     // the record's size, or a short last piece's
  std::uint64_t newHash = 0;
  Bytes flips;
};

// The frames of one run, read again in order, checked again (the journal may
// change between), one at a time.
class JournalRunReader {
 public:
  JournalRunReader(DataFile& journal, const JournalRun& run);
  enum class Kind { file, entry, deleted, end };
  // How much of an entry is read: its records, or (as an index of where
  // each file's entries lie needs) its file alone, its records still
  // covered by the frame's checksum.
  enum class Read { whole, fileOnly };
  // The next frame; `end` after the run's last. A file frame fills file(),
  // an entry entryFile() and, read whole, records() (the views hold until
  // the next call), a deleted empty file deletedName().
  Kind next(Read read = Read::whole);
  std::int64_t frameAt() const { return frameAt_; }
  const JournalFile& file() const { return file_; }
  std::uint32_t entryFile() const { return entryFile_; }
  // Where an entry's records lie in its file: the first one's offset, and
  // just past the last one's bytes.
  std::int64_t entryStart() const { return entryStart_; }
  std::int64_t entryEnd() const { return entryEnd_; }
  const std::vector<JournalRecord>& records() const { return records_; }
  // Reads on from `at`, a frame's start that an earlier pass returned.
  void seek(std::int64_t at);

 private:
  DataFile& journal_;
  const JournalRun& run_;
  std::int64_t at_;
  std::int64_t frameAt_ = 0;
  // Just past the furthest file frame read.
  std::int64_t furthest_ = 0;
  std::vector<std::size_t> recordSizes_;
  // The bytes at `at`, fewer at the journal's end; they hold until the next
  // call.
  Bytes bytesAt(std::int64_t at, std::size_t count);
  ByteString chunk_;
  std::int64_t chunkStart_ = -1;
  std::size_t chunkHeld_ = 0;
  JournalFile file_;
  std::uint32_t entryFile_ = 0;
  std::int64_t entryStart_ = 0;
  std::int64_t entryEnd_ = 0;
  std::vector<JournalRecord> records_;
};

// Appends the frame that marks `run` of `layout` undone (put back and left
// as they are as its counts), names in the header that every frame up to
// there is sound, and puts the journal on stable storage.
void markUndone(DataFile& journal, JournalLayout& layout, JournalRun& run, const ClockReading& now,
                std::uint64_t putBack, std::uint64_t leftAlone);
