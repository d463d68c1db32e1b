// The failure table of a POSIX host: errno values onto the fixed messages.
#include <cerrno>

#include "host/failure_table.h"

namespace {

// Which operations a row applies to; a row with `any` matches every operation.
enum class When { any, opening, creating, deleting };

struct FailureRow {
  int error;
  When when;
  const char* message;
};

// The rows are tried in order; the first that matches wins. Anything not
// listed, EIO included, is a device I/O error. A "Device fault" has no errno of
// its own on Linux: a device's write fault reaches us as EIO.
constexpr FailureRow kFailureTable[] = {
    // A missing name to delete is a missing file; elsewhere a missing
    // component means a directory of the path does not exist.
    {ENOENT, When::deleting, failure::kFileNotFound},
    {ENOENT, When::any, failure::kPathNotFound},
    {ENOTDIR, When::any, failure::kPathNotFound},
    {ELOOP, When::any, failure::kPathNotFound},
    {ENAMETOOLONG, When::any, failure::kBadFileName},
    {EINVAL, When::opening, failure::kBadFileName},
    {EINVAL, When::creating, failure::kBadFileName},
    {EILSEQ, When::any, failure::kBadFileName},
    {EACCES, When::any, failure::kAccessError},
    {EPERM, When::any, failure::kAccessError},
    {EISDIR, When::any, failure::kAccessError},
    // A write to a file opened for reading only, or a read of one opened for
    // writing only.
    {EBADF, When::any, failure::kAccessError},
    {EROFS, When::any, failure::kPermissionDenied},
    {EAGAIN, When::any, failure::kPermissionDenied},
    {EBUSY, When::any, failure::kPermissionDenied},
    {ETXTBSY, When::any, failure::kPermissionDenied},
    {EMFILE, When::any, failure::kTooManyFiles},
    {ENFILE, When::any, failure::kTooManyFiles},
    {ENOSPC, When::creating, failure::kTooManyFiles},
    {EDQUOT, When::creating, failure::kTooManyFiles},
    {ENOSPC, When::any, failure::kDiskFull},
    {EDQUOT, When::any, failure::kDiskFull},
    {EFBIG, When::any, failure::kDiskFull},
    {ENOMEDIUM, When::any, failure::kDiskNotReady},
    {EMEDIUMTYPE, When::any, failure::kDiskMediaError},
    {ENXIO, When::any, failure::kDeviceUnavailable},
    {ENODEV, When::any, failure::kDeviceUnavailable},
};

bool applies(When when, FileOperation operation) {
  switch (when) {
    case When::any: return true;
    case When::opening: return operation == FileOperation::opening;
    case When::creating: return operation == FileOperation::creating;
    case When::deleting: return operation == FileOperation::deleting;
  }
  return false;
}

}  // namespace

std::string failureMessage(int error, FileOperation operation) {
  if (error == EWOULDBLOCK) error = EAGAIN;
  for (const FailureRow& row : kFailureTable) {
    if (row.error == error && applies(row.when, operation)) return row.message;
  }
  return failure::kDeviceIoError;
}
