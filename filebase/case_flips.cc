#include "filebase/case_flips.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kLargestSpan = 65536;

// Per byte, whether it has a case, and its byte in the other case.
struct CaseTable {
  std::array<bool, 256> cased{};
  std::array<Byte, 256> other{};
  explicit constexpr CaseTable(Letters letters) {
    for (int c = 0; c < 256; ++c) {
      const Byte lower = toLowerCase(Byte(c), letters);
      const Byte upper = toUpperCase(Byte(c), letters);
      cased[std::size_t(c)] = lower != upper;
      other[std::size_t(c)] = Byte(c) == lower ? upper : lower;
    }
  }
};
constexpr CaseTable kAscii(Letters::ascii);
constexpr CaseTable kCp437(Letters::cp437);
const CaseTable& tableOf(Letters letters) { return letters == Letters::cp437 ? kCp437 : kAscii; }

std::uint64_t load(const Byte* at, std::size_t available) {
  std::uint64_t word = 0;
  if (available >= 8) {
    std::memcpy(&word, at, 8);
  } else {
    std::memcpy(&word, at, available);
  }
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The high bit of each byte of `x` that is an ASCII letter.
std::uint64_t asciiLetters(std::uint64_t x) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t folded = (x | 0x2020202020202020ull) & kLow7;
  const std::uint64_t fromA = folded + 0x1F1F1F1F1F1F1F1Full;  // high bit: at least 'a'
  const std::uint64_t pastZ = folded + 0x0505050505050505ull;  // high bit: past 'z'
  return fromA & ~pastZ & ~x & kHigh;
}

// The high bits of the bytes gathered into 8 bits, byte i to bit i.
std::uint8_t gather(std::uint64_t high) { return std::uint8_t(((high >> 7) * 0x0102040810204080ull) >> 56); }

// Masks of a record, a bit per byte, 8 bytes to a mask byte.
struct Masks {
  std::vector<std::uint8_t> letters;
  std::vector<std::uint8_t> starts;
};

void letterMasks(const Byte* record, std::size_t size, Letters letters, Masks& masks) {
  const std::size_t chunks = (size + 7) / 8;
  masks.letters.resize(chunks);
  masks.starts.resize(chunks);
  if (letters == Letters::ascii) {
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
      masks.letters[chunk] = gather(asciiLetters(load(record + chunk * 8, size - chunk * 8)));
    }
    if (size % 8 != 0) masks.letters.back() &= std::uint8_t((1u << (size % 8)) - 1);
  } else {
    const CaseTable& table = tableOf(letters);
    std::fill(masks.letters.begin(), masks.letters.end(), 0);
    for (std::size_t i = 0; i < size; ++i) {
      if (table.cased[record[i]]) masks.letters[i / 8] |= std::uint8_t(1u << (i % 8));
    }
  }
  unsigned before = 0;  // whether the byte before the chunk is a letter
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    const unsigned bits = masks.letters[chunk];
    masks.starts[chunk] = std::uint8_t(bits & ~((bits << 1) | before));
    before = bits >> 7;
  }
}

constexpr std::array<std::uint8_t, 256> kBitCount = [] {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned i = 0; i < 256; ++i) counts[i] = std::uint8_t(std::popcount(i));
  return counts;
}();

// For each 8 bits, 0x20 in the bytes whose bit is set.
constexpr std::array<std::uint64_t, 256> kSpread = [] {
  std::array<std::uint64_t, 256> spread{};
  for (unsigned i = 0; i < 256; ++i) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (i >> bit & 1) spread[i] |= std::uint64_t(0x20) << (8 * bit);
    }
  }
  return spread;
}();

inline std::uint8_t guessOf(const Masks& masks, std::size_t chunk, unsigned guess) {
  switch (guess) {
    case kGuessWordStarts: return masks.starts[chunk];
    case kGuessEveryLetter: return masks.letters[chunk];
    case kGuessInnerLetters: return std::uint8_t(masks.letters[chunk] & ~masks.starts[chunk]);
    default: return 0;
  }
}

// The bits of chunk `chunk` that lie in [from, end).
inline std::uint8_t within(std::size_t chunk, std::size_t from, std::size_t end) {
  unsigned bits = 0xFF;
  const std::size_t first = chunk * 8;
  if (from > first) bits &= 0xFFu << std::min<std::size_t>(8, from - first);
  if (end < first + 8) bits &= (1u << (end > first ? end - first : 0)) - 1;
  return std::uint8_t(bits);
}

std::size_t varintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Calls `each(first, end)` for each run of set bits of `bits` (a bit per
// byte) in [from, end).
template <typename Each>
void forRuns(const std::vector<std::uint8_t>& bits, std::size_t from, std::size_t end, Each each) {
  std::size_t runStart = 0;
  bool inRun = false;
  for (std::size_t chunk = from / 8; chunk * 8 < end; ++chunk) {
    const unsigned byte = bits[chunk] & within(chunk, from, end);
    if (byte == 0 && !inRun) continue;
    if (byte == 0xFF && inRun) continue;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const std::size_t at = chunk * 8 + bit;
      if (at < from || at >= end) continue;
      const bool set = byte >> bit & 1;
      if (set && !inRun) {
        runStart = at;
        inRun = true;
      } else if (!set && inRun) {
        each(runStart, at);
        inRun = false;
      }
    }
  }
  if (inRun) each(runStart, end);
}

// A flip set read: its guess, span and what differs from the guess, as a bit
// per byte of the record.
struct FlipSet {
  unsigned guess = 0;
  std::size_t from = 0;
  std::size_t end = 0;
};

// Reads `flips`, marking in `differs` (sized for `size` bytes, or for the
// span when `size` is 0) what differs from the guess; the length read, 0
// when not sound.
std::size_t readFlips(Bytes flips, std::size_t size, FlipSet& set, std::vector<std::uint8_t>* differs) {
  std::size_t at = 1;
  std::uint64_t from = 0;
  std::uint64_t span = 0;
  if (flips.empty() || flips[0] > 7 || !getVarint(flips, at, from) || !getVarint(flips, at, span) || span == 0 ||
      span > kLargestSpan || from > kLargestSpan) {
    return 0;
  }
  set.guess = flips[0] & 3;
  set.from = std::size_t(from);
  set.end = std::size_t(from + span);
  if (differs) {
    if (size != 0 && set.end > size) return 0;
    differs->assign((set.end + 7) / 8, 0);
  }
  // A mask byte at a time: most runs are a few letters.
  auto mark = [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end;) {
      const std::size_t bit = i % 8;
      const std::size_t count = std::min<std::size_t>(8 - bit, end - i);
      (*differs)[i / 8] |= std::uint8_t(((1u << count) - 1) << bit);
      i += count;
    }
  };
  if (flips[0] & kFlipBitmap) {
    const std::size_t bytes = std::size_t((span + 7) / 8);
    if (flips.size() - at < bytes) return 0;
    if (differs) {
      // Each bitmap byte lands on one or two mask bytes; the bits past the
      // span in its last byte name nothing.
      const std::size_t shift = set.from % 8;
      for (std::size_t j = 0; j < bytes; ++j) {
        unsigned bits = flips[at + j];
        if (j + 1 == bytes && span % 8 != 0) bits &= (1u << (span % 8)) - 1;
        if (bits == 0) continue;
        const std::size_t to = set.from / 8 + j;
        (*differs)[to] |= std::uint8_t(bits << shift);
        if (shift != 0 && (bits >> (8 - shift)) != 0) (*differs)[to + 1] |= std::uint8_t(bits >> (8 - shift));
      }
    }
    return at + bytes;
  }
  std::uint64_t count = 0;
  if (!getVarint(flips, at, count) || count > span) return 0;
  std::uint64_t next = 0;
  for (std::uint64_t run = 0; run < count; ++run) {
    std::uint64_t skip = 0;
    std::uint64_t length = 0;
    if (!getVarint(flips, at, skip) || !getVarint(flips, at, length) || length == 0 || skip > span ||
        length > span || next + skip + length > span) {
      return 0;
    }
    if (differs) mark(set.from + std::size_t(next + skip), set.from + std::size_t(next + skip + length));
    next += skip + length;
  }
  return at;
}

}  // namespace

void putVarint(ByteString& to, std::uint64_t value) {
  while (value >= 0x80) {
    to.push_back(Byte(value | 0x80));
    value >>= 7;
  }
  to.push_back(Byte(value));
}

bool getVarint(Bytes bytes, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (at >= bytes.size()) return false;
    Byte b = bytes[at++];
    value |= std::uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

bool encodeFlips(Bytes before, Bytes after, Letters letters, ByteString& out) {
  assert(before.size() == after.size());
  const std::size_t size = after.size();
  if (size == 0 || size > kLargestSpan) return false;
  thread_local Masks masks;
  thread_local std::vector<std::uint8_t> flipped;
  thread_local std::vector<std::uint8_t> differs;
  const std::size_t chunks = (size + 7) / 8;
  masks.letters.resize(chunks);
  masks.starts.resize(chunks);
  flipped.assign(chunks, 0);
  const CaseTable& table = tableOf(letters);
  std::size_t first = size;
  std::size_t last = 0;
  unsigned letterBefore = 0;
  std::size_t scanned = 0;  // chunks
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has SSE2 (every x86-64).
  if (letters == Letters::ascii) {
    const __m128i lowerBit = _mm_set1_epi8(0x20);
    const __m128i toA = _mm_set1_epi8(char(0x80 - 'a'));
    const __m128i pastZ = _mm_set1_epi8(char(0x80 + 26));
    const __m128i zero = _mm_setzero_si128();
    for (; scanned * 8 + 16 <= size; scanned += 2) {
      const std::size_t chunk = scanned;
      const std::size_t at = chunk * 8;
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(after.data() + at));
      const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before.data() + at));
      // A letter: its byte with 0x20 set lies in 'a' to 'z' (compared as
      // signed bytes, shifted so that 'a' is the smallest).
      const __m128i shifted = _mm_add_epi8(_mm_or_si128(now, lowerBit), toA);
      const unsigned letterBits = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, pastZ)));
      const __m128i difference = _mm_xor_si128(now, was);
      const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(difference, zero)));
      const unsigned caseOnly = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(difference, lowerBit)));
      const unsigned bits = caseOnly & letterBits;
      if (((same | bits) & 0xFFFF) != 0xFFFF) return false;
      for (unsigned half = 0; half < 2; ++half) {
        const unsigned halfLetters = letterBits >> (8 * half) & 0xFF;
        masks.letters[chunk + half] = std::uint8_t(halfLetters);
        masks.starts[chunk + half] = std::uint8_t(halfLetters & ~((halfLetters << 1) | letterBefore));
        letterBefore = halfLetters >> 7;
        const unsigned halfBits = bits >> (8 * half) & 0xFF;
        if (halfBits == 0) continue;
        flipped[chunk + half] = std::uint8_t(halfBits);
        first = std::min(first, (chunk + half) * 8 + std::size_t(std::countr_zero(halfBits)));
        last = (chunk + half) * 8 + 7 - std::size_t(std::countl_zero(std::uint8_t(halfBits)));
      }
    }
  }
#endif
  for (std::size_t chunk = scanned; chunk < chunks; ++chunk) {
    const std::size_t at = chunk * 8;
    const std::size_t available = size - at;
    const std::uint64_t now = load(after.data() + at, available);
    const std::uint64_t difference = load(before.data() + at, available) ^ now;
    unsigned bits = 0;
    unsigned letterBits = 0;
    if (letters == Letters::ascii) {
      // An ASCII letter and the same in the other case differ in 0x20 alone.
      const std::uint64_t high = asciiLetters(now);
      if ((difference & ~(high >> 2)) != 0) return false;
      letterBits = gather(high);
      bits = gather(difference << 2);
    } else {
      for (unsigned bit = 0; bit < 8 && bit < available; ++bit) {
        const Byte byte = after[at + bit];
        if (table.cased[byte]) letterBits |= 1u << bit;
        if (!(difference >> (8 * bit) & 0xFF)) continue;
        if (!table.cased[byte] || table.other[byte] != before[at + bit]) return false;
        bits |= 1u << bit;
      }
    }
    masks.letters[chunk] = std::uint8_t(letterBits);
    masks.starts[chunk] = std::uint8_t(letterBits & ~((letterBits << 1) | letterBefore));
    letterBefore = letterBits >> 7;
    if (bits == 0) continue;
    flipped[chunk] = std::uint8_t(bits);
    first = std::min(first, at + std::size_t(std::countr_zero(bits)));
    last = at + 7 - std::size_t(std::countl_zero(std::uint8_t(bits)));
  }
  if (first == size) return false;
  const std::size_t end = last + 1;
  const std::size_t firstChunk = first / 8;
  const std::size_t endChunk = (end + 7) / 8;
  // The guess that leaves least to say.
  int counts[4] = {0, 0, 0, 0};
  for (std::size_t chunk = firstChunk; chunk < endChunk; ++chunk) {
    const unsigned edge = chunk == firstChunk || chunk + 1 == endChunk ? within(chunk, first, end) : 0xFF;
    const unsigned flips = flipped[chunk];
    const unsigned starts = masks.starts[chunk];
    const unsigned letterBits = masks.letters[chunk];
    counts[0] += kBitCount[flips & edge];
    counts[1] += kBitCount[(flips ^ starts) & edge];
    counts[2] += kBitCount[(flips ^ letterBits) & edge];
    counts[3] += kBitCount[(flips ^ (letterBits & ~starts)) & edge];
  }
  unsigned guess = 0;
  for (unsigned candidate = 1; candidate < 4; ++candidate) {
    if (counts[candidate] < counts[guess]) guess = candidate;
  }
  differs.assign(chunks, 0);
  for (std::size_t chunk = firstChunk; chunk < endChunk; ++chunk) {
    differs[chunk] = std::uint8_t((flipped[chunk] ^ guessOf(masks, chunk, guess)) & within(chunk, first, end));
  }
  std::size_t runs = 0;
  std::size_t runsSize = 0;
  std::size_t lastEnd = first;
  forRuns(differs, first, end, [&](std::size_t runFirst, std::size_t runEnd) {
    ++runs;
    runsSize += varintSize(runFirst - lastEnd) + varintSize(runEnd - runFirst);
    lastEnd = runEnd;
  });
  runsSize += varintSize(runs);
  const std::size_t span = end - first;
  const std::size_t bitmapSize = (span + 7) / 8;
  out.push_back(Byte(guess | (bitmapSize < runsSize ? kFlipBitmap : 0)));
  putVarint(out, first);
  putVarint(out, span);
  if (bitmapSize < runsSize) {
    const std::size_t bitmap = out.size();
    out.resize(out.size() + bitmapSize, 0);
    forRuns(differs, first, end, [&](std::size_t runFirst, std::size_t runEnd) {
      for (std::size_t i = runFirst; i < runEnd; ++i) out[bitmap + (i - first) / 8] |= Byte(1u << ((i - first) % 8));
    });
    return true;
  }
  putVarint(out, runs);
  lastEnd = first;
  forRuns(differs, first, end, [&](std::size_t runFirst, std::size_t runEnd) {
    putVarint(out, runFirst - lastEnd);
    putVarint(out, runEnd - runFirst);
    lastEnd = runEnd;
  });
  return true;
}

std::size_t flipsLength(Bytes bytes) {
  FlipSet set;
  return readFlips(bytes, 0, set, nullptr);
}

bool applyFlips(Bytes flips, Letters letters, Byte* record, std::size_t size, std::size_t from, std::size_t to,
                std::size_t allowedFrom, std::size_t allowedTo) {
  thread_local Masks masks;
  thread_local std::vector<std::uint8_t> differs;
  FlipSet set;
  if (readFlips(flips, size, set, &differs) == 0) return false;
  letterMasks(record, set.end, letters, masks);
  // Checked whole before a byte changes.
  for (std::size_t chunk = set.from / 8; chunk * 8 < set.end; ++chunk) {
    const unsigned flip = (differs[chunk] ^ guessOf(masks, chunk, set.guess)) & within(chunk, set.from, set.end);
    differs[chunk] = std::uint8_t(flip);
    if ((flip & ~unsigned(masks.letters[chunk])) != 0 || (flip & ~unsigned(within(chunk, allowedFrom, allowedTo))) != 0) {
      return false;
    }
  }
  // A span starts and ends with a flip, as it is made.
  auto flipsAt = [&](std::size_t at) { return differs[at / 8] >> (at % 8) & 1; };
  if (!flipsAt(set.from) || !flipsAt(set.end - 1)) return false;
  const CaseTable& table = tableOf(letters);
  for (std::size_t chunk = set.from / 8; chunk * 8 < set.end; ++chunk) {
    unsigned flip = differs[chunk] & within(chunk, from, to);
    if (flip == 0) continue;
    if (letters == Letters::ascii && chunk * 8 + 8 <= size) {
      // An ASCII letter's other case is the letter with 0x20 flipped.
      std::uint64_t word = 0;
      std::memcpy(&word, record + chunk * 8, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      word ^= kSpread[flip];
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      std::memcpy(record + chunk * 8, &word, 8);
      continue;
    }
    while (flip != 0) {
      const std::size_t at = chunk * 8 + std::size_t(std::countr_zero(flip));
      record[at] = table.other[record[at]];
      flip &= flip - 1;
    }
  }
  return true;
}
