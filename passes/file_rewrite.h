// FileRewrite is the pipeline of the passes over one open file, from its
// start to its end, a block of whole records at a time, in three stages:
//
//   read ahead   ordered    plan the next blocks and hand them out (ReadAhead)
//   prepare      parallel   lock if free, read, clean, keep, compare: on any worker
//   carry        ordered    the block in turn: checked, counted, written, told
//
// The last stage runs on the run's thread, one block at a time in file order
// (carry()); it alone touches the run's counts, cleaner and listeners, and it
// does no work per record beyond what a listener asks for. Its write of a
// block is made, in its turn, on the worker that prepared the block, where
// one did (see read_ahead.h). The Writer writes
// (DiskWriter) or only tells (PreviewWriter); nothing else tells the two
// kinds of run apart. docs/pipeline.md tells why the result on disk, the
// counts and the flag are those of one record at a time, and what a program
// that writes beside the run may rely on.
#pragma once

#include <cstdint>

#include "filebase/data_file.h"
#include "filebase/run_totals.h"
#include "passes/block.h"
#include "passes/read_ahead.h"
#include "passes/stop_request.h"
#include "text/case_cleaner.h"

// What the passes carry from one file to the next: the run's counts and
// cleaner, whether the last block had changes, so that the next one is
// locked before it is read, and the request to stop, if the run heeds one.
struct PassState {
  RunTotals& totals;
  CaseCleaner& cleaner;
  bool lockFirst = false;
  const StopRequest* stop = nullptr;
};

template <typename Writer>
class FileRewrite {
 public:
  // Requires: `file`, `stages`, `readAhead`, `state` and `writer` outlive the
  // rewrite, and no block of `readAhead` is in flight.
  FileRewrite(const DataFile& file, const BlockStages& stages, ReadAhead& readAhead, PassState& state, Writer& writer);
  // Waits for the blocks in flight and lets every lock go.
  ~FileRewrite() { readAhead_.drop(); }
  FileRewrite(const FileRewrite&) = delete;
  FileRewrite& operator=(const FileRewrite&) = delete;

  // Returns the file's size when the rewrite found its end. Throws the
  // first failure in file order, and RunStopped at a request to stop.
  std::int64_t run();

 private:
  enum class Carried { on, fileShorter };

  // The ordered stage of the block in turn, from its parallel stages to its
  // write, with its lock held until the end.
  Carried carry(Block& block);
  // Throws what the block's stages threw, in its turn.
  static void meetFailure(const Block& block);
  // A block read ahead with another flag than the run has now, or without a
  // lock where it needs changes, is read again, here and in its turn.
  void readAgainWhereWrong(Block& block);
  // Counts the block's records; a record counted before, the short piece
  // read again whole, is not counted twice.
  void count(const Block& block);
  // For the block that ended the file as far as its read saw: takes the
  // size again and plans on from there; `records` loses the short piece
  // that is then read again whole.
  void findEnd(const Block& block, std::size_t& records);
  // Throws RunStopped where the run was asked to stop.
  void heedStop();
  LockChoice lockAhead() const { return writer_.locks() && state_.lockFirst ? LockChoice::ifFree : LockChoice::none; }
  LockChoice lockInTurn() const { return writer_.locks() && state_.lockFirst ? LockChoice::wait : LockChoice::none; }

  const DataFile& file_;
  const BlockStages& stages_;
  ReadAhead& readAhead_;
  PassState& state_;
  Writer& writer_;
  const ReadAhead::WriteStage write_;
  // The bytes whose records have been counted.
  std::int64_t counted_ = 0;
};
