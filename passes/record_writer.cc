/*
 * Turns 0-based offsets into the file's 1-based positions and cuts each write to the size
 * lookAtSize() last stored.
 */
#include "passes/record_writer.h"

#include <algorithm>
#include <cassert>

std::optional<DataFile::RangeLock> RecordWriter::lock(std::int64_t offset, std::int64_t length, bool wait) const {
  // The file's calls count bytes from 1.
  if (wait) return file_.lockForWriting(offset + 1, length);
  return file_.tryLockForWriting(offset + 1, length);
}

std::size_t RecordWriter::room(std::int64_t offset, std::size_t size) const {
  assert(size_ >= 0);
  // With size_ 100, 64 bytes at offset 90 leave room for 10; at offset 120 the difference is
  // negative and becomes 0.
  return std::size_t(std::clamp<std::int64_t>(size_ - offset, 0, std::int64_t(size)));
}

std::size_t RecordWriter::write(std::int64_t offset, Bytes bytes) const {
  const std::size_t size = room(offset, bytes.size());
  if (size > 0) file_.writeDetached(offset + 1, bytes.first(size));
  return size;
}
