// Maps what the host reports about a failed file operation onto the fixed
// failure messages that the sysop sees. One table, one function; the data-file
// layer, the run log and the name resolution all report through it. The
// table itself is the host's (failure_table_posix.cc), since each system has
// its own error codes.
#pragma once

#include <string>

#include "host/host_file.h"
#include "host/run_failure.h"

enum class FileOperation { opening, creating, sizing, reading, writing, closing, deleting, listing, locking };

// The fixed messages, for conditions that the run finds itself.
namespace failure {
inline constexpr const char* kPathNotFound = "Path not found";
inline constexpr const char* kBadFileName = "Bad file name";
inline constexpr const char* kAccessError = "Path/File access error";
inline constexpr const char* kPermissionDenied = "Permission denied";
inline constexpr const char* kTooManyFiles = "Too many files";
inline constexpr const char* kDiskFull = "Disk full";
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kFileAlreadyOpen = "File already open";
inline constexpr const char* kBadRecordNumber = "Bad record number";
inline constexpr const char* kDiskNotReady = "Disk not ready";
inline constexpr const char* kDiskMediaError = "Disk-media error";
inline constexpr const char* kDeviceFault = "Device fault";
inline constexpr const char* kDeviceUnavailable = "Device unavailable";
inline constexpr const char* kDeviceIoError = "Device I/O error";
}  // namespace failure

// The message for the host's error code `error` reported by `operation`.
std::string failureMessage(int error, FileOperation operation);

// The message for `error` of `operation`, QUORL's own conditions included.
std::string failureMessage(const HostError& error, FileOperation operation);

// The word that names `operation` in the place shown after a failure.
const char* operationName(FileOperation operation);

// A RunFailure for `error` of `operation` on the file built as `name`, which
// resolved to `hostPath`; its detail gives the host path and the reason.
RunFailure failureFrom(const HostError& error, FileOperation operation, Bytes name, const std::string& hostPath);

// A RunFailure with a message of our own and, when given, the detail.
RunFailure failureOf(const char* message, FileOperation operation, Bytes name, Bytes detail = {});

// The detail line for a failure on `name` that resolved to `hostPath`:
// "path: reason", the path left out when it is the name as built.
ByteString failureDetail(Bytes name, const std::string& hostPath, std::string_view reason);
