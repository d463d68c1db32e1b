#include "passes/shared_word_tally.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "passes/read_ahead.h"

namespace {

constexpr std::size_t kBatchesPerWorker = 2;

}  // namespace

SharedWordTally::SharedWordTally(Letters letters, WorkerPool& pool) : pool_(pool) {
  const std::size_t count = std::max<std::size_t>(1, pool.workers() * kBatchesPerWorker);
  for (std::size_t i = 0; i < count; ++i) {
    batches_.push_back(std::make_unique<Batch>(letters));
    batches_.back()->bytes.resize(kBatchBytes);
    batches_.back()->ends.resize(kBatchTexts);
  }
}

SharedWordTally::~SharedWordTally() {
  for (const std::unique_ptr<Batch>& batch : batches_) {
    if (batch->work.inHand()) pool_.finish(batch->work);
  }
}

void SharedWordTally::Batch::countInto() {
  if (kind == nullptr) {
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
      tally.addText(Bytes(bytes.data() + start, ends[i] - start), firstNumber + i);
      start = ends[i];
    }
  } else {
    const std::size_t recordSize = kind->recordSize;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = i * recordSize;
      tally.addText(kind->textOf(bytes.data() + at, std::min(recordSize, used - at)), firstNumber + i);
    }
  }
  used = 0;
  count = 0;
}

SharedWordTally::Batch& SharedWordTally::room(const RecordKind* kind, std::size_t size) {
  Batch* batch = batches_[current_].get();
  // The batch in hand is never one handed over: handOver() moves on.
  assert(!batch->work.inHand());
  if (batch->count != 0 && (batch->kind != kind || batch->used + size > kBatchBytes || batch->count == kBatchTexts)) {
    handOver();
    batch = batches_[current_].get();
  }
  if (batch->count == 0) {
    batch->kind = kind;
    batch->firstNumber = number_ + 1;
  }
  return *batch;
}

void SharedWordTally::addText(Bytes text) {
  // The text as it is: finding where its NUL padding starts, or whether it
  // holds both cases, costs the ordered stage more than copying those bytes,
  // and the workers do it anyway.
  Batch& batch = room(nullptr, text.size());
  ++number_;
  if (!text.empty()) std::memcpy(batch.bytes.data() + batch.used, text.data(), text.size());
  batch.used += text.size();
  batch.ends[batch.count++] = std::uint32_t(batch.used);
}

void SharedWordTally::addRecords(const RecordKind& kind, const Byte* records, std::size_t size, std::size_t count) {
  assert(size <= kBatchBytes && count == (size + kind.recordSize - 1) / kind.recordSize);
  if (count == 0) return;
  // A batch of records holds whole records from its start.
  Batch& batch = room(&kind, kBatchBytes);
  number_ += count;
  std::memcpy(batch.bytes.data(), records, size);
  batch.used = size;
  batch.count = count;
  handOver();
}

void SharedWordTally::handOver() {
  Batch& batch = *batches_[current_];
  if (batch.count == 0) return;
  pool_.post(batch.work, unsigned(ReadAhead::kMostSlots + current_));
  current_ = (current_ + 1) % batches_.size();
  // The next batch to fill waits until its last texts are counted.
  Batch& next = *batches_[current_];
  if (next.work.inHand()) pool_.finish(next.work);
}

WordTally SharedWordTally::finish() {
  handOver();
  for (const std::unique_ptr<Batch>& batch : batches_) {
    if (batch->work.inHand()) pool_.finish(batch->work);
  }
  WordTally all = std::move(batches_[0]->tally);
  for (std::size_t i = 1; i < batches_.size(); ++i) all.merge(batches_[i]->tally);
  return all;
}
