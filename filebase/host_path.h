// The name of a data file as the run builds it is a byte string in the BBS's
// own terms. This module turns it into the path that this host opens, and
// rejects names that no file can have.
#pragma once

#include <string>

#include "filebase/failure_table.h"

// The host path for `builtName`; throws RunFailure "Bad file name" for a name
// holding a NUL, "*" or "?".
std::string resolveHostPath(Bytes builtName, FileOperation operation);
