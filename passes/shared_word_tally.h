// SharedWordTally counts the texts of a run for --suggest-keep on the run's
// workers, so that the counting, which costs several times what reading and
// cleaning the texts does, runs beside the walk instead of after each block.
// The ordered stage hands it each block's records as read (or single
// texts), copied into a batch in one go; full batches are counted on the
// pool's workers, each batch into a WordTally of its own, and at the end the
// tallies are merged. Each text carries its number in run order, so the
// merged tally is the one a single tally of every text in turn would be. It
// touches nothing but its batches, and the pool's workers through its jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "passes/block.h"
#include "passes/worker_pool.h"
#include "text/bytes.h"
#include "text/keep_suggestion.h"
#include "text/letters.h"

class SharedWordTally {
 public:
  // With a pool of no workers the texts are counted on the calling thread
  // as they come. Requires: `pool` outlives the tally.
  SharedWordTally(Letters letters, WorkerPool& pool);
  // Waits for the batches being counted, also when the run ended early.
  ~SharedWordTally();
  SharedWordTally(const SharedWordTally&) = delete;
  SharedWordTally& operator=(const SharedWordTally&) = delete;

  // Counts `text`, the next text of the run.
  void addText(Bytes text);
  // Counts the texts of the `count` records of `kind` at `records`, the
  // next of the run, of `size` bytes in all (the last perhaps a short
  // piece).
  void addRecords(const RecordKind& kind, const Byte* records, std::size_t size, std::size_t count);
  // Waits for every text added to be counted, and returns the tally of them
  // all.
  WordTally finish();

 private:
  // Texts one after another, with where each ends, or whole records of one
  // kind; the number of the first; and the tally it is counted into.
  struct Batch {
    ByteString bytes;  // kBatchBytes, of which `used` hold texts or records
    std::size_t used = 0;
    std::vector<std::uint32_t> ends;  // for texts: kBatchTexts, of which `count` are texts'
    std::size_t count = 0;
    const RecordKind* kind = nullptr;  // for records
    std::uint64_t firstNumber = 0;
    WordTally tally;
    WorkerPool::Job work;
    explicit Batch(Letters letters) : tally(letters), work([this] { countInto(); }) {}
    void countInto();
  };
  // A batch is handed over about once for every block of records that the
  // passes read; smaller ones cost more in handing over than they saved at
  // the end, where the workers count what they have in hand.
  static constexpr std::size_t kBatchBytes = kBlockBytes;
  static constexpr std::size_t kBatchTexts = 16384;

  // The batch to fill, empty, once a batch of `kind` (nullptr: texts) has
  // room for `size` bytes more.
  Batch& room(const RecordKind* kind, std::size_t size);
  // Hands the batch in hand to the workers and takes the next.
  void handOver();

  WorkerPool& pool_;
  // Batches in all: two for each worker, one being counted and one waiting;
  // more only hold memory, since the ordered stage then waits for a worker
  // either way. They are filled in turn, so that each batch's tally gets
  // its texts in run order.
  std::vector<std::unique_ptr<Batch>> batches_;
  std::size_t current_ = 0;
  std::uint64_t number_ = 0;
};
