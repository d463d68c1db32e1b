// What the passes tell those who listen to a preview: the records a run
// would change, and the texts of the base as read. Every listener is called on the run's thread, one call at a time, in
// run order; the views it is given hold for the call alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "text/bytes.h"

// One record whose text a rewrite changes: its 1-based number in its file,
// its text as stored and as the rewrite makes it. For a .FB record the text
// is the description that the length byte counts; for a .FBE record all the
// bytes after the first 14.
struct RecordChange {
  std::uint64_t recordNumber = 0;
  Bytes before;
  Bytes after;
};

// Told of every changed record of a file built as `fileName`, in file order.
using ChangeListener = std::function<void(Bytes fileName, const RecordChange& change)>;

// Told of every text of the base as it is in the file, before it is cleaned,
// in run order: a .FB record's description as its length byte counts it
// (never past the record's end), a .FBE record's bytes after the first 14,
// a short piece's within its own bytes; an empty text too. Only in a
// preview.
using TextListener = std::function<void(Bytes text)>;
