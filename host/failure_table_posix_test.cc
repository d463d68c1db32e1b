/*
 * Checks how errno values and HostError kinds become fixed messages, and how a whole RunFailure is
 * put together from them. The expected texts are written out as literals instead of the failure
 * constants, so a changed wording fails here just as a changed mapping does.
 */
#include "host/failure_table.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(FailureTableTest, ErrnoToMessage) {
  struct Row {
    int error;
    FileOperation operation;
    const char* message;
  };
  // Rows that share an errno pin down where the operation matters. ENOSPC gives "Too many files"
  // when creating but "Disk full" when writing, which holds only while the table's creating row
  // stands before its general one. EINVAL has rows for opening and creating alone, so reading
  // falls through to "Device I/O error".
  const Row rows[] = {
      {ENOENT, FileOperation::opening, "Path not found"},
      {ENOENT, FileOperation::creating, "Path not found"},
      {ENOTDIR, FileOperation::opening, "Path not found"},
      {ENOENT, FileOperation::deleting, "File not found"},
      {ENAMETOOLONG, FileOperation::opening, "Bad file name"},
      {EINVAL, FileOperation::creating, "Bad file name"},
      {EINVAL, FileOperation::reading, "Device I/O error"},
      {EACCES, FileOperation::opening, "Path/File access error"},
      {EPERM, FileOperation::deleting, "Path/File access error"},
      {EISDIR, FileOperation::opening, "Path/File access error"},
      {EBADF, FileOperation::writing, "Path/File access error"},
      {EROFS, FileOperation::writing, "Permission denied"},
      {EAGAIN, FileOperation::reading, "Permission denied"},
      {EWOULDBLOCK, FileOperation::writing, "Permission denied"},
      {EBUSY, FileOperation::deleting, "Permission denied"},
      {ETXTBSY, FileOperation::opening, "Permission denied"},
      {EMFILE, FileOperation::opening, "Too many files"},
      {ENFILE, FileOperation::opening, "Too many files"},
      {ENOSPC, FileOperation::creating, "Too many files"},
      {EDQUOT, FileOperation::creating, "Too many files"},
      {ENOSPC, FileOperation::writing, "Disk full"},
      {EDQUOT, FileOperation::closing, "Disk full"},
      {EFBIG, FileOperation::writing, "Disk full"},
      {ENOMEDIUM, FileOperation::reading, "Disk not ready"},
      {EMEDIUMTYPE, FileOperation::opening, "Disk-media error"},
      {ENXIO, FileOperation::opening, "Device unavailable"},
      {ENODEV, FileOperation::opening, "Device unavailable"},
      {EIO, FileOperation::reading, "Device I/O error"},
      {EIO, FileOperation::closing, "Device I/O error"},
  };
  for (const Row& row : rows) {
    // All rows share one expectation, so the trace is what tells which operation and errno failed.
    SCOPED_TRACE(std::string(operationName(row.operation)) + " errno " + std::to_string(row.error));
    EXPECT_EQ(failureMessage(row.error, row.operation), row.message);
  }
}

TEST(FailureTableTest, FailureCarriesPlaceNameBytesAndWhatToDo) {
  // The name holds an escape byte, which must come through unchanged in both name and detail. The
  // hex escape ends at '[', which is no hex digit.
  ByteString name = bytesOf("A\x1b[2JB.FB");
  RunFailure failure = failureFrom(HostError::system(EACCES), FileOperation::writing, name, "/srv/bbs/A\x1b[2JB.FB");
  EXPECT_EQ(failure.message, "Path/File access error");
  EXPECT_EQ(failure.operation, "writing");
  EXPECT_EQ(failure.name, name);
  // The reason is the system's own text for EACCES, apart from the fixed message checked above.
  EXPECT_EQ(charsOf(failure.detail), "/srv/bbs/A\x1b[2JB.FB: Permission denied");
  // The host path only where it is not the name as built.
  EXPECT_EQ(charsOf(failureFrom(HostError::system(ENOSPC), FileOperation::writing, name, std::string(charsOf(name))).detail),
            "No space left on device");
}

TEST(FailureTableTest, ConditionsQuorlChecksItself) {
  // The kind must win over the code: ELOOP by itself would give "Path not found".
  EXPECT_EQ(failureMessage(HostError{HostError::Kind::symbolicLink, ELOOP}, FileOperation::opening),
            "Path/File access error");
  // Code 0 matches no row of the table, so a lookup by code would end in "Device I/O error" here
  // and in the next check.
  EXPECT_EQ(failureMessage(HostError{HostError::Kind::notRegularFile, 0}, FileOperation::opening),
            "Path/File access error");
  EXPECT_EQ(failureMessage(HostError{HostError::Kind::nothingWritten, 0}, FileOperation::writing), "Disk full");
}

}  // namespace
