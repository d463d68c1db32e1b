#include "text/case_cleaner.h"

#include <cstring>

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
// up sixteen bytes at once: a byte separates when the bits for its low half
// and for its high half share one. Each bit stands for one set of low halves:
// bit 0 all of them (controls), bit 1 all but 7 (0x20-0x2F without the
// apostrophe), bit 2 C and E (< >), bit 3 0 (@ `), bit 4 B to D ([ \ ]), bit 5
// B and D ({ }). High halves 8 to F have no bits: no byte from 128 separates.
constexpr std::array<Byte, 16> makeLowHalfBits() {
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

constexpr std::array<Byte, 16> kLowHalfBits = makeLowHalfBits();
constexpr std::array<Byte, 16> kHighHalfBits = {1, 1, 2, 4, 8, 16, 8, 32, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr bool halfTablesMatchSeparators() {
  for (int c = 0; c < 256; ++c) {
    if (((kLowHalfBits[c & 15] & kHighHalfBits[c >> 4]) != 0) != kSeparator[c]) return false;
  }
  return true;
}
static_assert(halfTablesMatchSeparators());

}  // namespace

bool isSeparator(Byte c) { return kSeparator[c]; }

namespace case_loops {

bool cleanPortable(Byte* text, std::size_t size, bool upperFirst) {
  bool upper = upperFirst;
  for (std::size_t i = 0; i < size; ++i) {
    Byte c = text[i];
    text[i] = kCased[upper][c];
    upper = kSeparator[c];
  }
  return upper;
}

#if defined(__x86_64__)

namespace {

struct Avx2Constants {
  __m256i lowHalfBits;
  __m256i highHalfBits;
  __m256i lowHalf;
  __m256i caseBit;
};

// Cleans 32 bytes. `before` holds in its last byte all ones when the byte
// before `c` is no separator and zero when it is one (the flag, for a text's
// first byte); the result's own mask goes back in it for the next step.
__attribute__((target("avx2"))) inline __m256i cleanStep(__m256i c, __m256i& before, const Avx2Constants& k) {
  __m256i low = _mm256_shuffle_epi8(k.lowHalfBits, _mm256_and_si256(c, k.lowHalf));
  __m256i high = _mm256_shuffle_epi8(k.highHalfBits, _mm256_and_si256(_mm256_srli_epi16(c, 4), k.lowHalf));
  __m256i notSeparator = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
  // Byte i of `previous` is the mask of byte i - 1: the last one of the step
  // before, then bytes 0 to 30 of this one.
  __m256i carried = _mm256_permute2x128_si256(before, notSeparator, 0x21);
  __m256i previous = _mm256_alignr_epi8(notSeparator, carried, 15);
  before = notSeparator;
  // c | 0x20 is a lower-case letter exactly when c is a letter; moved by 31 it
  // lands on -128 to -103 as a signed byte, below every other byte.
  __m256i shifted = _mm256_add_epi8(_mm256_or_si256(c, k.caseBit), _mm256_set1_epi8(31));
  __m256i letter = _mm256_cmpgt_epi8(_mm256_set1_epi8(-102), shifted);
  __m256i letterCase = _mm256_and_si256(letter, k.caseBit);
  __m256i lowered = _mm256_or_si256(c, letterCase);
  return _mm256_xor_si256(lowered, _mm256_andnot_si256(previous, letterCase));
}

}  // namespace

__attribute__((target("avx2"))) bool cleanAvx2(Byte* text, std::size_t size, bool upperFirst) {
  if (size == 0) return upperFirst;
  Avx2Constants k;
  k.lowHalfBits = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowHalfBits.data())));
  k.highHalfBits = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighHalfBits.data())));
  k.lowHalf = _mm256_set1_epi8(0x0F);
  k.caseBit = _mm256_set1_epi8(0x20);
  __m256i before = _mm256_set1_epi8(upperFirst ? 0 : -1);
  if (size < 32) {
    Byte buffer[32] = {};
    std::memcpy(buffer, text, size);
    __m256i cleaned = cleanStep(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer)), before, k);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buffer), cleaned);
    std::memcpy(text, buffer, size);
    return kSeparator[text[size - 1]];
  }
  // The last 32 bytes, taken before any store: when the size is no multiple
  // of 32 they are cleaned again over the end of the last whole step. A byte's
  // result depends only on it and the byte before, so the bytes they share
  // come out the same.
  std::size_t lastStart = size - 32;
  __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + lastStart));
  __m256i beforeLast = lastStart == 0 ? before : _mm256_set1_epi8(kSeparator[text[lastStart - 1]] ? 0 : -1);
  bool separatorAtEnd = kSeparator[text[size - 1]];
  for (std::size_t i = 0; i + 32 <= size; i += 32) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + i), cleanStep(c, before, k));
  }
  if (size % 32 != 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + lastStart), cleanStep(last, beforeLast, k));
  }
  return separatorAtEnd;
}

bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#else

bool cleanAvx2(Byte* text, std::size_t size, bool upperFirst) { return cleanPortable(text, size, upperFirst); }
bool haveAvx2() { return false; }

#endif

}  // namespace case_loops

namespace {

using CleanLoop = bool (*)(Byte*, std::size_t, bool);

const CleanLoop kCleanLoop = case_loops::haveAvx2() ? case_loops::cleanAvx2 : case_loops::cleanPortable;

}  // namespace

void CaseCleaner::clean(Byte* text, std::size_t size, bool firstUpper) {
  if (size == 0) return;  // an empty text leaves the flag as it was
  wordStart_ = kCleanLoop(text, size, firstUpper || wordStart_);
}

void CaseCleaner::cleanDescriptionInPlace(Byte* text, std::size_t size) {
  clean(text, size, true);
}

void CaseCleaner::cleanExtendedTextInPlace(Byte* text, std::size_t size) {
  clean(text, size, false);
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
