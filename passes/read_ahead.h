// ReadAhead is the first stage of the pipeline over one file, ordered, and
// the parallel ones after it: it plans a file's blocks in file order, hands
// the next few to the run's WorkerPool, which reads, cleans, keeps and
// compares each on any worker, and gives them back in file order, one at a
// time, to the ordered stage that writes them (FileRewrite).
//
// Its slots bound what is in flight: each holds one block and its buffers,
// and a block is handed out only into a slot whose block the ordered stage
// is done with. A block read ahead takes its lock only if it is free at once
// (the run waits for another program's lock only in the block's turn), and
// the byte before it for the flag its first text starts with; the ordered
// stage checks both in the block's turn and has the block read again in
// place (again()) where either turns out wrong. Blocks read under a lock
// take turns to read, in file order, whichever worker reads them, so that a
// read that fails is met where one thread would meet it; the turns live here
// alone.
//
// It touches the file only through its detached calls; one is kept for the
// run, so that a file costs no fresh pages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "filebase/data_file.h"
#include "passes/block.h"
#include "passes/worker_pool.h"
#include "text/bytes.h"
#include "text/case_cleaner.h"

class ReadAhead {
 public:
  // Slots at most: each costs a block's memory (the run's peak stays below
  // 8 MiB with four), and beyond four the kernel's copies of the blocks,
  // which the workers make side by side, gain little.
  static constexpr unsigned kMostSlots = 4;

  // Requires: `pool` outlives the read-ahead.
  explicit ReadAhead(WorkerPool& pool);
  // Waits for the blocks in flight and lets their locks go.
  ~ReadAhead() { drop(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts on `file` at its opening, whose blocks go through `stages`; each
  // block keeps a copy of its bytes as read when `keepsCopy`. Requires: no
  // block in flight; `file` and `stages` outlive the blocks read.
  void start(const DataFile& file, const BlockStages& stages, bool keepsCopy);
  // The next block in file order, its parallel stages done (a failure of
  // them held in it); nullptr once the plan has no block left up to the end
  // last seen. The blocks after it are read ahead with `lockAhead` and a
  // copy of `run`, the run's cleaner as it stands now.
  Block* next(LockChoice lockAhead, const CaseCleaner& run);
  // Runs the stages of `block`, the block in turn, once more on this thread,
  // under `lock` and with the flag of `run`.
  void again(Block& block, LockChoice lock, const CaseCleaner& run);
  // Drops the blocks in flight and plans anew from `offset` in a file of
  // `size` bytes.
  void startOver(std::int64_t offset, std::int64_t size);
  // Waits for every block in flight and lets every lock go: nothing of the
  // file is held after it.
  void drop();
  // The end of the file as the plan last saw it.
  std::int64_t endSeen() const { return plan_.size; }

 private:
  // Where the blocks not yet handed out lie: whole records from `next` up to
  // the end as last seen, so that a read stops there without a second call
  // to find the end, and every block starts on a record even if the file
  // grows meanwhile.
  struct Plan {
    std::size_t recordSize = 1;
    std::size_t blockSize = 1;
    std::int64_t next = 0;
    std::int64_t size = 0;
    bool done() const { return next >= size; }
    BlockJob take();
  };
  struct AlignedFree {
    void operator()(Byte* bytes) const;
  };
  using Buffer = std::unique_ptr<Byte[], AlignedFree>;
  static Buffer newBuffer(std::size_t size);
  struct Slot {
    // Each on a cache line: the kernel copies into a buffer that starts on
    // one several times faster than into one that does not.
    Buffer buffer;
    Buffer copy;
    Buffer scratch;
    Block block;
    // The block's job and its number in the plan, for its turn to read.
    BlockJob job;
    std::uint32_t number = 0;
    WorkerPool::Job work;
    explicit Slot(ReadAhead& owner) : work([&owner, this] { owner.prepareAhead(*this); }) {}
  };

  // Hands out the blocks of the plan up to block `upTo` (not included).
  void handOut(std::uint64_t upTo, LockChoice lockAhead, const CaseCleaner& run);
  // The parallel stages of a block read ahead, on a worker.
  void prepareAhead(Slot& slot);
  // Waits until the reads of the blocks before block `number` of the plan
  // are done; then, once its own is, lets the next one have its turn.
  void awaitReadTurn(std::uint32_t number) const;
  void passReadTurn(std::uint32_t number);
  Slot& slotOf(std::uint64_t number) { return *slots_[std::size_t(number % slots_.size())]; }

  WorkerPool& pool_;
  std::vector<std::unique_ptr<Slot>> slots_;
  const DataFile* file_ = nullptr;
  const BlockStages* stages_ = nullptr;
  Plan plan_;
  // Blocks are numbered from the plan's start: the next to take in turn,
  // and the next to hand out.
  std::uint64_t turn_ = 0;
  std::uint64_t handedOut_ = 0;
  // The blocks of the plan whose reads are done, in file order.
  std::atomic<std::uint32_t> readsDone_{0};
};
