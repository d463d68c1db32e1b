// KeepList holds the words that a sysop wants kept as written, read from the
// bytes of a keep-list file, and puts them back into texts that the case
// cleaner has already cleaned. It owns copies of its entries; the texts it is
// handed stay the caller's and are changed in place.
//
// The file is CP437 text with one entry a line. CR, LF or CR LF ends a line;
// blanks and tabs are trimmed from both ends of a line; an empty line, and a
// line whose first byte after trimming is ';', is skipped. An entry may hold
// any byte but NUL, blanks and separators included ("EGA/VGA", "Mr. Bill").
// Entries equal but for letter case are one entry: the first counts.
//
// In a text, an entry matches where its bytes are the text's bytes but for
// the case of letters: the ASCII letters, and with Letters::cp437 also CP437's
// eight case pairs (every other byte must be the same), and neither the byte before nor the byte after the match, where
// the text has one, is an ASCII letter or digit. Every other byte, a byte
// from 128 on included, ends a word there. The text is scanned from left to
// right; at each position the longest entry that matches wins, its bytes are
// written over the match as the entry holds them, and the scan goes on after
// it, so matches never overlap. Only the case of letters can change, so a
// text keeps its length and every separator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "text/bytes.h"
#include "text/case_cleaner.h"
#include "text/letters.h"

// Why a keep-list file cannot be used: the first line that is wrong, counted
// from 1, and what is wrong with it in plain words.
struct KeepListProblem {
  std::size_t line = 0;
  std::string reason;
};

class KeepList;

// The loops behind KeepList::apply, open for its tests and the benchmark. Each
// gives the same bytes; apply runs the fastest one this processor has.
namespace keep_loops {
// A table step per byte, for any processor.
void applyPortable(const KeepList& list, const TextRun& run);
// Texts a batch at a time, 32 bytes a step. Requires: haveAvx2().
void applyAvx2(const KeepList& list, const TextRun& run);
bool haveAvx2();
}  // namespace keep_loops

class KeepList {
 public:
  // No entry is longer than the longest text of the file base.
  static constexpr std::size_t kLongestEntry = 243;
  // Every entry line counts toward the limit, an entry that repeats an
  // earlier one included, so the limit is the number of entry lines the file
  // may hold and a sysop can count them in an editor.
  static constexpr std::size_t kMostEntries = 10000;

  // A list without entries, which changes nothing.
  KeepList();

  // The list in the bytes of a keep-list file, or the first line that makes it
  // unusable: one holding a NUL anywhere (a comment line included, as such a
  // file is not the text it should be), an entry longer than kLongestEntry
  // after trimming, or the entry line after kMostEntries of them. Of two
  // faults on one line the NUL is named first, then the length. Entries are
  // compared ignoring the case of the letters of `letters`.
  static std::variant<KeepList, KeepListProblem> parse(Bytes file, Letters letters = Letters::ascii);

  bool empty() const { return entries_.empty(); }
  // The distinct entries: an entry repeating an earlier one is not counted.
  std::size_t size() const { return entries_.size(); }
  // Entry `index` as written in the file, in file order.
  // Requires: index < size().
  Bytes entry(std::size_t index) const;

  // Restores the entries in one text of `size` bytes.
  void apply(Byte* text, std::size_t size) const;
  // Restores the entries in every text of a run, with the text boundaries of
  // CaseCleaner::cleanRun: a length-prefixed text holds the bytes its length
  // byte says, never more than the run's size, and a fixed one the run's size.
  // Matches never reach from one text into the next. The passes call it on
  // each block right after cleanRun; with an empty list it does nothing.
  // Requires, as cleanRun does: `size` bytes after each text's start (after
  // its length byte) lie in the buffer; those past the text may be read and
  // are written back unchanged.
  void apply(const TextRun& run) const;

 private:
  friend void keep_loops::applyPortable(const KeepList& list, const TextRun& run);
  friend void keep_loops::applyAvx2(const KeepList& list, const TextRun& run);

  struct Entry {
    std::uint32_t offset;  // in written_ and folded_
    std::uint32_t length;
  };
  // An entry of up to 32 bytes laid out for a vector compare and a blended
  // store: folded and as written, zero after its end.
  struct VectorEntry {
    alignas(32) std::array<Byte, 32> folded;
    std::array<Byte, 32> written;
  };
  static constexpr std::size_t kLongestVectorEntry = 32;

  void addEntry(Bytes bytes);
  void buildMatcher();
  // The entries whose signature has hash `hash`, longest first, as a range of
  // byHash_. Requires: mayMatch(hash).
  std::uint32_t hashGroup(std::uint32_t hash) const;
  bool mayMatch(std::uint32_t hash) const { return (hashBits_[hash >> 6] >> (hash & 63) & 1) != 0; }
  // Where an entry may start (the byte before `at` is no letter or digit) and
  // the hash of the signature there may be an entry's: writes the longest
  // entry that matches at `at` over it and returns its length, or returns 0.
  // Requires: at < size; mayMatch(hash). The loops take `letters` as
  // Letters::cp437 exactly when foldsPairs_ is set.
  template <Letters letters>
  std::size_t keepLongest(Byte* text, std::size_t size, std::size_t at, std::uint32_t hash) const;
  template <Letters letters>
  void scanPortable(Byte* text, std::size_t size) const;
  // The vector loop, defined where it is compiled for AVX2.
  template <Letters letters>
  struct Avx2Scan;
  template <Letters letters>
  void applyAvx2(const TextRun& run) const;

  ByteString written_;  // the entries' bytes one after another, as in the file
  ByteString folded_;   // the same with letters in lower case
  // Whether CP437's pairs are folded as letters: with Letters::cp437, and
  // only where an entry holds a pair byte, since otherwise a text byte that
  // the pairs fold otherwise matches no entry byte either way.
  bool foldsPairs_ = false;
  std::vector<Entry> entries_;
  std::vector<VectorEntry> vectorEntries_;  // one for each entry; only the first 32 bytes of a longer one

  // The signature of a place in a text is its first byte and the letters and
  // digits right after it, up to four bytes in all, folded; an entry that
  // matches there has the signature of the entry itself, the byte after its
  // end counting as no letter or digit. hashBits_ holds a bit for the 16-bit
  // hash of each entry's signature, so that nearly every place where no entry
  // matches is turned down by one bit, and hashRank_ counts the bits before
  // each word of it, which numbers the hashes in use.
  std::vector<std::uint64_t> hashBits_;
  std::vector<std::uint32_t> hashRank_;
  // The entries by hash, longest first within each; group g is
  // byHash_[groupStart_[g]] up to byHash_[groupStart_[g + 1]].
  std::vector<std::uint32_t> byHash_;
  std::vector<std::uint32_t> groupStart_;
  // Bytes that begin an entry, in either case.
  std::array<bool, 256> startsEntry_{};
  // Two 16-entry tables for a byte shuffle, by low and by high half of a byte:
  // the bits they share say whether it is a letter or digit (bits 5 to 7) and
  // whether it may begin an entry (bits 0 to 4, a superset when the first
  // bytes need more than five patterns of low halves).
  std::array<Byte, 16> lowHalfClasses_{};
  std::array<Byte, 16> highHalfClasses_{};
};
