/*
 * Turns a failed file operation into a RunFailure. failureFrom starts from a host error and
 * derives the fixed message and the detail from it, while failureOf takes both from its caller.
 * Neither keeps state between calls.
 */
#include "host/failure_table.h"

std::string failureMessage(const HostError& error, FileOperation operation) {
  switch (error.kind) {
    // Both kinds go on to the host's own table, where a code that no row lists becomes "Device I/O
    // error".
    case HostError::Kind::none:
    case HostError::Kind::system: break;
    case HostError::Kind::symbolicLink:
    case HostError::Kind::notRegularFile:
    case HostError::Kind::otherNames: return failure::kAccessError;
    // A file system that takes no more bytes has run out of room.
    case HostError::Kind::nothingWritten: return failure::kDiskFull;
  }
  return failureMessage(error.code, operation);
}

const char* operationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::opening: return "opening";
    case FileOperation::creating: return "creating";
    case FileOperation::sizing: return "sizing";
    case FileOperation::reading: return "reading";
    case FileOperation::writing: return "writing";
    case FileOperation::closing: return "closing";
    case FileOperation::deleting: return "deleting";
    case FileOperation::listing: return "listing";
    case FileOperation::locking: return "locking";
  }
  // Reached only by a value outside the enumerators.
  return "using";
}

ByteString failureDetail(Bytes name, const std::string& hostPath, std::string_view reason) {
  ByteString detail;
  // The comparison is bytewise, so case alone counts: FILES/A.FB found as FILES/a.fb gives
  // "FILES/a.fb: " and the reason. An empty path leaves just the reason.
  if (!hostPath.empty() && charsOf(name) != hostPath) {
    append(detail, hostPath);
    append(detail, ": ");
  }
  append(detail, reason);
  return detail;
}

RunFailure failureFrom(const HostError& error, FileOperation operation, Bytes name, const std::string& hostPath) {
  return RunFailure{failureMessage(error, operation), operationName(operation), ByteString(name.begin(), name.end()),
                    failureDetail(name, hostPath, host_file::reasonFor(error))};
}

// Name and detail are copied, so the caller's buffers need not outlive the call.
RunFailure failureOf(const char* message, FileOperation operation, Bytes name, Bytes detail) {
  return RunFailure{message, operationName(operation), ByteString(name.begin(), name.end()),
                    ByteString(detail.begin(), detail.end())};
}
