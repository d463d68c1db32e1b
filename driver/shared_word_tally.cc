#include "driver/shared_word_tally.h"

#include <bit>
#include <cstring>

namespace {

// Batches in all per helper: one being counted, one waiting; more only hold
// memory, since the run's thread then waits for a helper either way.
constexpr std::size_t kBatchesPerHelper = 2;

// The text without the NULs that pad it, eight bytes a step: they are no
// part of a word, most extended texts are a line padded with them, and the
// copy is the run's thread's share of the work.
Bytes withoutTrailingNuls(Bytes text) {
  std::size_t end = text.size();
  while (end >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + end - 8, 8);
    if (chunk != 0) {
      if constexpr (std::endian::native == std::endian::little) return text.first(end - std::size_t(std::countl_zero(chunk)) / 8);
      break;
    }
    end -= 8;
  }
  while (end > 0 && text[end - 1] == 0) --end;
  return text.first(end);
}

}  // namespace

SharedWordTally::SharedWordTally(Letters letters, unsigned helpers) : letters_(letters), own_(letters) {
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
  text = withoutTrailingNuls(text);
  // A text that says nothing is only counted, here, and not copied.
  if (!isInformative(text, letters_)) {
    ++uninformative_;
    return;
  }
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
  own_.addUninformativeTexts(uninformative_);
  tallies_.clear();
  return std::move(own_);
}
