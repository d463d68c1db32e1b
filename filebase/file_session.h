// The file side of one run: the data files it holds open, the directory
// listings it has taken to match names without regard to case, and the lock
// that keeps other runs off the base. The run driver creates one FileSession
// for each run and hands it to everything that opens, deletes or rewrites a
// file, so nothing of one run reaches the next, even when two runs follow
// each other in one process.
//
// A FileSession closes what is still open when it goes. Only the run's own
// thread opens and closes files through it; it can be neither copied nor
// moved, since every open DataFile keeps a reference to it.
#pragma once

#include <cstddef>
#include <vector>

#include "host/host_file.h"
#include "host/host_path.h"
#include "text/bytes.h"

class DataFile;

class FileSession {
 public:
  FileSession();
  ~FileSession();
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  // The resolution of built names to host paths, with this run's listings.
  HostPaths& hostPaths() { return hostPaths_; }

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

  HostPaths hostPaths_;
  // Only the run's own thread opens and closes files, so a plain list will do.
  std::vector<DataFile*> openFiles_;
  HostHandle baseLock_ = kNoHandle;
};

// The message of the failure that ends a run which found another run at work
// on its base.
inline constexpr const char* kBaseBusyMessage = "Another run of QUORL is working on this base; nothing was changed.";
