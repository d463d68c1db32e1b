// What the passes tell those who listen to a run: the records a rewrite
// changes, the stretches it is about to write, and the texts of the base as
// read. Every listener is called on the run's thread, one call at a time, in
// run order; the views it is given hold for the call alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "host/host_file.h"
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

// A stretch of whole records (the last perhaps a short piece) that a rewrite
// is about to write over: the file as the run built its name and as the host
// knows it, the stretch's 0-based offset in the file and its records' size,
// its bytes as read under the lock that the write is made under, and as they
// will be written. Records of the stretch whose bytes are the same in both
// are written unchanged, since they lie between changed ones.
struct StretchWrite {
  Bytes fileName;
  FileIdentity identity;
  std::int64_t offset = 0;
  std::size_t recordSize = 0;
  Bytes before;
  Bytes after;
};

// Told of every stretch before its write is made, so that the write can be
// undone: one call at a time, in the order of the writes, while the
// stretch's lock is held. A failure it throws (a RunFailure) ends the run
// before that write.
using WriteListener = std::function<void(const StretchWrite& write)>;

// Told of every text of the base as it is in the file, before it is cleaned,
// in run order: a .FB record's description as its length byte counts it
// (never past the record's end), a .FBE record's bytes after the first 14,
// a short piece's within its own bytes; an empty text too. Only in a
// preview.
using TextListener = std::function<void(Bytes text)>;

// Told of an empty area file, by the name the run built, before a rewrite
// deletes it, so that an undo can create it again. A failure it throws ends
// the run before the deletion.
using DeletionListener = std::function<void(Bytes fileName)>;
