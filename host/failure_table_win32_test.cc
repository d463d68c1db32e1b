/*
 * Checks how Windows error codes and QUORL's own conditions become the fixed messages, and how a
 * complete failure record is built from one. Two tests feed tables of rows to failureMessage,
 * first with the Windows constants and then with bare DOS numbers. The others go through
 * failureFrom, which adds operation, name and detail, and through HostError values that hold no
 * system code. The tests share no state, and the expected messages are spelled out as literals, so
 * a changed wording fails here.
 */
#include "host/failure_table.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(FailureTableTest, WindowsErrorToMessage) {
  struct Row {
    DWORD error;
    FileOperation operation;
    const char* message;
  };
  // The two ERROR_FILE_NOT_FOUND rows pin the order of the table: deleting stops at the first row,
  // while opening skips it and takes the `any` row after it. The last four codes are in no row and
  // so reach the fallback after the loop.
  const Row rows[] = {
      {ERROR_FILE_NOT_FOUND, FileOperation::deleting, "File not found"},
      {ERROR_FILE_NOT_FOUND, FileOperation::opening, "Path not found"},
      {ERROR_PATH_NOT_FOUND, FileOperation::opening, "Path not found"},
      {ERROR_PATH_NOT_FOUND, FileOperation::deleting, "Path not found"},
      {ERROR_DIRECTORY, FileOperation::listing, "Path not found"},
      {ERROR_BAD_NETPATH, FileOperation::opening, "Path not found"},
      {ERROR_TOO_MANY_OPEN_FILES, FileOperation::opening, "Too many files"},
      {ERROR_CANNOT_MAKE, FileOperation::creating, "Too many files"},
      {ERROR_ACCESS_DENIED, FileOperation::opening, "Path/File access error"},
      {ERROR_ACCESS_DENIED, FileOperation::writing, "Path/File access error"},
      {ERROR_ACCESS_DENIED, FileOperation::deleting, "Path/File access error"},
      {ERROR_NETWORK_ACCESS_DENIED, FileOperation::opening, "Path/File access error"},
      {ERROR_INVALID_NAME, FileOperation::opening, "Bad file name"},
      {ERROR_BAD_PATHNAME, FileOperation::creating, "Bad file name"},
      {ERROR_FILENAME_EXCED_RANGE, FileOperation::opening, "Bad file name"},
      {ERROR_WRITE_PROTECT, FileOperation::writing, "Permission denied"},
      {ERROR_SHARING_VIOLATION, FileOperation::opening, "Permission denied"},
      {ERROR_SHARING_VIOLATION, FileOperation::deleting, "Permission denied"},
      {ERROR_LOCK_VIOLATION, FileOperation::reading, "Permission denied"},
      {ERROR_LOCK_VIOLATION, FileOperation::writing, "Permission denied"},
      {ERROR_HANDLE_DISK_FULL, FileOperation::writing, "Disk full"},
      {ERROR_DISK_FULL, FileOperation::writing, "Disk full"},
      {ERROR_DISK_FULL, FileOperation::closing, "Disk full"},
      {ERROR_NOT_READY, FileOperation::reading, "Disk not ready"},
      {ERROR_NOT_DOS_DISK, FileOperation::opening, "Disk-media error"},
      {ERROR_WRITE_FAULT, FileOperation::writing, "Device fault"},
      {ERROR_INVALID_DRIVE, FileOperation::opening, "Device unavailable"},
      {ERROR_READ_FAULT, FileOperation::reading, "Device I/O error"},
      {ERROR_GEN_FAILURE, FileOperation::writing, "Device I/O error"},
      {ERROR_CRC, FileOperation::reading, "Device I/O error"},
      {ERROR_INVALID_PARAMETER, FileOperation::reading, "Device I/O error"},
  };
  for (const Row& row : rows) {
    // All rows share one expectation, so the trace is what tells which operation and code failed.
    SCOPED_TRACE(std::string(operationName(row.operation)) + " Windows error " + std::to_string(row.error));
    EXPECT_EQ(failureMessage(int(row.error), row.operation), row.message);
  }
}

// The codes that Windows kept from DOS are the numbers DOS gave them: the
// table is a direct mapping of DOS's own.
TEST(FailureTableTest, DosErrorNumbersAreWindowsErrorCodes) {
  struct Row {
    int dosError;
    const char* message;
  };
  // Plain numbers, not the ERROR_ names, since the equality of the two numberings is what is
  // tested. 2 gives "Path not found" because the lookup below is for opening; for deleting it
  // would give "File not found".
  const Row rows[] = {{2, "Path not found"},     {3, "Path not found"},         {4, "Too many files"},
                      {5, "Path/File access error"}, {15, "Device unavailable"}, {19, "Permission denied"},
                      {21, "Disk not ready"},     {26, "Disk-media error"},       {29, "Device fault"},
                      {32, "Permission denied"},  {33, "Permission denied"},      {39, "Disk full"},
                      {82, "Too many files"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dosError);
    EXPECT_EQ(failureMessage(row.dosError, FileOperation::opening), row.message);
  }
}

TEST(FailureTableTest, FailureCarriesPlaceNameBytesAndWhatToDo) {
  // The name holds an escape sequence that clears a terminal. The hex escape ends at `[`, which is
  // no hex digit, so the byte is 0x1B.
  ByteString name = bytesOf("A\x1b[2JB.FB");
  RunFailure failure =
      failureFrom(HostError::system(ERROR_ACCESS_DENIED), FileOperation::writing, name, "C:\\BBS\\A\x1b[2JB.FB");
  EXPECT_EQ(failure.message, "Path/File access error");
  EXPECT_EQ(failure.operation, "writing");
  // The name must come through byte for byte, control bytes included.
  EXPECT_EQ(failure.name, name);
  // The system's own words, in English, without the line end they come with.
  const std::string prefix = "C:\\BBS\\A\x1b[2JB.FB: ";
  std::string detail(charsOf(failure.detail));
  // Fatal, unlike the checks around it: substr below throws when the detail is shorter than the
  // prefix.
  ASSERT_TRUE(detail.starts_with(prefix)) << detail;
  std::string reason = detail.substr(prefix.size());
  EXPECT_TRUE(reason.starts_with("Access")) << reason;
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), ' ');
  // The host path only where it is not the name as built.
  std::string sameName(charsOf(name));
  // Here the host path equals the name, so the detail is the reason alone, with no path before it.
  EXPECT_EQ(failureFrom(HostError::system(ERROR_DISK_FULL), FileOperation::writing, name, sameName).detail,
            bytesOf(host_file::reasonFor(HostError::system(ERROR_DISK_FULL))));
}

// These carry code 0, which no row of the table lists; looked up as a system error it would give
// "Device I/O error". The kind must therefore decide the message.
TEST(FailureTableTest, ConditionsQuorlChecksItself) {
  EXPECT_EQ(failureMessage(HostError{HostError::Kind::symbolicLink, 0}, FileOperation::opening),
            "Path/File access error");
  EXPECT_EQ(failureMessage(HostError{HostError::Kind::notRegularFile, 0}, FileOperation::opening),
            "Path/File access error");
  EXPECT_EQ(failureMessage(HostError{HostError::Kind::nothingWritten, 0}, FileOperation::writing), "Disk full");
}

}  // namespace
