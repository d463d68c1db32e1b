// Which letters of a record a run flipped, as the undo journal keeps them: a
// span of the record's bytes, and in it a guess and what differs from it.
// The guess is one of four, chosen by what recasing makes of most texts:
// nothing flipped; the letters that start a word (a text in lower case);
// every letter (one in capitals whose words are kept); every letter but
// those that start a word (a text in capitals). A letter is a byte with a
// case under the run's letter setting; it starts a word when the byte before
// it is not one. What differs from the guess is given as runs of bytes or as
// a bitmap, whichever is shorter:
//
//   mode (bits 0-1: the guess; bit 2: a bitmap), the span's first byte, its
//   length, then either the runs' count and for each the bytes skipped since
//   the last and the bytes in it, or a bit for each byte of the span (bit 0
//   of each byte first). Every number is a LEB128 varint.
//
// A flip changes only the case of a letter, so which bytes are letters, and
// so the guess, is the same before and after: a flip set means the same in
// both, applying it twice gives the bytes back, and an undo built on it can
// change nothing but the case of letters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/bytes.h"
#include "text/letters.h"

enum FlipMode : Byte { kGuessNone = 0, kGuessWordStarts = 1, kGuessEveryLetter = 2, kGuessInnerLetters = 3, kFlipBitmap = 4 };

// Appends the flips that make `after` of `before`. False, with `out`
// unchanged, when they differ in anything but the case of letters under
// `letters`, or not at all.
// Requires: equal sizes.
bool encodeFlips(Bytes before, Bytes after, Letters letters, ByteString& out);

// The most bytes a flip set of a record of `size` bytes takes: its mode,
// span and a bitmap, which the runs are used only to beat.
constexpr std::size_t largestFlips(std::size_t size) { return 7 + (size + 7) / 8; }

// encodeFlips writing at `to`, which has room for largestFlips(size): the
// bytes written, 0 where encodeFlips is false.
std::size_t encodeFlipsAt(Bytes before, Bytes after, Letters letters, Byte* to);

// The length of the sound flip set that `bytes` starts with, 0 when it
// starts with none (an unknown mode, a number cut short, a run of nothing or
// past the span).
std::size_t flipsLength(Bytes bytes);

// Flips, in the `size` bytes at `record`, the letters that the sound flip set
// `flips` names, as far as they lie in the bytes [from, to). False, with
// nothing changed, when it names a byte that is not a letter, or one outside
// [allowedFrom, allowedTo), or one past the record, or when its span does not
// start and end with a flip, as every span is made.
bool applyFlips(Bytes flips, Letters letters, Byte* record, std::size_t size, std::size_t from, std::size_t to,
                std::size_t allowedFrom, std::size_t allowedTo);

// LEB128, as the journal writes its numbers.
void putVarint(ByteString& to, std::uint64_t value);
// The same at `to`, which has room for 10 bytes; returns the byte after it.
Byte* putVarintAt(Byte* to, std::uint64_t value);
// Reads one at `at`, moving it on; false when cut short or longer than 10
// bytes.
bool getVarint(Bytes bytes, std::size_t& at, std::uint64_t& value);
