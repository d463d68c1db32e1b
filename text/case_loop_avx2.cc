// The case cleaner's loop that cleans 32 bytes a step with AVX2. It is
// compiled for AVX2 function by function, so the rest of the program runs on
// any x86-64 processor; CaseCleaner picks it only when the processor has it.
#include <algorithm>
#include <array>
#include <cstdint>

#include "text/case_cleaner.h"
#include "text/case_rules.h"

#include <immintrin.h>

namespace case_loops {

using namespace case_rules;

namespace {

__attribute__((target("avx2"))) inline __m256i load(const Byte* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The pair tables of case_rules::PairRows with each row twice, once for each
// 16-byte lane of a shuffle.
struct WidePairRows {
  std::array<std::array<Byte, 32>, 3> lower{};
  std::array<std::array<Byte, 32>, 3> flip{};
};

constexpr WidePairRows makeWidePairRows() {
  WidePairRows wide;
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t i = 0; i < 32; ++i) {
      wide.lower[row][i] = kPairRows.lower[row][i & 15];
      wide.flip[row][i] = kPairRows.flip[row][i & 15];
    }
  }
  return wide;
}

constexpr WidePairRows kWidePairRows = makeWidePairRows();

struct Avx2Constants {
  __m256i lowHalfSeparators;
  __m256i highHalfSeparators;
  __m256i lowHalf;
  __m256i caseBit;
  __m256i letterOffset;
  __m256i letterLimit;
  __m256i index;    // 0, 1, ... 31
  __m256i index32;  // 32, 33, ... 63
};

// Which of the 32 bytes `c` are letters (the sign of `mask`), `c` with every
// letter in lower case, and for each letter the bits that turn its lower case
// into its upper case. An ASCII letter in lower case is 'a' to 'z'; moved up
// by the offset, those 26 values are the smallest signed bytes, below the
// limit; their bits are the case bit.
struct LetterBytes {
  __m256i lower;
  __m256i mask;
  __m256i flip;
};

// Adds CP437's pairs among the 32 bytes `c` to the letters found. For each of
// the pairs' three rows of 16 bytes, from 0x80, 0x90 and 0xA0: its bytes
// moved to 0x70 to 0x7F, where the shuffle looks them up by their low half,
// and every other byte to 0x80 or more (saturated), for which it gives 0. A
// pair byte's lower case is a byte from 128, whose sign marks it. Few steps
// hold a byte from 128: kept out of line, with its tables in memory, this
// leaves the registers of the steps around it to their constants.
__attribute__((target("avx2"), noinline)) void addPairs(const __m256i& c, LetterBytes& found) {
  __m256i pairLower = _mm256_setzero_si256();
  __m256i pairFlip = _mm256_setzero_si256();
  for (std::size_t row = 0; row < 3; ++row) {
    __m256i at =
        _mm256_adds_epu8(_mm256_xor_si256(c, _mm256_set1_epi8(char(0x80 + 16 * row))), _mm256_set1_epi8(0x70));
    pairLower = _mm256_or_si256(pairLower, _mm256_shuffle_epi8(load(kWidePairRows.lower[row].data()), at));
    pairFlip = _mm256_or_si256(pairFlip, _mm256_shuffle_epi8(load(kWidePairRows.flip[row].data()), at));
  }
  found.lower = _mm256_blendv_epi8(found.lower, pairLower, pairLower);
  found.mask = _mm256_or_si256(found.mask, pairLower);
  found.flip = _mm256_xor_si256(found.flip, pairFlip);
}

template <Letters letters>
__attribute__((target("avx2"))) inline LetterBytes lettersOf(__m256i c, const Avx2Constants& k) {
  __m256i lower = _mm256_or_si256(c, k.caseBit);
  LetterBytes found{lower, _mm256_cmpgt_epi8(k.letterLimit, _mm256_add_epi8(lower, k.letterOffset)), k.caseBit};
  if constexpr (letters == Letters::cp437) {
    if (__builtin_expect(_mm256_movemask_epi8(c) != 0, 0)) addPairs(c, found);
  }
  return found;
}

// The bytes `c` in lower case, moved up by the offset.
__attribute__((target("avx2"))) inline __m256i movedLower(__m256i c, const Avx2Constants& k) {
  return _mm256_add_epi8(_mm256_or_si256(c, k.caseBit), k.letterOffset);
}

__attribute__((target("avx2"))) inline bool none(__m256i bytes) { return _mm256_testz_si256(bytes, bytes) != 0; }

// Cleans the 32 bytes `c`, whose letters are `letters`, given in `before` the
// 32 bytes that precede them one for one: before[i] is the byte before c[i].
// Only whether a byte of `before` separates counts, so a cleaned byte does as
// well as the original, and any separator or non-separator can stand for the
// flag.
__attribute__((target("avx2"))) inline __m256i cleanStep(__m256i c, const LetterBytes& letters, __m256i before,
                                                         const Avx2Constants& k) {
  // Nonzero for a separator: the bits its two halves share. The shuffle takes
  // the low half of each byte by itself and gives 0 for a byte from 128.
  __m256i highHalf = _mm256_and_si256(_mm256_srli_epi16(before, 4), k.lowHalf);
  __m256i separator = _mm256_and_si256(_mm256_shuffle_epi8(k.lowHalfSeparators, before),
                                       _mm256_shuffle_epi8(k.highHalfSeparators, highHalf));
  // The separator bits are 0 to 63, never negative: the sign step gives a
  // letter's case bits after a separator and 0 elsewhere, and flipping them
  // upper-cases.
  __m256i cased = _mm256_xor_si256(letters.lower, _mm256_sign_epi8(letters.flip, separator));
  return _mm256_blendv_epi8(c, cased, letters.mask);
}

// The 32 bytes before those of `c`: the byte `first` and bytes 0 to 30 of `c`.
__attribute__((target("avx2"))) inline __m256i shiftedIn(Byte first, __m256i c) {
  __m256i carried = _mm256_permute2x128_si256(_mm256_set1_epi8(char(first)), c, 0x21);
  return _mm256_alignr_epi8(c, carried, 15);
}

// A byte that separates when the flag is set and does not otherwise.
inline Byte flagByte(bool wordStart) { return wordStart ? ' ' : 'a'; }

__attribute__((target("avx2"))) inline void store(Byte* at, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
}

// Whether a loop looks for a text's letters before it cleans: worth it where
// texts fill a fixed room that mostly ends in padding, as extended
// descriptions do, and not for descriptions, whose length byte already ends
// them where their characters do.
enum class LetterFreeTails { cleaned, skipped };

// The bytes of a text that hold no letter before it come back as they were,
// and a byte's result depends only on it and the byte before it: cleaning up
// to the last letter gives the whole text's bytes. Whether all letters lie in
// the first 64 bytes of a text of `size` > 64 bytes, from one range test per
// 32 bytes after them.
template <Letters letters>
__attribute__((target("avx2"))) inline bool lettersOnlyInFirst64(const Byte* text, std::size_t size,
                                                                 const Avx2Constants& k) {
  // Moved up by the offset, letters in lower case are the smallest signed
  // bytes: the least of all tells whether there was one.
  if constexpr (letters == Letters::ascii) {
    __m256i least = movedLower(load(text + size - 32), k);
    for (std::size_t at = 64; at + 32 < size; at += 32) least = _mm256_min_epi8(least, movedLower(load(text + at), k));
    return none(_mm256_cmpgt_epi8(k.letterLimit, least));
  } else {
    // Any byte from 128 counts as a letter here: such bytes are cleaned.
    __m256i last = load(text + size - 32);
    __m256i least = movedLower(last, k);
    __m256i high = last;
    for (std::size_t at = 64; at + 32 < size; at += 32) {
      __m256i c = load(text + at);
      least = _mm256_min_epi8(least, movedLower(c, k));
      high = _mm256_or_si256(high, c);
    }
    return none(_mm256_cmpgt_epi8(k.letterLimit, least)) && _mm256_movemask_epi8(high) == 0;
  }
}

// The first 64 bytes of a text, in two steps that load before they store.
// With a `size` below 64 the steps case only the letters of the text's
// `size` bytes and store the bytes after them as they were.
enum class Ending { at64, atSize };

template <Letters letters, Ending ending>
__attribute__((target("avx2"))) inline void cleanFirst64(Byte* text, std::size_t size, bool upperFirst, bool& changed,
                                                         const Avx2Constants& k) {
  __m256i head = load(text);
  __m256i second = load(text + 32);
  __m256i beforeSecond = load(text + 31);
  // One look for bytes from 128 in both steps, as most texts have none.
  LetterBytes headLetters = lettersOf<Letters::ascii>(head, k);
  LetterBytes secondLetters = lettersOf<Letters::ascii>(second, k);
  if constexpr (letters == Letters::cp437) {
    if (__builtin_expect(_mm256_movemask_epi8(_mm256_or_si256(head, second)) != 0, 0)) {
      addPairs(head, headLetters);
      addPairs(second, secondLetters);
    }
  }
  if (ending == Ending::atSize) {
    __m256i limit = _mm256_set1_epi8(char(size));
    headLetters.mask = _mm256_and_si256(headLetters.mask, _mm256_cmpgt_epi8(limit, k.index));
    secondLetters.mask = _mm256_and_si256(secondLetters.mask, _mm256_cmpgt_epi8(limit, k.index32));
  }
  __m256i cleanedHead = cleanStep(head, headLetters, shiftedIn(flagByte(upperFirst), head), k);
  __m256i cleanedSecond = cleanStep(second, secondLetters, beforeSecond, k);
  changed = !none(_mm256_or_si256(_mm256_xor_si256(cleanedHead, head), _mm256_xor_si256(cleanedSecond, second)));
  store(text, cleanedHead);
  store(text + 32, cleanedSecond);
}

// One text of 1 to `room` bytes; sets `changed` when a byte of it changed.
template <Letters letters, LetterFreeTails tails>
__attribute__((target("avx2"))) inline bool cleanTextAvx2(Byte* text, std::size_t size, std::size_t room,
                                                          bool upperFirst, bool& changed, const Avx2Constants& k) {
  bool separatorAtEnd = kSeparator[text[size - 1]];
  // Descriptions of up to 64 bytes take one path whatever their length: a
  // branch between one step and two mispredicts wherever lengths on either
  // side of 32 mix, as they do in a file list, and costs more than the
  // second step.
  if (tails == LetterFreeTails::cleaned && size <= 64 && room >= 64) {
    cleanFirst64<letters, Ending::atSize>(text, size, upperFirst, changed, k);
    return separatorAtEnd;
  }
  if (size <= 32) {
    if (room < 32) return cleanText<letters>(text, size, upperFirst, changed);
    // One step over the text and the bytes after it, which keep their value.
    __m256i c = load(text);
    LetterBytes found = lettersOf<letters>(c, k);
    __m256i inText = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(size)), k.index);
    found.mask = _mm256_and_si256(found.mask, inText);
    __m256i cleaned = cleanStep(c, found, shiftedIn(flagByte(upperFirst), c), k);
    changed = !none(_mm256_xor_si256(cleaned, c));
    store(text, cleaned);
    return separatorAtEnd;
  }
  if (tails == LetterFreeTails::skipped && size > 64 && lettersOnlyInFirst64<letters>(text, size, k)) {
    cleanFirst64<letters, Ending::at64>(text, 64, upperFirst, changed, k);
    return separatorAtEnd;
  }
  // Between a first and a last step at the text's two ends, which may lie
  // anywhere, the steps store on 32-byte boundaries, where a store never
  // spans two cache lines. They go from the end towards the start, each
  // reading the 32 bytes it cleans and the 32 from one byte earlier, so no
  // step reads bytes a step before it wrote and no load waits on a store.
  // The end steps read their bytes before any store and write last; a byte's
  // result depends only on it and the byte before it, so the bytes two steps
  // share come out the same. Every step adds what it changed to one set of
  // differences, which tells at the end whether the text changed at all.
  __m256i head = load(text);
  __m256i tail = load(text + size - 32);
  __m256i beforeTail = load(text + size - 33);
  __m256i differences = _mm256_setzero_si256();
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(text);
  // The first boundary after the text's start and the last one that leaves
  // 32 bytes of text.
  std::uintptr_t firstAligned = (start + 32) & ~std::uintptr_t(31);
  for (std::uintptr_t at = (start + size - 32) & ~std::uintptr_t(31); at >= firstAligned; at -= 32) {
    Byte* step = text + (at - start);
    __m256i c = load(step);
    __m256i cleaned = cleanStep(c, lettersOf<letters>(c, k), load(step - 1), k);
    differences = _mm256_or_si256(differences, _mm256_xor_si256(cleaned, c));
    store(step, cleaned);
  }
  {
    __m256i cleaned = cleanStep(tail, lettersOf<letters>(tail, k), beforeTail, k);
    differences = _mm256_or_si256(differences, _mm256_xor_si256(cleaned, tail));
    store(text + size - 32, cleaned);
  }
  {
    __m256i cleaned = cleanStep(head, lettersOf<letters>(head, k), shiftedIn(flagByte(upperFirst), head), k);
    differences = _mm256_or_si256(differences, _mm256_xor_si256(cleaned, head));
    store(text, cleaned);
  }
  changed = !none(differences);
  return separatorAtEnd;
}

template <Letters letters, LetterFreeTails tails>
__attribute__((target("avx2"))) inline bool cleanTexts(const TextRun& texts, bool wordStart, const Avx2Constants& k) {
  for (std::size_t i = 0; i < texts.count; ++i) {
    Byte* text;
    std::size_t size = textAt(texts, i, text);
    bool changed = false;
    // An empty text leaves the flag as it was.
    if (size > 0) {
      bool upperFirst = texts.firstCharacter == FirstCharacter::upperCase || wordStart;
      wordStart = cleanTextAvx2<letters, tails>(text, size, texts.size, upperFirst, changed, k);
    }
    if (texts.changed != nullptr) texts.changed[i] = changed;
  }
  return wordStart;
}

template <Letters letters>
__attribute__((target("avx2"))) inline bool cleanWith(const TextRun& run, bool wordStart) {
  Avx2Constants k;
  k.lowHalfSeparators =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowHalfSeparators.data())));
  k.highHalfSeparators =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighHalfSeparators.data())));
  k.lowHalf = _mm256_set1_epi8(0x0F);
  k.caseBit = _mm256_set1_epi8(0x20);
  k.letterOffset = _mm256_set1_epi8(char(0x80 - 'a'));
  k.letterLimit = _mm256_set1_epi8(char(0x80 + 26));
  k.index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                             24, 25, 26, 27, 28, 29, 30, 31);
  k.index32 = _mm256_add_epi8(k.index, _mm256_set1_epi8(32));
  // A copy the compiler can keep in registers: the stores through Byte* might
  // otherwise change the caller's run, whose fields it would read again.
  const TextRun texts = run;
  if (texts.length == TextLength::fixed) return cleanTexts<letters, LetterFreeTails::skipped>(texts, wordStart, k);
  return cleanTexts<letters, LetterFreeTails::cleaned>(texts, wordStart, k);
}

}  // namespace

__attribute__((target("avx2"))) bool cleanAvx2(const TextRun& run, bool wordStart) {
  return cleanWith<Letters::ascii>(run, wordStart);
}

__attribute__((target("avx2"))) bool cleanAvx2Cp437(const TextRun& run, bool wordStart) {
  return cleanWith<Letters::cp437>(run, wordStart);
}

bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace case_loops
