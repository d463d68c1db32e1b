// ReadAhead is the first stage of the pipeline over one file, ordered, and
// the parallel ones after it: it plans a file's blocks in file order, hands
// the next few to the run's WorkerPool, which reads, cleans, keeps and
// compares each (a slot's blocks on the worker of its lane, so that its
// buffers stay in one processor's caches; the first slot's, mostly, on the
// run's thread itself, in their turn), and gives them back in file order,
// one at a time, to the ordered stage that writes them (FileRewrite).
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
// The write of a block, the ordered stage's to order, is made on the worker
// that prepared the block, which waits for the ordered stage's word to make
// it: the block's bytes are still in that processor's caches, and a write
// from another processor's caches costs several times as much. Meanwhile
// the ordered stage goes on to the next block, and takes the write up
// (settleWrite) before anything that comes after it in file order. A block
// the ordered stage's own thread prepared, or prepared again, it writes
// itself.
//
// It touches the file only through its detached calls; one is kept for the
// run, so that a file costs no fresh pages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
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

  // The write of a block in its turn: false when the file was found
  // shorter than the block.
  using WriteStage = std::function<bool(const Block& block)>;

  // Starts on `file` at its opening, whose blocks go through `stages` and,
  // where the run writes, `write`; each block keeps a copy of its bytes as
  // read when `keepsCopy`. Requires: no block in flight; `file`, `stages`
  // and `write` outlive the blocks read.
  void start(const DataFile& file, const BlockStages& stages, bool keepsCopy, const WriteStage* write);
  // The next block in file order, its parallel stages done (a failure of
  // them held in it); nullptr once the plan has no block left up to the end
  // last seen. The blocks after it are read ahead with `lockAhead` and a
  // copy of `run`, the run's cleaner as it stands now.
  Block* next(LockChoice lockAhead, const CaseCleaner& run);
  // Runs the stages of `block`, the block in turn, once more on this thread,
  // under `lock` and with the flag of `run`.
  void again(Block& block, LockChoice lock, const CaseCleaner& run);
  // Makes the write of `block`, the block in turn: hands it to the worker
  // that prepared it, where one waits for it (true then, the write being in
  // hand), else makes it here and returns the write stage's answer.
  // Requires: no write in hand.
  bool write(const Block& block);
  // Whether a write is in hand: its block's lock is held until it is taken
  // up.
  bool writeInHand() const { return inHand_ != nullptr; }
  // Takes up the write in hand, if any: waits for it, lets its block's lock
  // go and throws what it threw; false when it found the file shorter. Its
  // slot then takes the next block ahead, read with `lockAhead` and `run`.
  bool settleWrite(LockChoice lockAhead, const CaseCleaner& run);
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
    // Set by the work once the block is prepared; then, where a worker waits
    // to write it, the ordered stage's word: write it, or leave it.
    std::atomic<std::uint32_t> prepared{0};
    std::atomic<std::uint32_t> word{kNoWord};
    bool waitsToWrite = false;
    // Prepared on the run's thread in its turn rather than by a worker.
    bool here = false;
    // What the write on the worker came to.
    bool whole = true;
    std::exception_ptr writeFailure;
    explicit Slot(ReadAhead& owner) : work([&owner, this] { owner.prepareAhead(*this); }) {}
  };

  enum Word : std::uint32_t { kNoWord, kWriteIt, kLeaveIt };

  // Hands out the blocks of the plan up to block `upTo` (not included).
  void handOut(std::uint64_t upTo, LockChoice lockAhead, const CaseCleaner& run);
  // The parallel stages of a block read ahead, on a worker; there, the
  // write too, once the ordered stage gives the word.
  void prepareAhead(Slot& slot);
  // Returns once the slot's block is prepared: here, in its turn, where the
  // slot is this thread's own or no worker has started it yet.
  void awaitPrepared(Slot& slot, LockChoice lockInTurn, const CaseCleaner& run);
  // Gives the worker that waits to write the slot's block `word` and waits
  // for its work to end.
  void settle(Slot& slot, Word word);
  static void give(Slot& slot, Word word);
  // Waits until the reads of the blocks before block `number` of the plan
  // are done; then, once its own is, lets the next one have its turn.
  void awaitReadTurn(std::uint32_t number) const;
  void passReadTurn(std::uint32_t number);
  Slot& slotOf(std::uint64_t number) { return *slots_[std::size_t(number % slots_.size())]; }

  WorkerPool& pool_;
  std::vector<std::unique_ptr<Slot>> slots_;
  const DataFile* file_ = nullptr;
  const BlockStages* stages_ = nullptr;
  const WriteStage* write_ = nullptr;
  // Whether the first slot is the run's thread's own: its blocks are read
  // and cleaned there, in their turn. Not where a keep list makes the
  // stages cost several times a write and the workers fill every slot: the
  // run's thread, cleaning its own block, would keep the others waiting for
  // their turn to be written.
  bool firstHere_ = true;
  Plan plan_;
  // Blocks are numbered from the plan's start: the next to take in turn,
  // and the next to hand out.
  std::uint64_t turn_ = 0;
  std::uint64_t handedOut_ = 0;
  // The slot whose write is in hand.
  Slot* inHand_ = nullptr;
  // The blocks of the plan whose reads are done, in file order.
  std::atomic<std::uint32_t> readsDone_{0};
};
