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

void ReadAhead::start(const DataFile& file, const BlockStages& stages, bool keepsCopy) {
  assert(turn_ == handedOut_);
  file_ = &file;
  stages_ = &stages;
  const std::size_t recordSize = stages.kind().recordSize;
  const bool needsScratch = stages.keeps() && !keepsCopy;
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (keepsCopy && !slot->copy) slot->copy = newBuffer(kBlockBytes);
    if (needsScratch && !slot->scratch) slot->scratch = newBuffer(kScratchBytes);
    slot->block.asRead = keepsCopy ? slot->copy.get() : nullptr;
    slot->block.scratch = needsScratch ? slot->scratch.get() : nullptr;
  }
  plan_ = Plan{.recordSize = recordSize, .blockSize = kBlockBytes / recordSize * recordSize};
  startOver(0, file.sizeAtOpening());
}

Block* ReadAhead::next(LockChoice lockAhead, const CaseCleaner& run) {
  handOut(turn_ + slots_.size(), lockAhead, run);
  if (turn_ == handedOut_) return nullptr;
  Slot& slot = slotOf(turn_);
  pool_.finish(slot.work);
  ++turn_;
  return &slot.block;
}

void ReadAhead::again(Block& block, LockChoice lock, const CaseCleaner& run) {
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
    if (slot->work.inHand()) pool_.finish(slot->work);
    slot->block.lock.reset();
  }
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
    assert(!slot.work.inHand());
    slot.job = plan_.take();
    slot.job.lock = lockAhead;
    slot.job.flag = FlagSource::byteBefore;
    // A copy of the run's cleaner as it is now: the worker must not read it
    // while the ordered stage cleans on.
    slot.job.cleaner = run;
    slot.number = std::uint32_t(handedOut_);
    ++handedOut_;
    pool_.post(slot.work);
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
