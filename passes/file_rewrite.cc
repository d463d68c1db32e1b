#include "passes/file_rewrite.h"

#include <algorithm>
#include <exception>

#include "passes/block_writers.h"

namespace {

// Lets the lock of a block go when the scope that carries it ends, however
// it ends; a block whose write is in hand keeps it until the write is taken
// up.
struct LockScope {
  Block& block;
  bool keptForWrite = false;
  ~LockScope() {
    if (!keptForWrite) block.lock.reset();
  }
};

}  // namespace

template <typename Writer>
FileRewrite<Writer>::FileRewrite(const DataFile& file, const BlockStages& stages, ReadAhead& readAhead,
                                 PassState& state, Writer& writer)
    : file_(file),
      stages_(stages),
      readAhead_(readAhead),
      state_(state),
      writer_(writer),
      write_([this](const Block& block) { return writer_.write(block); }) {
  readAhead_.start(file_, stages_, writer_.keepsCopy(), Writer::kWrites ? &write_ : nullptr);
}

template <typename Writer>
std::int64_t FileRewrite<Writer>::run() {
  while (Block* block = readAhead_.next(lockAhead(), state_.cleaner)) {
    if (carry(*block) == Carried::fileShorter) return file_.sizeDetached();
  }
  if (!readAhead_.settleWrite(lockAhead(), state_.cleaner)) return file_.sizeDetached();
  return readAhead_.endSeen();
}

template <typename Writer>
typename FileRewrite<Writer>::Carried FileRewrite<Writer>::carry(Block& block) {
  LockScope held{block};
  // What came of the write before comes first.
  if (!readAhead_.settleWrite(lockAhead(), state_.cleaner)) return Carried::fileShorter;
  meetFailure(block);
  readAgainWhereWrong(block);
  if (block.size == 0) return Carried::fileShorter;  // the file shrank under us; nothing is left to rewrite
  count(block);
  const bool whole = Writer::kWrites ? readAhead_.write(block) : writer_.write(block);
  held.keptForWrite = readAhead_.writeInHand();
  if (!whole) return Carried::fileShorter;
  std::size_t records = block.records(stages_.kind().recordSize);
  if (block.end() >= readAhead_.endSeen() || block.size < block.job.want) {
    // The end of the file as the read saw it: its size is taken again once
    // the block's write is made.
    if (!readAhead_.settleWrite(lockAhead(), state_.cleaner)) return Carried::fileShorter;
    findEnd(block, records);
  }
  writer_.report(block, records);
  state_.cleaner = state_.cleaner.withWordStart(stages_.flagAfter(block, records, state_.cleaner.wordStart()));
  state_.lockFirst = block.anyChanged();
  heedStop();
  return Carried::on;
}

template <typename Writer>
void FileRewrite<Writer>::meetFailure(const Block& block) {
  if (block.failure) std::rethrow_exception(block.failure);
}

template <typename Writer>
void FileRewrite<Writer>::readAgainWhereWrong(Block& block) {
  if (stages_.kind().firstCharacter == FirstCharacter::followsFlag && block.flagIn != state_.cleaner.wordStart()) {
    readAhead_.again(block, lockInTurn(), state_.cleaner);
    meetFailure(block);
  }
  if (writer_.locks() && !block.lock && block.anyChanged()) {
    readAhead_.again(block, LockChoice::wait, state_.cleaner);
    meetFailure(block);
  }
}

template <typename Writer>
void FileRewrite<Writer>::findEnd(const Block& block, std::size_t& records) {
  // The blocks read ahead, if any, lie past the end as the read saw it:
  // they are dropped and the plan made anew from the size now.
  const std::int64_t now = file_.sizeDetached();
  const std::size_t piece = block.size % stages_.kind().recordSize;
  // A file that grew after its short last piece was read: that record is
  // whole now and is read again from its start.
  std::int64_t goOnAt = block.end();
  if (piece != 0 && now > block.end()) {
    goOnAt -= std::int64_t(piece);
    --records;
  }
  readAhead_.startOver(goOnAt, now);
}

template <typename Writer>
void FileRewrite<Writer>::heedStop() {
  if (state_.stop == nullptr || !state_.stop->requested()) return;
  // The write in hand is made whole first.
  readAhead_.settleWrite(lockAhead(), state_.cleaner);
  throw RunStopped{};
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
