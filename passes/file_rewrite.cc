#include "passes/file_rewrite.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "host/host_wait.h"
#include "passes/block_writers.h"

template <typename Writer>
FileRewrite<Writer>::FileRewrite(const DataFile& file, const BlockStages& stages, PassLanes& lanes,
                                 const PassThreads& threads, PassState& state, Writer& writer)
    : file_(file),
      stages_(stages),
      lanes_(lanes),
      state_(state),
      writer_(writer),
      plan_{stages.kind().recordSize, PassLanes::kBlockSize / stages.kind().recordSize * stages.kind().recordSize} {
  lanes_.prepare(threads, writer_.keepsCopy(), stages_.keeps() && !writer_.keepsCopy());
  jobs_.resize(lanes_.count());
  plan_.size = file_.sizeAtOpening();
}

template <typename Writer>
std::int64_t FileRewrite<Writer>::run() {
  const std::size_t recordSize = stages_.kind().recordSize;
  CaseCleaner& cleaner = state_.cleaner;
  while (Block* block = takeNext()) {
    if (block->size == 0) return file_.sizeDetached();  // the file shrank under us; there is nothing left to rewrite
    count(*block);
    if (!write(*block)) return file_.sizeDetached();
    std::size_t records = block->records(recordSize);
    std::int64_t restartAt = -1;
    if (block->end() >= plan_.size || block->size < block->job.want) {
      // The file ended with this block, as far as its read saw: take its
      // size again, once its writes are made, and go on where it grew.
      if (!settleWrites()) return file_.sizeDetached();
      dropAhead();
      const std::int64_t now = file_.sizeDetached();
      const std::size_t piece = block->size % recordSize;
      // A file that grew after its short last piece was read: that record
      // is whole now and is read again from its start.
      restartAt = piece != 0 && now > block->end() ? block->end() - std::int64_t(piece) : block->end();
      if (restartAt < block->end()) --records;
      plan_.size = now;
    }
    writer_.report(*block, records);
    cleaner = cleaner.withWordStart(stages_.flagAfter(*block, records, cleaner.wordStart()));
    state_.lockFirst = block->anyChanged();
    // The lock of a block whose writes are in hand goes once they are made.
    if (!writes_.pending) block->lock.reset();
    if (restartAt >= 0) startOver(restartAt, plan_.size);
    if (state_.stop.requested()) stopHere();
  }
  if (!settleWrites() || shrank_) return file_.sizeDetached();
  return plan_.size;
}

template <typename Writer>
bool FileRewrite<Writer>::write(Block& block) {
  HelperThread* helper = lanes_.helper(lane_);
  if (helper == nullptr || !writer_.writesOnAnyThread() || !block.anyChanged()) {
    if (!settleWrites()) return false;
    return writer_.write(block);
  }
  // On the helper that read the block, whose caches hold it, while this
  // thread reads and cleans the next.
  writes_ = WritesInHand{.pending = true, .lane = lane_, .whole = true, .failure = nullptr};
  helper->start([this] {
    try {
      writes_.whole = writer_.write(lanes_.block(writes_.lane));
    } catch (...) {
      writes_.failure = std::current_exception();
    }
  });
  return true;
}

template <typename Writer>
bool FileRewrite<Writer>::settleWrites() {
  if (!writes_.pending) return true;
  lanes_.helper(writes_.lane)->wait();
  writes_.pending = false;
  lanes_.block(writes_.lane).lock.reset();
  if (writes_.failure) std::rethrow_exception(writes_.failure);
  return writes_.whole;
}

template <typename Writer>
BlockJob FileRewrite<Writer>::Plan::take() {
  std::size_t records = std::size_t(size - next + std::int64_t(recordSize) - 1) / recordSize;
  BlockJob job;
  job.offset = next;
  job.want = std::min(blockSize, records * recordSize);
  next += std::int64_t(job.want);
  return job;
}

template <typename Writer>
void FileRewrite<Writer>::handOut(std::uint64_t upTo) {
  const unsigned lanes = lanes_.count();
  while (handedOut_ < upTo && !plan_.done()) {
    const unsigned lane = unsigned(handedOut_ % lanes);
    HelperThread* helper = lanes_.helper(lane);
    // A helper still at the writes of its last block gets its next one once
    // they are taken up.
    if (helper != nullptr && helper->busy()) return;
    BlockJob job = plan_.take();
    job.readsDone = &readsDone_;
    job.number = std::uint32_t(handedOut_);
    ++handedOut_;
    if (helper == nullptr) {
      lanes_.block(lane).job = job;
      continue;
    }
    job.lock = lockAhead();
    job.flag = FlagSource::byteBefore;
    // A copy of the run's cleaner as it is now: the helper must not read it
    // while this thread cleans on.
    job.cleaner = state_.cleaner;
    jobs_[lane] = job;
    helper->start([this, lane] { stages_.prepare(file_, lanes_.block(lane), jobs_[lane]); });
  }
}

template <typename Writer>
Block* FileRewrite<Writer>::takeNext() {
  // The block in turn waits for its lane's helper to be done with writes.
  if (turn_ == handedOut_ && !plan_.done() && !settleWrites()) {
    shrank_ = true;
    return nullptr;
  }
  handOut(turn_ + lanes_.count());
  if (turn_ == handedOut_) return nullptr;
  lane_ = unsigned(turn_ % lanes_.count());
  Block& block = lanes_.block(lane_);
  if (HelperThread* helper = lanes_.helper(lane_)) {
    helper->wait();
  } else {
    prepareInTurn(block, lockInTurn(), Read::first);
  }
  // The writes of the block before were made meanwhile; what came of them
  // comes first. Their lane is free then for its next block.
  if (!settleWrites()) {
    shrank_ = true;
    return nullptr;
  }
  handOut(turn_ + lanes_.count());
  ++turn_;
  if (block.failure) std::rethrow_exception(block.failure);
  // A block read ahead with another flag than the run has now, or without a
  // lock where it needs changes, is read again.
  if (stages_.kind().firstCharacter == FirstCharacter::followsFlag && block.flagIn != state_.cleaner.wordStart()) {
    prepareInTurn(block, lockInTurn(), Read::again);
    if (block.failure) std::rethrow_exception(block.failure);
  }
  if (writer_.locks() && !block.lock && block.anyChanged()) {
    prepareInTurn(block, LockChoice::wait, Read::again);
    if (block.failure) std::rethrow_exception(block.failure);
  }
  return &block;
}

template <typename Writer>
void FileRewrite<Writer>::prepareInTurn(Block& block, LockChoice lock, Read read) {
  BlockJob job = block.job;
  if (read == Read::again) job.readsDone = nullptr;
  job.lock = lock;
  job.flag = FlagSource::run;
  job.cleaner = state_.cleaner;
  stages_.prepare(file_, block, job);
}

template <typename Writer>
void FileRewrite<Writer>::stopHere() {
  // What came of the writes in hand, a failure included, comes first.
  settleWrites();
  throw RunStopped{};
}

template <typename Writer>
void FileRewrite<Writer>::startOver(std::int64_t offset, std::int64_t size) {
  dropAhead();
  turn_ = 0;
  handedOut_ = 0;
  readsDone_.store(0, std::memory_order_relaxed);
  plan_.next = offset;
  plan_.size = size;
}

template <typename Writer>
void FileRewrite<Writer>::dropAhead() {
  // A helper may wait for the turn to read of a block that is not read now.
  readsDone_.store(std::numeric_limits<std::uint32_t>::max(), std::memory_order_release);
  host_wait::wakeAll(readsDone_);
  lanes_.settle();
}

template <typename Writer>
void FileRewrite<Writer>::count(const Block& block) {
  const std::int64_t recordSize = std::int64_t(stages_.kind().recordSize);
  RunTotals& totals = state_.totals;
  totals.recordCount += block.records(std::size_t(recordSize));
  if (counted_ > block.job.offset) totals.recordCount -= std::uint64_t((counted_ - block.job.offset + recordSize - 1) / recordSize);
  counted_ = std::max(counted_, block.end());
}

template class FileRewrite<DiskWriter>;
template class FileRewrite<PreviewWriter>;
