// Which letters of a record a run flipped, as the undo journal keeps them.
// The letters of a record (the bytes that have a case under a letter
// setting) are numbered 0, 1, ... in order; a flip set names some of them,
// in one of two encodings, whichever is shorter for the record:
// - a bitmap: the first flipped letter's number, the bitmap's length in
//   bytes, then one bit per letter from there (bit 0 of each byte first);
// - runs: how many, then for each the letters skipped since the last run
//   and the letters flipped in a row.
// Every number is a LEB128 varint. Flipping keeps which bytes are letters,
// so a flip set means the same in the bytes before and after, and applying
// it twice gives the bytes back: an undo built on it can change nothing but
// the case of letters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/bytes.h"
#include "text/letters.h"

enum FlipEncoding : Byte { kFlipBitmap = 1, kFlipRuns = 2 };

// Appends the flips that make `after` of `before`. False, with `out`
// unchanged, when they differ in anything but the case of letters under
// `letters`, or not at all.
// Requires: equal sizes.
bool encodeFlips(Bytes before, Bytes after, Letters letters, ByteString& out);

// The length of the sound flip set that `bytes` starts with, 0 when it
// starts with none (an unknown encoding, a number cut short, a run or a
// bitmap that flips nothing).
std::size_t flipsLength(Bytes bytes);

// Flips, in the `size` bytes at `record`, the letters that the sound flip set
// `flips` names, as far as they lie in the bytes [from, to). False when it
// names a letter that the record does not have, or one outside
// [allowedFrom, allowedTo): the record is then left partly flipped and must
// be thrown away.
bool applyFlips(Bytes flips, Letters letters, Byte* record, std::size_t size, std::size_t from, std::size_t to,
                std::size_t allowedFrom, std::size_t allowedTo);

// LEB128, as the journal writes its numbers.
void putVarint(ByteString& to, std::uint64_t value);
// Reads one at `at`, moving it on; false when cut short or longer than 10
// bytes.
bool getVarint(Bytes bytes, std::size_t& at, std::uint64_t& value);
