// The file side of one run: the data files it holds open, the directory
// listings it has taken to match names without regard to case, the lock that
// keeps other runs off the base, and the buffers through which the passes move
// records. The run driver creates one FileSession for each run and hands it to
// everything that opens, deletes or rewrites a file, so nothing of one run
// reaches the next, even when two runs follow each other in one process.
//
// A FileSession closes what is still open when it goes. It is used by the
// run's own thread only, which alone hands jobs to its second thread (see
// secondThread); it can be neither copied nor moved, since every open
// DataFile keeps a reference to it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "filebase/host_file.h"
#include "filebase/host_path.h"
#include "filebase/second_thread.h"
#include "text/bytes.h"

class DataFile;

class FileSession {
 public:
  // Bytes per block at most. How many records a block holds changes nothing
  // that can be seen on disk; larger blocks take fewer system calls, which
  // up to about 1 MiB cost more than the copying, and buffers of 1 MiB keep
  // the run's memory small whatever its files' sizes.
  static constexpr std::size_t kBlockSize = std::size_t(1) << 20;

  FileSession();
  ~FileSession();
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  // The resolution of built names to host paths, with this run's listings.
  HostPaths& hostPaths() { return hostPaths_; }

  // The block buffer, a second one and an ahead buffer, each on a cache
  // line: the kernel copies into a buffer that starts on one several times
  // faster than into one that does not. The passes run one at a time and
  // every file reuses them, so a file costs no fresh pages. The first two
  // hold kBlockSize bytes; the ahead buffer, for the blocks of the second
  // thread, which reads each from the byte before it, kAheadBufferSize (with
  // a keep list, which the second thread does not serve, for the block read
  // ahead while the workers clean the one before).
  static constexpr std::size_t kAheadBufferSize = kBlockSize + 64;
  Byte* blockBuffer() { return blockBuffer_.get(); }
  Byte* secondBuffer() { return secondBuffer_.get(); }
  Byte* aheadBuffer() { return aheadBuffer_.get(); }
  // The thread that reads and cleans a block ahead while the run's thread
  // works on the one before it; nullptr where the process may use only one
  // processor, on which the two would only take turns.
  SecondThread* secondThread() { return secondThread_.get(); }

  // Closes every DataFile of this run that is still open. Reports the first
  // failure after it has closed them all.
  void closeAll();
  // Closes every open DataFile and ignores failures: for a run that has
  // already failed.
  void closeAllQuietly();
  // The number of DataFiles of this run open now.
  std::size_t openFileCount() const { return openFiles_.size(); }

  // Deletes the file built as `name`, which the run opened as the file
  // `identity` and found empty, if the name still stands for that file and
  // it is still empty: another program may have filled it, or put a file of
  // its own under the name, since. Fails "File already open" when the name
  // stands for a file that this run holds open.
  void deleteIfStillEmpty(Bytes name, const FileIdentity& identity);

  // Takes the lock that keeps two runs off one base: exclusive for a run,
  // shared for a preview, on the base's open config.tg. Waits up to
  // `DataFile::kLockWait` while another run holds it, then fails with a
  // failure that says so. Held until the session goes.
  void lockBase(const DataFile& config, LockKind kind);

 private:
  friend class DataFile;

  struct AlignedFree {
    void operator()(Byte* bytes) const;
  };
  using Buffer = std::unique_ptr<Byte[], AlignedFree>;
  static Buffer newBuffer(std::size_t size = kBlockSize);

  HostPaths hostPaths_;
  // Only the run's own thread opens and closes files, so a plain list will do.
  std::vector<DataFile*> openFiles_;
  Buffer blockBuffer_;
  Buffer secondBuffer_;
  Buffer aheadBuffer_;
  // Last, so that it ends, and its job with it, before the buffers go.
  std::unique_ptr<SecondThread> secondThread_;
  HostHandle baseLock_ = kNoHandle;
};

// The message of the failure that ends a run which found another run at work
// on its base.
inline constexpr const char* kBaseBusyMessage = "Another run of QUORL is working on this base; nothing was changed.";
