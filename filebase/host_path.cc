#include "filebase/host_path.h"

std::string resolveHostPath(Bytes builtName, FileOperation operation) {
  for (Byte c : builtName) {
    // A NUL would cut the name short for the host; a wildcard names no one file.
    if (c == 0 || c == '*' || c == '?') throw failureOf(failure::kBadFileName, operation, builtName);
  }
  return std::string(charsOf(builtName));
}
