// FileRewrite is the pipeline of the passes over one open file: from its
// start to its end, a block of whole records at a time, every block goes
// through the same stages, read, clean, keep and compare (BlockStages, on a
// lane's thread), then lock and write (the Writer, in file order, on the
// lane's helper while the run's thread reads the next block, or on the
// run's thread). The Writer is a DiskWriter for a rewrite and a
// PreviewWriter, which writes nothing, for a preview; how many lanes share
// the blocks is a parameter of the run, one lane being the run's thread
// alone. Counting, reporting and carrying the flag stay on the run's
// thread, in file order.
//
// The result on disk, the counts and the cleaner's flag are those of
// reading, cleaning and writing back one record at a time: every text is
// cleaned in file order, a cleaned byte depends only on it, the byte before
// it and the flag carried in, and the records are written, counted and told
// in file order on one thread. Only records that changed are written, so a
// clean file is read and left as it was, its modification time and its
// holes included.
//
// Every byte written was read, compared and written under a lock for
// writing on its block, held from before the read to after the write: a
// program that locks a record to rewrite it (as a BBS does) either has its
// update in the file before the bytes are read, or waits until they are
// written and then makes it. Once a block has held changes the next blocks
// are locked before they are read, since a base that needs one change mostly
// needs many; a block read without a lock that turns out to need changes is
// locked and read again in its turn. A block read ahead by a helper takes
// its lock only if it is free at once, so that the run waits for another
// program's lock only in the block's turn, after every write before it; and
// it reads the byte before it for the flag that its first text starts with,
// which the run's thread checks in the block's turn: a block cleaned with
// another flag than the run has then is read again. Failures are met in the
// same order as on one thread: a helper's failure is thrown in its block's
// turn.
//
// A file found shorter than what is rewritten is never made longer again:
// the size is taken once a block, under its lock, right before its writes,
// which never reach past it, and the rewrite ends at the file's end. A file
// that grew after its short last piece was read has that record read again
// from its start, so that every later block starts on a record.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include "filebase/data_file.h"
#include "filebase/run_totals.h"
#include "passes/block.h"
#include "passes/pass_lanes.h"
#include "passes/stop_request.h"
#include "text/case_cleaner.h"

// What the passes carry from one file to the next: the run's counts and
// cleaner, whether the last block had changes, so that the next one is
// locked before it is read, and the stop request they poll.
struct PassState {
  RunTotals& totals;
  CaseCleaner& cleaner;
  bool lockFirst = false;
  StopRequest stop;
};

template <typename Writer>
class FileRewrite {
 public:
  // Requires: `file`, `stages`, `lanes`, `state` and `writer` outlive the
  // rewrite; 1 <= threads.lanes <= PassLanes::kMostLanes.
  FileRewrite(const DataFile& file, const BlockStages& stages, PassLanes& lanes, const PassThreads& threads,
              PassState& state, Writer& writer);
  // Waits for the helpers and lets every lock go: the lanes reach the file.
  ~FileRewrite() { dropAhead(); }
  FileRewrite(const FileRewrite&) = delete;
  FileRewrite& operator=(const FileRewrite&) = delete;

  // Returns the file's size when the rewrite found its end. Throws
  // RunStopped, once the writes of the block in turn are made, when a stop
  // is requested.
  std::int64_t run();

 private:
  // Where the blocks not yet handed out lie: whole records from `next` up to
  // the end as last seen, so that a read stops there without a second call
  // to find the end, and every block starts on a record even if the file
  // grows meanwhile.
  struct Plan {
    std::size_t recordSize;
    std::size_t blockSize;
    std::int64_t next = 0;
    std::int64_t size = 0;
    bool done() const { return next >= size; }
    BlockJob take();
  };

  // Hands out the blocks of the plan up to block `upTo` (not included):
  // to the helpers, which start on them, and to lane 0, whose blocks wait
  // for their turn.
  void handOut(std::uint64_t upTo);
  // The next block in file order, its stages done and fit to be written;
  // nothing once the plan is done.
  Block* takeNext();
  // Runs the stages on `block` on this thread, in its turn, as the plan
  // handed it out, or (`again`) once more; a failure stays in the block.
  enum class Read { first, again };
  void prepareInTurn(Block& block, LockChoice lock, Read read);
  // Writes `block`, the block in turn: on the helper of its lane, where it
  // has one and the writer may write from any thread, else here once the
  // writes before it are made. False when the file was found shorter.
  bool write(Block& block);
  // Waits for the writes in hand, if any, and takes up what came of them:
  // their failure is thrown, false returned when they found the file
  // shorter than their block; then lets their block's lock go.
  bool settleWrites();
  // Ends the rewrite where a stop was asked for: after the writes in hand,
  // before any later block is read again or written.
  [[noreturn]] void stopHere();
  // Drops the blocks handed out and plans anew from `offset` in a file of
  // `size` bytes.
  void startOver(std::int64_t offset, std::int64_t size);
  // Drops the blocks handed out: waits for their helpers and lets every lock
  // go.
  void dropAhead();
  // Counts the block's records; a record counted before, the short piece
  // read again whole, is not counted twice.
  void count(const Block& block);
  LockChoice lockAhead() const { return writer_.locks() && state_.lockFirst ? LockChoice::ifFree : LockChoice::none; }
  LockChoice lockInTurn() const { return writer_.locks() && state_.lockFirst ? LockChoice::wait : LockChoice::none; }

  const DataFile& file_;
  const BlockStages& stages_;
  PassLanes& lanes_;
  PassState& state_;
  Writer& writer_;
  Plan plan_;
  // The jobs handed to the helpers, by lane.
  std::vector<BlockJob> jobs_;
  // Blocks are numbered from the plan's start, block i in lane i % lanes:
  // the next to take in turn, and the next to hand out.
  std::uint64_t turn_ = 0;
  std::uint64_t handedOut_ = 0;
  // The blocks of the plan whose reads are done, in file order.
  std::atomic<std::uint32_t> readsDone_{0};
  // The bytes whose records have been counted.
  std::int64_t counted_ = 0;
  // The lane of the block in turn.
  unsigned lane_ = 0;
  // The writes of a block on its helper, taken up before anything that
  // comes after them in file order: the next writes, a failure, the file's
  // size at its end.
  struct WritesInHand {
    bool pending = false;
    unsigned lane = 0;
    bool whole = true;  // false when the file was found shorter
    std::exception_ptr failure;
  };
  WritesInHand writes_;
  // Whether writes in hand found the file shorter than their block.
  bool shrank_ = false;
};
