// The failure table of a Windows host: GetLastError codes onto the fixed
// messages. Windows keeps the error codes of DOS, for which the messages were
// written (1 to 88 are the same numbers), so most rows say what DOS said.
#include <windows.h>

#include "host/failure_table.h"

namespace {

// Which operations a row applies to; a row with `any` matches every operation.
enum class When { any, deleting };

// ERROR_DISK_QUOTA_EXCEEDED, which not every Windows SDK names.
constexpr DWORD kDiskQuotaExceeded = 1295;

struct FailureRow {
  DWORD error;
  When when;
  const char* message;
};

// The rows are tried in order; the first that matches wins. Anything not
// listed is a device I/O error, as DOS's own read and general faults are.
constexpr FailureRow kFailureTable[] = {
    // A missing name to delete is a missing file; elsewhere a missing name
    // means a directory of the path does not exist.
    {ERROR_FILE_NOT_FOUND, When::deleting, failure::kFileNotFound},
    {ERROR_FILE_NOT_FOUND, When::any, failure::kPathNotFound},
    {ERROR_PATH_NOT_FOUND, When::any, failure::kPathNotFound},
    {ERROR_DIRECTORY, When::any, failure::kPathNotFound},
    {ERROR_BAD_NETPATH, When::any, failure::kPathNotFound},
    {ERROR_BAD_NET_NAME, When::any, failure::kPathNotFound},
    {ERROR_TOO_MANY_OPEN_FILES, When::any, failure::kTooManyFiles},
    // The directory has no room for another entry.
    {ERROR_CANNOT_MAKE, When::any, failure::kTooManyFiles},
    {ERROR_ACCESS_DENIED, When::any, failure::kAccessError},
    {ERROR_NETWORK_ACCESS_DENIED, When::any, failure::kAccessError},
    {ERROR_CANT_ACCESS_FILE, When::any, failure::kAccessError},
    {ERROR_INVALID_NAME, When::any, failure::kBadFileName},
    {ERROR_BAD_PATHNAME, When::any, failure::kBadFileName},
    {ERROR_FILENAME_EXCED_RANGE, When::any, failure::kBadFileName},
    // Another program holds the file, or the bytes, locked; or the disk is
    // write-protected.
    {ERROR_WRITE_PROTECT, When::any, failure::kPermissionDenied},
    {ERROR_SHARING_VIOLATION, When::any, failure::kPermissionDenied},
    {ERROR_LOCK_VIOLATION, When::any, failure::kPermissionDenied},
    {ERROR_DRIVE_LOCKED, When::any, failure::kPermissionDenied},
    {ERROR_HANDLE_DISK_FULL, When::any, failure::kDiskFull},
    {ERROR_DISK_FULL, When::any, failure::kDiskFull},
    {kDiskQuotaExceeded, When::any, failure::kDiskFull},
    {ERROR_NOT_READY, When::any, failure::kDiskNotReady},
    {ERROR_NO_MEDIA_IN_DRIVE, When::any, failure::kDiskNotReady},
    {ERROR_NOT_DOS_DISK, When::any, failure::kDiskMediaError},
    {ERROR_UNRECOGNIZED_MEDIA, When::any, failure::kDiskMediaError},
    {ERROR_WRITE_FAULT, When::any, failure::kDeviceFault},
    {ERROR_INVALID_DRIVE, When::any, failure::kDeviceUnavailable},
    {ERROR_DEV_NOT_EXIST, When::any, failure::kDeviceUnavailable},
};

bool applies(When when, FileOperation operation) {
  return when == When::any || (when == When::deleting && operation == FileOperation::deleting);
}

}  // namespace

std::string failureMessage(int error, FileOperation operation) {
  for (const FailureRow& row : kFailureTable) {
    if (row.error == DWORD(error) && applies(row.when, operation)) return row.message;
  }
  return failure::kDeviceIoError;
}
