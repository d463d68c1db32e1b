/*
 * Splits a range of records into contiguous shares and runs them in rounds on threads that live as
 * long as the object. startRound fills the plain fields and then moves round_, which releases the
 * helpers waiting in serve; each counts busy_ down after its share, and waitForRound returns at
 * zero. One round must end before the next starts, since both use the same fields.
 */
#include "passes/record_workers.h"

#include <algorithm>

#include "host/host_wait.h"

RecordWorkers::RecordWorkers(unsigned helpers) {
  for (unsigned index = 0; index < helpers; ++index) helpers_.emplace_back([this, index] { serve(index); });
}

RecordWorkers::~RecordWorkers() {
  stopping_ = true;
  // The release here pairs with the acquire in serve, so a helper that sees the new round also
  // sees stopping_, a plain bool.
  round_.fetch_add(1, std::memory_order_release);
  host_wait::wakeAll(round_);
  for (std::thread& helper : helpers_) helper.join();
}

unsigned RecordWorkers::helpersForThisMachine() {
  unsigned processors = std::thread::hardware_concurrency();
  return processors <= 1 ? 0 : std::min(processors - 1, 7u);
}

void RecordWorkers::share(std::size_t count, unsigned index, unsigned shares, const Work& work) {
  // Ten records in four shares begin at 0, 2, 5 and 7. With fewer records than shares, some shares
  // are empty and make no call.
  std::size_t first = shareStart(count, index, shares);
  std::size_t end = shareStart(count, index + 1, shares);
  if (first < end) work(first, end);
}

void RecordWorkers::startRound(std::size_t count, const Work& work, unsigned shares) {
  work_ = &work;
  count_ = count;
  shares_ = shares;
  // Set before round_ moves: a quick helper would otherwise count down from the last round's zero
  // and wrap around.
  busy_.store(std::uint32_t(helpers_.size()), std::memory_order_relaxed);
  round_.fetch_add(1, std::memory_order_release);
  host_wait::wakeAll(round_);
}

void RecordWorkers::waitForRound() {
  for (std::uint32_t left = busy_.load(std::memory_order_acquire); left != 0;
       left = busy_.load(std::memory_order_acquire)) {
    host_wait::whileEqual(busy_, left);
  }
}

void RecordWorkers::forEach(std::size_t count, const Work& work) {
  unsigned shares = unsigned(helpers_.size()) + 1;
  if (shares == 1) {
    share(count, 0, 1, work);
    return;
  }
  startRound(count, work, shares);
  share(count, shares - 1, shares, work);
  waitForRound();
}

void RecordWorkers::forEachWhile(std::size_t count, const Work& work, const std::function<void()>& meanwhile) {
  if (helpers_.empty()) {
    share(count, 0, 1, work);
    meanwhile();
    return;
  }
  startRound(count, work, unsigned(helpers_.size()));
  try {
    meanwhile();
  } catch (...) {
    waitForRound();
    throw;
  }
  waitForRound();
}

void RecordWorkers::serve(unsigned index) {
  std::uint32_t seen = 0;
  while (true) {
    host_wait::whileEqual(round_, seen);
    seen = round_.load(std::memory_order_acquire);
    if (stopping_) return;
    if (index < shares_) share(count_, index, shares_, *work_);
    // A helper's last step in a round, since the caller may free the work once busy_ is zero. Only
    // the helper that brings it there wakes the caller.
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) host_wait::wakeOne(busy_);
  }
}
