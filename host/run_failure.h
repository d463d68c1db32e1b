// RunFailure is the one value that ends a run early. It is thrown where a file
// operation fails and caught once, by the run driver, which shows the message
// and the place, closes every file and picks the exit status.
#pragma once

#include <string>

#include "text/bytes.h"

struct RunFailure {
  // One of the fixed texts of the failure table, e.g. "Path not found".
  std::string message;
  // What the run was doing, e.g. "writing".
  std::string operation;
  // The file's name exactly as the run built it; any byte may occur.
  ByteString name;
  // What a sysop needs to put it right, shown on a line of its own after the
  // message: the host path the name resolved to (where it differs from the
  // name as built) and the system's reason, or QUORL's own words. Any byte of
  // a name may occur. Empty when there is nothing to add.
  ByteString detail;
};
