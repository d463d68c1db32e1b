// The file side of one run: the data files it holds open, the directory
// listings it has taken to match names without regard to case, and the one
// block buffer through which the passes move records. The run driver creates
// one FileSession for each run and hands it to everything that opens,
// deletes or rewrites a file, so nothing of one run reaches the next, even
// when two runs follow each other in one process.
//
// A FileSession closes what is still open when it goes. It is used by the
// run's one thread only; it can be neither copied nor moved, since every open
// DataFile keeps a reference to it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "filebase/host_path.h"
#include "text/bytes.h"

class DataFile;

class FileSession {
 public:
  // Bytes per block at most. How many records a block holds changes nothing
  // that can be seen on disk; larger blocks take fewer system calls, which
  // up to about 1 MiB cost more than the copying, and one buffer of 1 MiB
  // keeps the run's memory small whatever its files' sizes.
  static constexpr std::size_t kBlockSize = std::size_t(1) << 20;

  FileSession();
  ~FileSession();
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  // The resolution of built names to host paths, with this run's listings.
  HostPaths& hostPaths() { return hostPaths_; }

  // The block buffer, kBlockSize bytes on a cache line: the kernel copies
  // into a buffer that starts on one several times faster than into one that
  // does not. The passes run one at a time and every file reuses it, so a
  // file costs no fresh pages.
  Byte* blockBuffer() { return blockBuffer_.get(); }

  // Closes every DataFile of this run that is still open. Reports the first
  // failure after it has closed them all.
  void closeAll();
  // Closes every open DataFile and ignores failures: for a run that has
  // already failed.
  void closeAllQuietly();
  // The number of DataFiles of this run open now.
  std::size_t openFileCount() const { return openFiles_.size(); }

  // Deletes the file built as `name`. Fails "File not found" when there is
  // none and "File already open" when it is a file that this run holds open.
  void deleteFile(Bytes name);

 private:
  friend class DataFile;

  struct AlignedFree {
    void operator()(Byte* bytes) const;
  };

  HostPaths hostPaths_;
  // The run is one thread, so a plain list will do.
  std::vector<DataFile*> openFiles_;
  std::unique_ptr<Byte[], AlignedFree> blockBuffer_;
};
