// A 64-bit hash of bytes, the XXH64 function with seed 0: fast enough to be
// taken of every record a run rewrites, and wide enough that a record which
// hashes as a run's new bytes is taken for them. The undo journal stores it
// for each record's new bytes and as the checksum of each of its frames, so
// its value is part of that file's format and never changes.
#pragma once

#include <cstdint>

#include "text/bytes.h"

std::uint64_t hash64(Bytes bytes);
