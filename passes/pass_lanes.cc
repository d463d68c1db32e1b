/*
 * Builds the lanes that a run reuses from file to file: their aligned buffers, the pointers their
 * blocks hold into them and their helper threads. threadsForThisMachine picks the numbers, prepare
 * brings the lanes up to them before a file, and settle quiets them after it, which the next
 * prepare relies on, since it changes blocks that a working helper would be using. Lanes, buffers
 * and helpers are added when first needed and then kept.
 */
#include "passes/pass_lanes.h"

#include <algorithm>
#include <new>

#include "filebase/record_layout.h"
#include "host/host_file.h"

namespace {

constexpr std::size_t kBufferAlignment = 64;

}  // namespace

PassThreads PassLanes::threadsForThisMachine(bool keepList) {
  const unsigned processors = host_file::usableProcessors();
  const unsigned lanes = std::min(processors, kMostLanes);
  // With a keep list, 6 processors give 4 lanes and leave the run's thread outside them; 3
  // processors give 3 lanes, the first being the run's thread.
  return PassThreads{.lanes = lanes, .runThreadReads = !keepList || lanes == processors};
}

void PassLanes::prepare(const PassThreads& threads, bool keepsCopy, bool needsScratch) {
  const unsigned count = std::clamp(threads.lanes, 1u, kMostLanes);
  while (lanes_.size() < count) {
    auto lane = std::make_unique<Lane>();
    lane->buffer = newBuffer(kBufferSize);
    lane->block.buffer = lane->buffer.get();
    lane->block.bytes = lane->buffer.get();
    lanes_.push_back(std::move(lane));
  }
  count_ = count;
  runThreadReads_ = threads.runThreadReads;
  for (unsigned index = runThreadReads_ ? 1 : 0; index < count; ++index) {
    if (!lanes_[index]->helper) lanes_[index]->helper = std::make_unique<HelperThread>();
  }
  for (unsigned index = 0; index < count; ++index) {
    Lane& lane = *lanes_[index];
    if (keepsCopy && !lane.copy) lane.copy = newBuffer(kBlockSize);
    if (needsScratch && !lane.scratch) lane.scratch = newBuffer(kScratchSize);
    // Set anew for each file: a buffer kept from an earlier file must not show in a block that is
    // to have none.
    lane.block.asRead = keepsCopy ? lane.copy.get() : nullptr;
    lane.block.scratch = needsScratch ? lane.scratch.get() : nullptr;
    // Room for every flag, so that no lane allocates while it works.
    lane.block.changed.reserve(kBlockSize / layout::kFileListRecordSize + 1);
  }
}

void PassLanes::settle() {
  for (const std::unique_ptr<Lane>& lane : lanes_) {
    // The wait comes before the lock is let go, since the job in hand may still need it. Lanes
    // beyond count_ are settled too.
    if (lane->helper != nullptr && lane->helper->busy()) lane->helper->wait();
    lane->block.lock.reset();
  }
}

PassLanes::Buffer PassLanes::newBuffer(std::size_t size) {
  return Buffer(new (std::align_val_t(kBufferAlignment)) Byte[size]);
}

void PassLanes::AlignedFree::operator()(Byte* bytes) const {
  ::operator delete[](bytes, std::align_val_t(kBufferAlignment));
}
