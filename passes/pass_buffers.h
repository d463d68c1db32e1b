// The memory and the thread that the passes of one run move records through,
// from file to file: the block buffers, and the second thread that reads and
// cleans a block ahead. AreaPasses keeps one for the run.
#pragma once

#include <cstddef>
#include <memory>

#include "passes/second_thread.h"
#include "text/bytes.h"

class PassBuffers {
 public:
  // Bytes per block at most. How many records a block holds changes nothing
  // that can be seen on disk; larger blocks take fewer system calls, which
  // up to about 1 MiB cost more than the copying, and buffers of 1 MiB keep
  // the run's memory small whatever its files' sizes.
  static constexpr std::size_t kBlockSize = std::size_t(1) << 20;
  // The ahead buffer holds a block and the byte before it.
  static constexpr std::size_t kAheadBufferSize = kBlockSize + 64;

  PassBuffers();
  ~PassBuffers();
  PassBuffers(const PassBuffers&) = delete;
  PassBuffers& operator=(const PassBuffers&) = delete;

  // The block buffer, a second one and an ahead buffer, each on a cache
  // line: the kernel copies into a buffer that starts on one several times
  // faster than into one that does not. The passes run one at a time and
  // every file reuses them, so a file costs no fresh pages. The first two
  // hold kBlockSize bytes; the ahead buffer, for the blocks of the second
  // thread, which reads each from the byte before it, kAheadBufferSize (with
  // a keep list, which the second thread does not serve, for the block read
  // ahead while the workers clean the one before).
  Byte* blockBuffer() { return blockBuffer_.get(); }
  Byte* secondBuffer() { return secondBuffer_.get(); }
  Byte* aheadBuffer() { return aheadBuffer_.get(); }
  // The thread that reads and cleans a block ahead while the run's thread
  // works on the one before it; nullptr where the process may use only one
  // processor, on which the two would only take turns.
  SecondThread* secondThread() { return secondThread_.get(); }

 private:
  struct AlignedFree {
    void operator()(Byte* bytes) const;
  };
  using Buffer = std::unique_ptr<Byte[], AlignedFree>;
  static Buffer newBuffer(std::size_t size);

  Buffer blockBuffer_;
  Buffer secondBuffer_;
  Buffer aheadBuffer_;
  // Last, so that it ends, and its job with it, before the buffers go.
  std::unique_ptr<SecondThread> secondThread_;
};
