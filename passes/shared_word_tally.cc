#include "passes/shared_word_tally.h"

#include <cstring>

namespace {

// Batches in all per helper: one being counted, one waiting; more only hold
// memory, since the run's thread then waits for a helper either way.
constexpr std::size_t kBatchesPerHelper = 2;

}  // namespace

SharedWordTally::SharedWordTally(Letters letters, unsigned helpers) : own_(letters) {
  if (helpers == 0) return;
  tallies_.assign(helpers, WordTally(letters));
  for (std::size_t i = 0; i < helpers * kBatchesPerHelper; ++i) {
    Batch batch;
    batch.bytes.resize(kBatchBytes);
    batch.ends.resize(kBatchTexts);
    free_.push_back(std::move(batch));
  }
  current_ = std::move(free_.back());
  free_.pop_back();
  for (WordTally& tally : tallies_) helpers_.emplace_back([this, &tally] { serve(tally); });
}

SharedWordTally::~SharedWordTally() { stop(); }

void SharedWordTally::addText(Bytes text) {
  ++number_;
  if (helpers_.empty()) {
    own_.addText(text, number_);
    return;
  }
  // The text as it is: finding where its NUL padding starts, or whether it
  // holds both cases, costs the run's thread more than copying those bytes
  // (0.036 s and 0.03 s of its time on the benchmark's large base, against
  // 0.045 s for all the copying), and the helpers do it anyway.
  if (current_.used + text.size() > kBatchBytes || current_.count == kBatchTexts) handOver();
  if (current_.count == 0) current_.firstNumber = number_;
  if (!text.empty()) std::memcpy(current_.bytes.data() + current_.used, text.data(), text.size());
  current_.used += text.size();
  current_.ends[current_.count++] = std::uint32_t(current_.used);
}

void SharedWordTally::handOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  full_.push_back(std::move(current_));
  work_.notify_one();
  room_.wait(lock, [this] { return !free_.empty(); });
  current_ = std::move(free_.back());
  free_.pop_back();
}

void SharedWordTally::serve(WordTally& tally) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stopping_ || !full_.empty(); });
    if (full_.empty()) return;  // stopping, and nothing is left to count
    Batch batch = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < batch.count; ++i) {
      tally.addText(Bytes(batch.bytes.data() + start, batch.ends[i] - start), batch.firstNumber + i);
      start = batch.ends[i];
    }
    batch.used = 0;
    batch.count = 0;
    lock.lock();
    free_.push_back(std::move(batch));
    room_.notify_one();
  }
}

void SharedWordTally::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
}

WordTally SharedWordTally::finish() {
  if (!helpers_.empty() && current_.count != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(std::move(current_));
    current_ = Batch();
  }
  stop();
  for (const WordTally& tally : tallies_) own_.merge(tally);
  tallies_.clear();
  return std::move(own_);
}
