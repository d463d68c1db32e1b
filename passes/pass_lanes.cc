#include "passes/pass_lanes.h"

#include <algorithm>
#include <new>

#include "filebase/record_layout.h"
#include "host/host_file.h"

namespace {

constexpr std::size_t kBufferAlignment = 64;

}  // namespace

unsigned PassLanes::lanesForThisMachine() { return std::min(host_file::usableProcessors(), kMostLanes); }

void PassLanes::prepare(unsigned count, bool keepsCopy, bool needsScratch) {
  count = std::clamp(count, 1u, kMostLanes);
  while (lanes_.size() < count) {
    auto lane = std::make_unique<Lane>();
    lane->buffer = newBuffer(kBufferSize);
    lane->block.buffer = lane->buffer.get();
    lane->block.bytes = lane->buffer.get();
    // Lane 0 is the run's own thread.
    if (!lanes_.empty()) lane->helper = std::make_unique<HelperThread>();
    lanes_.push_back(std::move(lane));
  }
  count_ = count;
  for (unsigned index = 0; index < count; ++index) {
    Lane& lane = *lanes_[index];
    if (keepsCopy && !lane.copy) lane.copy = newBuffer(kBlockSize);
    if (needsScratch && !lane.scratch) lane.scratch = newBuffer(kScratchSize);
    lane.block.asRead = keepsCopy ? lane.copy.get() : nullptr;
    lane.block.scratch = needsScratch ? lane.scratch.get() : nullptr;
    // Room for every flag, so that no lane allocates while it works.
    lane.block.changed.reserve(kBlockSize / layout::kFileListRecordSize + 1);
  }
}

void PassLanes::settle() {
  for (const std::unique_ptr<Lane>& lane : lanes_) {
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
