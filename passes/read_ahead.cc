#include "passes/read_ahead.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <new>

#include "filebase/record_layout.h"
#include "host/host_wait.h"

namespace {

constexpr std::size_t kBufferAlignment = 64;
// A slot's buffer holds the byte before a block and the block.
constexpr std::size_t kBufferSize = kBlockBytes + kBufferAlignment;

}  // namespace

ReadAhead::ReadAhead(WorkerPool& pool) : pool_(pool) {
  const unsigned count = std::min(kMostSlots, pool.threads());
  for (unsigned index = 0; index < count; ++index) {
    auto slot = std::make_unique<Slot>(*this);
    slot->buffer = newBuffer(kBufferSize);
    slot->block.buffer = slot->buffer.get();
    slot->block.bytes = slot->buffer.get();
    // Room for every flag, so that no worker allocates while it works.
    slot->block.changed.reserve(kBlockBytes / layout::kFileListRecordSize + 1);
    slots_.push_back(std::move(slot));
  }
}

void ReadAhead::start(const DataFile& file, const BlockStages& stages, bool keepsCopy, const WriteStage* write) {
  assert(turn_ == handedOut_);
  file_ = &file;
  stages_ = &stages;
  write_ = write;
  const std::size_t recordSize = stages.kind().recordSize;
  const bool needsScratch = stages.needsScratch() && !keepsCopy;
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (keepsCopy && !slot->copy) slot->copy = newBuffer(kBlockBytes);
    if (needsScratch && !slot->scratch) slot->scratch = newBuffer(kScratchBytes);
    slot->block.asRead = keepsCopy ? slot->copy.get() : nullptr;
    slot->block.scratch = needsScratch ? slot->scratch.get() : nullptr;
  }
  firstHere_ = !(stages.keeps() && pool_.workers() >= slots_.size());
  plan_ = Plan{.recordSize = recordSize, .blockSize = kBlockBytes / recordSize * recordSize};
  startOver(0, file.sizeAtOpening());
}

Block* ReadAhead::next(LockChoice lockAhead, const CaseCleaner& run) {
  handOut(turn_ + slots_.size(), lockAhead, run);
  if (turn_ == handedOut_) return nullptr;
  Slot& slot = slotOf(turn_);
  awaitPrepared(slot, lockAhead == LockChoice::ifFree ? LockChoice::wait : LockChoice::none, run);
  ++turn_;
  return &slot.block;
}

void ReadAhead::awaitPrepared(Slot& slot, LockChoice lockInTurn, const CaseCleaner& run) {
  if (slot.here) {
    // In its turn the block takes the run's flag, and waits for its lock.
    slot.job.lock = lockInTurn;
    slot.job.flag = FlagSource::run;
    slot.job.cleaner = run;
    prepareAhead(slot);
    return;
  }
  if (!pool_.runIfQueued(slot.work)) awaitAtLeast(slot.prepared, 1);
}

void ReadAhead::give(Slot& slot, Word word) {
  // A word given stays: a write handed over is made.
  std::uint32_t none = kNoWord;
  slot.word.compare_exchange_strong(none, word, std::memory_order_release, std::memory_order_relaxed);
  host_wait::wakeAll(slot.word);
}

void ReadAhead::settle(Slot& slot, Word word) {
  if (!slot.work.inHand()) return;
  give(slot, word);
  pool_.finish(slot.work);
}

bool ReadAhead::write(const Block& block) {
  assert(write_ != nullptr && inHand_ == nullptr);
  Slot& slot = slotOf(turn_ - 1);
  assert(&slot.block == &block);
  if (!slot.work.inHand() || !slot.waitsToWrite) {
    settle(slot, kLeaveIt);
    return (*write_)(block);
  }
  give(slot, kWriteIt);
  inHand_ = &slot;
  return true;
}

bool ReadAhead::settleWrite(LockChoice lockAhead, const CaseCleaner& run) {
  if (inHand_ == nullptr) return true;
  Slot& slot = *inHand_;
  inHand_ = nullptr;
  pool_.finish(slot.work);
  slot.block.lock.reset();
  if (slot.writeFailure) std::rethrow_exception(slot.writeFailure);
  // The block in turn holds its slot still.
  handOut(turn_ - 1 + slots_.size(), lockAhead, run);
  return slot.whole;
}

void ReadAhead::again(Block& block, LockChoice lock, const CaseCleaner& run) {
  // The worker that prepared it, if it waits to write it, leaves it.
  settle(slotOf(turn_ - 1), kLeaveIt);
  BlockJob job = block.job;
  job.lock = lock;
  job.flag = FlagSource::run;
  job.cleaner = run;
  stages_->prepare(*file_, block, job);
}

void ReadAhead::startOver(std::int64_t offset, std::int64_t size) {
  drop();
  turn_ = 0;
  handedOut_ = 0;
  readsDone_.store(0, std::memory_order_relaxed);
  plan_.next = offset;
  plan_.size = size;
}

void ReadAhead::drop() {
  // A worker may wait for the turn to read of a block that is not read now.
  readsDone_.store(std::numeric_limits<std::uint32_t>::max(), std::memory_order_release);
  host_wait::wakeAll(readsDone_);
  for (const std::unique_ptr<Slot>& slot : slots_) {
    settle(*slot, kLeaveIt);
    slot->block.lock.reset();
  }
  inHand_ = nullptr;
  turn_ = handedOut_;
}

BlockJob ReadAhead::Plan::take() {
  std::size_t records = std::size_t(size - next + std::int64_t(recordSize) - 1) / recordSize;
  BlockJob job;
  job.offset = next;
  job.want = std::min(blockSize, records * recordSize);
  next += std::int64_t(job.want);
  return job;
}

void ReadAhead::handOut(std::uint64_t upTo, LockChoice lockAhead, const CaseCleaner& run) {
  while (handedOut_ < upTo && !plan_.done()) {
    Slot& slot = slotOf(handedOut_);
    // A slot whose write is in hand gets its next block once it is taken up.
    if (&slot == inHand_) return;
    assert(!slot.work.inHand());
    slot.job = plan_.take();
    slot.job.lock = lockAhead;
    slot.job.flag = FlagSource::byteBefore;
    // A copy of the run's cleaner as it is now: the worker must not read it
    // while the ordered stage cleans on.
    slot.job.cleaner = run;
    slot.number = std::uint32_t(handedOut_);
    slot.prepared.store(0, std::memory_order_relaxed);
    slot.word.store(kNoWord, std::memory_order_relaxed);
    slot.waitsToWrite = false;
    slot.whole = true;
    slot.writeFailure = nullptr;
    const unsigned index = unsigned(handedOut_ % slots_.size());
    slot.here = firstHere_ && index == 0;
    ++handedOut_;
    if (!slot.here) pool_.post(slot.work, firstHere_ ? index - 1 : index);
  }
}

void ReadAhead::prepareAhead(Slot& slot) {
  Block& block = slot.block;
  // A block read without a lock reads at once, side by side with the
  // others; only its turn is kept.
  stages_->lockAndRead(*file_, block, slot.job, [&] {
    if (slot.job.lock != LockChoice::none) awaitReadTurn(slot.number);
  });
  awaitReadTurn(slot.number);
  passReadTurn(slot.number);
  stages_->cleanRead(block);
  // A block with changes is written where it was prepared, in its turn; a
  // block prepared on the ordered stage's thread is written there.
  slot.waitsToWrite = write_ != nullptr && WorkerPool::onWorker() && block.anyChanged() && !block.failure;
  const bool waits = slot.waitsToWrite;
  slot.prepared.store(1, std::memory_order_release);
  host_wait::wakeAll(slot.prepared);
  if (!waits) return;
  std::uint32_t word;
  while ((word = slot.word.load(std::memory_order_acquire)) == kNoWord) awaitChange(slot.word, kNoWord);
  if (word != kWriteIt) return;
  try {
    slot.whole = (*write_)(block);
  } catch (...) {
    slot.writeFailure = std::current_exception();
  }
}

void ReadAhead::awaitReadTurn(std::uint32_t number) const { awaitAtLeast(readsDone_, number); }

void ReadAhead::passReadTurn(std::uint32_t number) {
  // The turn moves on only from this block's own: where the blocks read
  // ahead were dropped meanwhile, every turn was set free, and a turn handed
  // back here would keep a later block waiting for one that is never read.
  std::uint32_t own = number;
  readsDone_.compare_exchange_strong(own, number + 1, std::memory_order_release, std::memory_order_relaxed);
  host_wait::wakeAll(readsDone_);
}

ReadAhead::Buffer ReadAhead::newBuffer(std::size_t size) {
  return Buffer(new (std::align_val_t(kBufferAlignment)) Byte[size]);
}

void ReadAhead::AlignedFree::operator()(Byte* bytes) const {
  ::operator delete[](bytes, std::align_val_t(kBufferAlignment));
}
