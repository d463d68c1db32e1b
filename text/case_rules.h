// The character rules of the case cleaner as tables, shared by its byte
// loops: which bytes separate words, each byte in either case, and the
// separators again as two nibble tables for a vector shuffle. Everything is
// computed at compile time from the character step that decides whether the
// next character begins a word, and checked against it.
#pragma once

#include <array>

#include <algorithm>

#include "text/bytes.h"
#include "text/case_cleaner.h"
#include "text/letters.h"

namespace case_rules {

// The separators follow from the character step that decides whether the next
// character begins a word: a code of 46 or less sets the flag, the apostrophe
// clears it again, and blank, double quote and thirteen further characters set
// it. The table is built from those rules so the two cannot drift apart.
constexpr bool stepSetsWordStart(int c) {
  bool set = c <= 46;
  if (c == '\'') set = false;
  if (c == ' ' || c == '"') set = true;
  for (int s : {'`', '@', ',', '-', '/', '\\', '*', '}', '{', '<', '>', '[', ']'}) {
    if (c == s) set = true;
  }
  return set;
}

constexpr std::array<bool, 256> makeSeparatorTable() {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) table[c] = stepSetsWordStart(int(c));
  return table;
}

constexpr std::array<bool, 256> kSeparator = makeSeparatorTable();

// kCased[0][c] is c in lower case, kCased[1][c] in upper case, so a step needs
// no branch on the flag; kCasedCp437 the same with CP437's pairs as letters.
using CasedTables = std::array<std::array<Byte, 256>, 2>;

constexpr CasedTables makeCasedTables(Letters letters) {
  CasedTables tables{};
  for (std::size_t c = 0; c < 256; ++c) {
    tables[0][c] = toLowerCase(Byte(c), letters);
    tables[1][c] = toUpperCase(Byte(c), letters);
  }
  return tables;
}

constexpr CasedTables kCased = makeCasedTables(Letters::ascii);
constexpr CasedTables kCasedCp437 = makeCasedTables(Letters::cp437);

template <Letters letters>
constexpr const CasedTables& casedTables() {
  if constexpr (letters == Letters::ascii) {
    return kCased;
  } else {
    return kCasedCp437;
  }
}

// The separators again as two 16-entry tables, for a byte shuffle that looks
// up 32 bytes at once: the bits for a byte's low half and for its high half
// share a bit when it separates, and none otherwise. Each bit stands for one
// set of low halves: bit 0 all of them (controls), bit 1 all but 7 (0x20-0x2F
// without the apostrophe), bit 2 C and E (< >), bit 3 0 (@ `), bit 4 B to D
// ([ \ ]), bit 5 B and D ({ }). High halves 8 to F get no bits: no byte from
// 128 separates. Bits 6 and 7 stay clear, so the shared bits are never a
// negative byte.
constexpr std::array<Byte, 16> makeLowHalfSeparators() {
  std::array<Byte, 16> bits{};
  for (std::size_t low = 0; low < 16; ++low) {
    int b = 1;
    if (low != 7) b |= 2;
    if (low == 0xC || low == 0xE) b |= 4;
    if (low == 0) b |= 8;
    if (low >= 0xB && low <= 0xD) b |= 16;
    if (low == 0xB || low == 0xD) b |= 32;
    bits[low] = Byte(b);
  }
  return bits;
}

constexpr std::array<Byte, 16> kLowHalfSeparators = makeLowHalfSeparators();

// A high half takes every bit whose set of low halves holds only separators
// in its row of 16 bytes; the check below makes sure the bits so taken cover
// every separator.
constexpr std::array<Byte, 16> makeHighHalfSeparators() {
  std::array<Byte, 16> bits{};
  for (std::size_t high = 0; high < 16; ++high) {
    for (int bit = 0; bit < 6; ++bit) {
      bool onlySeparators = true;
      for (std::size_t low = 0; low < 16; ++low) {
        if ((kLowHalfSeparators[low] >> bit & 1) != 0 && !kSeparator[high << 4 | low]) onlySeparators = false;
      }
      if (onlySeparators) bits[high] = Byte(bits[high] | 1 << bit);
    }
  }
  return bits;
}

constexpr std::array<Byte, 16> kHighHalfSeparators = makeHighHalfSeparators();

constexpr bool halfTablesMatchTheRules() {
  for (std::size_t c = 0; c < 256; ++c) {
    Byte shared = kLowHalfSeparators[c & 15] & kHighHalfSeparators[c >> 4];
    if ((shared != 0) != kSeparator[c] || shared >= 0x40) return false;
  }
  return true;
}
static_assert(halfTablesMatchTheRules());

// CP437's pairs by rows of 16 bytes, for the vector loops, which look a byte
// up by its low half in the tables of its row: the pairs lie in the rows from
// 0x80, 0x90 and 0xA0. For each pair byte, its lower case; its two cases'
// difference changed by the ASCII case bit (for the cleaner, which flips a
// letter's lower case by that); and for an upper case byte the difference
// from its lower case (for the keep list, which folds). 0 for other bytes.
struct PairRows {
  std::array<std::array<Byte, 16>, 3> lower{};
  std::array<std::array<Byte, 16>, 3> flip{};
  std::array<std::array<Byte, 16>, 3> toLower{};
};

constexpr PairRows makePairRows() {
  PairRows rows;
  for (std::size_t c = 0x80; c < 0xB0; ++c) {
    Byte lower = toLowerCase(Byte(c), Letters::cp437);
    Byte upper = toUpperCase(Byte(c), Letters::cp437);
    if (lower == upper) continue;
    rows.lower[(c - 0x80) >> 4][c & 15] = lower;
    rows.flip[(c - 0x80) >> 4][c & 15] = Byte(lower ^ upper ^ 0x20);
    if (c == upper) rows.toLower[(c - 0x80) >> 4][c & 15] = Byte(lower ^ upper);
  }
  return rows;
}

constexpr PairRows kPairRows = makePairRows();

// Every pair lies in the three rows, its lower case with the sign that marks
// it in a vector.
constexpr bool pairsInTheRows() {
  for (CasePair pair : kCp437Pairs) {
    if (pair.lower < 0x80 || pair.upper < 0x80 || pair.lower >= 0xB0 || pair.upper >= 0xB0) return false;
  }
  return true;
}
static_assert(pairsInTheRows());

// The size of run text `index` and where its bytes begin.
inline std::size_t textAt(const TextRun& run, std::size_t index, Byte*& text) {
  Byte* at = run.first + index * run.stride;
  if (run.length == TextLength::fixed) {
    text = at;
    return run.size;
  }
  text = at + 1;
  return std::min<std::size_t>(at[0], run.size);
}

// One text, a table step per byte; returns the flag after its last byte and
// sets `changed` when a byte changed. Requires: size > 0.
template <Letters letters = Letters::ascii>
inline bool cleanText(Byte* text, std::size_t size, bool upperFirst, bool& changed) {
  constexpr const CasedTables& cased = casedTables<letters>();
  bool upper = upperFirst;
  Byte differences = 0;
  for (std::size_t i = 0; i < size; ++i) {
    Byte c = text[i];
    Byte cleaned = cased[upper][c];
    differences |= Byte(cleaned ^ c);
    text[i] = cleaned;
    upper = kSeparator[c];
  }
  changed = changed || differences != 0;
  return upper;
}

}  // namespace case_rules
