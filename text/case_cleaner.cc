#include "text/case_cleaner.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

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
  for (int c = 0; c < 256; ++c) table[c] = stepSetsWordStart(c);
  return table;
}

constexpr std::array<bool, 256> kSeparator = makeSeparatorTable();

// kCased[0][c] is c in lower case, kCased[1][c] in upper case, so a step needs
// no branch on the flag.
constexpr std::array<std::array<Byte, 256>, 2> makeCasedTables() {
  std::array<std::array<Byte, 256>, 2> tables{};
  for (int c = 0; c < 256; ++c) {
    tables[0][c] = toAsciiLower(Byte(c));
    tables[1][c] = toAsciiUpper(Byte(c));
  }
  return tables;
}

constexpr std::array<std::array<Byte, 256>, 2> kCased = makeCasedTables();

// The separators again as two 16-entry tables, for a byte shuffle that looks
// up 32 bytes at once: the bits for a byte's low half and for its high half
// share a bit when it separates, and none otherwise. Each bit stands for one
// set of low halves: bit 0 all of them (controls), bit 1 all but 7 (0x20-0x2F
// without the apostrophe), bit 2 C and E (< >), bit 3 0 (@ `), bit 4 B to D
// ([ \ ]), bit 5 B and D ({ }). High halves 8 to F have no bits: no byte from
// 128 separates. Bits 6 and 7 stay clear, so the shared bits are never a
// negative byte.
constexpr std::array<Byte, 16> makeLowHalfSeparators() {
  std::array<Byte, 16> bits{};
  for (int low = 0; low < 16; ++low) {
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
constexpr std::array<Byte, 16> kHighHalfSeparators = {1, 1, 2, 4, 8, 16, 8, 32, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr bool halfTablesMatchTheRules() {
  for (int c = 0; c < 256; ++c) {
    Byte shared = kLowHalfSeparators[c & 15] & kHighHalfSeparators[c >> 4];
    if ((shared != 0) != kSeparator[c] || shared >= 0x40) return false;
  }
  return true;
}
static_assert(halfTablesMatchTheRules());

}  // namespace

bool isSeparator(Byte c) { return kSeparator[c]; }

namespace case_loops {

namespace {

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

inline bool cleanText(Byte* text, std::size_t size, bool upperFirst) {
  bool upper = upperFirst;
  for (std::size_t i = 0; i < size; ++i) {
    Byte c = text[i];
    text[i] = kCased[upper][c];
    upper = kSeparator[c];
  }
  return upper;
}

}  // namespace

bool cleanPortable(const TextRun& run, bool wordStart) {
  for (std::size_t i = 0; i < run.count; ++i) {
    Byte* text;
    std::size_t size = textAt(run, i, text);
    if (size == 0) continue;  // an empty text leaves the flag as it was
    wordStart = cleanText(text, size, run.firstCharacter == FirstCharacter::upperCase || wordStart);
  }
  return wordStart;
}

#if defined(__x86_64__)

namespace {

struct Avx2Constants {
  __m256i lowHalfSeparators;
  __m256i highHalfSeparators;
  __m256i lowHalf;
  __m256i caseBit;
  __m256i letterOffset;
  __m256i letterLimit;
  __m256i index;  // 0, 1, ... 31
};

// Cleans the 32 bytes `c`, given in `before` the 32 bytes that precede them
// one for one: before[i] is the byte before c[i]. Only whether a byte of
// `before` separates counts, so a cleaned byte does as well as the original,
// and any separator or non-separator can stand for the flag.
__attribute__((target("avx2"))) inline __m256i cleanStep(__m256i c, __m256i before, const Avx2Constants& k) {
  // Nonzero for a separator: the bits its two halves share. The shuffle takes
  // the low half of each byte by itself and gives 0 for a byte from 128.
  __m256i highHalf = _mm256_and_si256(_mm256_srli_epi16(before, 4), k.lowHalf);
  __m256i separator = _mm256_and_si256(_mm256_shuffle_epi8(k.lowHalfSeparators, before),
                                       _mm256_shuffle_epi8(k.highHalfSeparators, highHalf));
  // A letter in lower case is 'a' to 'z'; moved up by the offset, those 26
  // values are the smallest signed bytes, below the limit.
  __m256i lower = _mm256_or_si256(c, k.caseBit);
  __m256i letter = _mm256_cmpgt_epi8(k.letterLimit, _mm256_add_epi8(lower, k.letterOffset));
  // The separator bits are 0 to 63, never negative: the sign step gives the
  // case bit after a separator and 0 elsewhere, and clearing it upper-cases.
  __m256i cased = _mm256_xor_si256(lower, _mm256_sign_epi8(k.caseBit, separator));
  return _mm256_blendv_epi8(c, cased, letter);
}

// The 32 bytes before those of `c`: the byte `first` and bytes 0 to 30 of `c`.
__attribute__((target("avx2"))) inline __m256i shiftedIn(Byte first, __m256i c) {
  __m256i carried = _mm256_permute2x128_si256(_mm256_set1_epi8(char(first)), c, 0x21);
  return _mm256_alignr_epi8(c, carried, 15);
}

// A byte that separates when the flag is set and does not otherwise.
inline Byte flagByte(bool wordStart) { return wordStart ? ' ' : 'a'; }

__attribute__((target("avx2"))) inline __m256i load(const Byte* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) inline void store(Byte* at, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
}

// One text of 1 to `room` bytes.
__attribute__((target("avx2"))) inline bool cleanTextAvx2(Byte* text, std::size_t size, std::size_t room,
                                                          bool upperFirst, const Avx2Constants& k) {
  bool separatorAtEnd = kSeparator[text[size - 1]];
  if (size <= 32) {
    if (room < 32) return cleanText(text, size, upperFirst);
    // One step over the text and the bytes after it, which keep their value.
    __m256i c = load(text);
    __m256i cleaned = cleanStep(c, shiftedIn(flagByte(upperFirst), c), k);
    __m256i inText = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(size)), k.index);
    store(text, _mm256_blendv_epi8(c, cleaned, inText));
    return separatorAtEnd;
  }
  // Between a first and a last step at the text's two ends, which may lie
  // anywhere, the steps store on 32-byte boundaries, where a store never
  // spans two cache lines. They go from the end towards the start, each
  // reading the 32 bytes it cleans and the 32 from one byte earlier, so no
  // step reads bytes a step before it wrote and no load waits on a store.
  // The end steps read their bytes before any store and write last; a byte's
  // result depends only on it and the byte before it, so the bytes two steps
  // share come out the same.
  __m256i head = load(text);
  __m256i tail = load(text + size - 32);
  __m256i beforeTail = load(text + size - 33);
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(text);
  // The first boundary after the text's start and the last one that leaves
  // 32 bytes of text.
  std::uintptr_t firstAligned = (start + 32) & ~std::uintptr_t(31);
  for (std::uintptr_t at = (start + size - 32) & ~std::uintptr_t(31); at >= firstAligned; at -= 32) {
    Byte* step = text + (at - start);
    store(step, cleanStep(load(step), load(step - 1), k));
  }
  store(text + size - 32, cleanStep(tail, beforeTail, k));
  store(text, cleanStep(head, shiftedIn(flagByte(upperFirst), head), k));
  return separatorAtEnd;
}

}  // namespace

__attribute__((target("avx2"))) bool cleanAvx2(const TextRun& run, bool wordStart) {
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
  // A copy the compiler can keep in registers: the stores through Byte* might
  // otherwise change the caller's run, whose fields it would read again.
  const TextRun texts = run;
  for (std::size_t i = 0; i < texts.count; ++i) {
    Byte* text;
    std::size_t size = textAt(texts, i, text);
    if (size == 0) continue;  // an empty text leaves the flag as it was
    wordStart = cleanTextAvx2(text, size, texts.size, texts.firstCharacter == FirstCharacter::upperCase || wordStart, k);
  }
  return wordStart;
}

bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#else

bool cleanAvx2(const TextRun& run, bool wordStart) { return cleanPortable(run, wordStart); }
bool haveAvx2() { return false; }

#endif

}  // namespace case_loops

namespace {

using CleanLoop = bool (*)(const TextRun&, bool);

const CleanLoop kCleanLoop = case_loops::haveAvx2() ? case_loops::cleanAvx2 : case_loops::cleanPortable;

}  // namespace

void CaseCleaner::cleanRun(const TextRun& run) { wordStart_ = kCleanLoop(run, wordStart_); }

void CaseCleaner::cleanDescriptionInPlace(Byte* text, std::size_t size) {
  cleanRun(TextRun{.first = text, .count = 1, .size = size, .firstCharacter = FirstCharacter::upperCase});
}

void CaseCleaner::cleanExtendedTextInPlace(Byte* text, std::size_t size) {
  cleanRun(TextRun{.first = text, .count = 1, .size = size});
}

ByteString CaseCleaner::cleanDescription(Bytes text) {
  ByteString cleaned(text.begin(), text.end());
  cleanDescriptionInPlace(cleaned.data(), cleaned.size());
  return cleaned;
}

ByteString CaseCleaner::cleanExtendedText(Bytes text) {
  ByteString cleaned(text.begin(), text.end());
  cleanExtendedTextInPlace(cleaned.data(), cleaned.size());
  return cleaned;
}
