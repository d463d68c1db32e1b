// RecordWriter writes records of one open data file back over themselves,
// as every pass that changes a file does (the rewrite's DiskWriter, and the
// undo): under a lock for writing on them that the caller holds, after one
// look at the file's size for the writes under that lock, each write cut to
// that size, so that no write makes a file longer that another program cut
// short meanwhile. It touches the file through its detached calls only, so
// any one thread may use it while others read the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "filebase/data_file.h"
#include "text/bytes.h"

class RecordWriter {
 public:
  // Requires: `file` outlives the writer.
  explicit RecordWriter(const DataFile& file) : file_(file) {}

  // A lock for writing on `length` bytes from the 0-based `offset`, waited
  // for; or nothing where it is not free at once and `wait` is false.
  std::optional<DataFile::RangeLock> lock(std::int64_t offset, std::int64_t length, bool wait) const;
  // Looks at the file's size, once for the writes under one lock: a program
  // that cuts the file short and locks what it cuts waits for the lock, and
  // one that does not is undone only if it cuts between this look and the
  // writes.
  void lookAtSize() { size_ = file_.sizeDetached(); }
  // How many of `size` bytes from the 0-based `offset` lie within the file
  // as last looked at. Requires: lookAtSize() was called.
  std::size_t room(std::int64_t offset, std::size_t size) const;
  // Writes `bytes` at the 0-based `offset`, cut to the size last looked at;
  // returns the bytes written. Requires: lookAtSize() was called.
  std::size_t write(std::int64_t offset, Bytes bytes) const;

 private:
  const DataFile& file_;
  std::int64_t size_ = -1;
};
