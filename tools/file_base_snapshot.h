// A file base's bytes as a map from relative name to contents, for the tests
// and fuzz targets that compare what a run left on disk with what it should
// have left: every regular file under a directory, read whole.
#pragma once

#include <map>
#include <string>

#include "text/bytes.h"

namespace builder {

using Snapshot = std::map<std::string, ByteString>;

// Every regular file under `root`, by its name relative to `root`, with "/"
// between directories on every host ("FILES/A.FB").
Snapshot takeSnapshot(const std::string& root);

// The names that differ between `actual` and `expected`, with a word on how,
// for a readable failure message; empty when they are equal.
std::string describeDifferences(const Snapshot& actual, const Snapshot& expected);

}  // namespace builder
