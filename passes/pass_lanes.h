// PassLanes are the lanes that the blocks of the passes travel in, from file
// to file of a run: each lane holds one block at a time with the buffers its
// bytes need, and has a helper thread, which runs the stages of its block
// (read, clean, keep, compare) and then writes it while the run's thread
// works on the blocks before it. Where the run's thread is a lane itself (on
// a machine without a processor to spare for it), the first lane has no
// helper and its blocks are read on the run's thread, in their turn.
// AreaPasses keeps one PassLanes for the run, so that a file costs no fresh
// pages and no new threads.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "passes/block.h"
#include "passes/helper_thread.h"
#include "text/bytes.h"

// How many lanes a run's blocks share, and whether the run's own thread is
// one of them (reading, cleaning and writing the first lane's blocks) or only
// hands the blocks out and takes them up in file order.
struct PassThreads {
  unsigned lanes = 1;
  bool runThreadReads = true;
};

class PassLanes {
 public:
  // Bytes per block at most. How many records a block holds changes nothing
  // that can be seen on disk; larger blocks take fewer system calls, which
  // up to about 1 MiB cost more than the copying, and buffers of 1 MiB keep
  // the run's memory small whatever its files' sizes.
  static constexpr std::size_t kBlockSize = std::size_t(1) << 20;
  // A lane's buffer holds the byte before a block and the block.
  static constexpr std::size_t kBufferSize = kBlockSize + 64;
  // Records as read, a chunk at a time, for the keep list's comparison: a
  // chunk stays in the processor's nearest caches between its copy and its
  // comparison.
  static constexpr std::size_t kScratchSize = std::size_t(64) << 10;
  // Lanes at most: each costs a block's memory (the run's peak stays below
  // 8 MiB with four), and beyond four the kernel's copies of the blocks,
  // which the lanes make side by side, gain little.
  static constexpr unsigned kMostLanes = 4;

  // The lanes worth using here: one for each processor the process may use,
  // up to kMostLanes. A thread more than there are processors only makes
  // threads that spin for their turn take it from each other. The run's
  // thread is one of the lanes, which saves handing its blocks over, unless
  // a processor is left for it and there is a keep list: a block's stages
  // then cost several times its write, and the run's thread, cleaning its
  // own block, would keep the others waiting for their turn.
  static PassThreads threadsForThisMachine(bool keepList);

  PassLanes() = default;
  PassLanes(const PassLanes&) = delete;
  PassLanes& operator=(const PassLanes&) = delete;

  // Makes the lanes of `threads` ready for a file: each lane's block gets a
  // copy of its bytes as read when `keepsCopy`, and room for a chunk of them
  // when `needsScratch`. Requires: no helper has a job in hand.
  void prepare(const PassThreads& threads, bool keepsCopy, bool needsScratch);
  unsigned count() const { return count_; }
  Block& block(unsigned lane) { return lanes_[lane]->block; }
  // The helper of `lane`; nullptr for lane 0 where it is the run's thread.
  HelperThread* helper(unsigned lane) {
    return lane == 0 && runThreadReads_ ? nullptr : lanes_[lane]->helper.get();
  }
  // Waits for every helper's job in hand, then lets every block's lock go:
  // once a file's blocks are done, nothing of it is held.
  void settle();

 private:
  struct AlignedFree {
    void operator()(Byte* bytes) const;
  };
  using Buffer = std::unique_ptr<Byte[], AlignedFree>;
  static Buffer newBuffer(std::size_t size);

  struct Lane {
    // Each on a cache line: the kernel copies into a buffer that starts on
    // one several times faster than into one that does not.
    Buffer buffer;
    Buffer copy;
    Buffer scratch;
    Block block;
    // Last, so that it ends, and its job with it, before the buffers go.
    std::unique_ptr<HelperThread> helper;
  };
  std::vector<std::unique_ptr<Lane>> lanes_;
  unsigned count_ = 0;
  bool runThreadReads_ = true;
};
