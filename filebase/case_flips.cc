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

std::size_t varintSize(std::uint64_t value) { return std::size_t(std::bit_width(value | 1) + 6) / 7; }

// The bits set. x86-64's baseline has no popcount instruction, and the
// library's call for it cost more than these few operations.
inline std::size_t bitCount(std::uint64_t x) {
#if defined(__POPCNT__) || defined(__aarch64__)
  return std::size_t(std::popcount(x));
#else
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return std::size_t((x * 0x0101010101010101ull) >> 56);
#endif
}

// What 64 bytes of a record hold, a bit per byte (bit i: byte i): its
// letters, the bytes that differ between the two texts, and whether each
// of those is a letter in one and its other case in the other.
struct Stretch {
  std::uint64_t letters = 0;
  std::uint64_t flipped = 0;
  bool sound = true;
};

// A CP437 pair's byte differs from its other case in more than 0x20: each
// such byte that differs is looked up.
void checkAccented(const Byte* before, const Byte* after, std::uint64_t accented, const CaseTable& table,
                   Stretch& stretch, std::uint64_t& caseOnly) {
  for (std::uint64_t bits = accented & stretch.flipped; bits != 0; bits &= bits - 1) {
    const unsigned at = unsigned(std::countr_zero(bits));
    if (table.other[after[at]] == before[at]) caseOnly |= std::uint64_t(1) << at;
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the processor has SSE2 (every x86-64). The
// `count` bytes at `before` and `after`, at most 64, which `reach` bytes of
// the record go before; past them the bytes are taken as the same and no
// letter.
Stretch scanStretch(const Byte* before, const Byte* after, std::size_t count, std::size_t reach, Letters letters,
                    const CaseTable& table) {
  const __m128i lowerBit = _mm_set1_epi8(0x20);
  const __m128i toA = _mm_set1_epi8(char(0x80 - 'a'));
  const __m128i pastZ = _mm_set1_epi8(char(0x80 + 26));
  const __m128i zero = _mm_setzero_si128();
  Stretch stretch;
  std::uint64_t caseOnly = 0;
  std::uint64_t accented = 0;
  for (unsigned part = 0; part < 4 && 16 * part < count; ++part) {
    __m128i now;
    __m128i was;
    // The bytes loaded before those of the part, at the record's end.
    unsigned drop = 0;
    if (16 * part + 16 <= count) {
      now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(after + 16 * part));
      was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + 16 * part));
    } else if (reach + count >= 16) {
      // The sixteen bytes that end the record, the part's and some before
      // them: a load of bytes just copied would wait for the copy.
      drop = unsigned(16 * part + 16 - count);
      now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(after + count - 16));
      was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + count - 16));
    } else {
      // The record's end, padded.
      alignas(16) Byte nowBytes[16] = {};
      alignas(16) Byte wasBytes[16] = {};
      std::memcpy(nowBytes, after + 16 * part, count - 16 * part);
      std::memcpy(wasBytes, before + 16 * part, count - 16 * part);
      now = _mm_load_si128(reinterpret_cast<const __m128i*>(nowBytes));
      was = _mm_load_si128(reinterpret_cast<const __m128i*>(wasBytes));
    }
    // An ASCII letter: its byte with 0x20 set lies in 'a' to 'z' (compared
    // as signed bytes, shifted so that 'a' is the smallest).
    const __m128i shifted = _mm_add_epi8(_mm_or_si128(now, lowerBit), toA);
    const std::uint64_t ascii = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, pastZ))) >> drop;
    const __m128i difference = _mm_xor_si128(now, was);
    const std::uint64_t same = (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(difference, zero))) >> drop) | ~(0xFFFFu >> drop);
    const std::uint64_t flip = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(difference, lowerBit))) >> drop;
    std::uint64_t pairs = 0;
    if (letters == Letters::cp437 && _mm_movemask_epi8(now) != 0) {
      __m128i found = zero;
      for (CasePair pair : kCp437Pairs) {
        found = _mm_or_si128(found, _mm_cmpeq_epi8(now, _mm_set1_epi8(char(pair.lower))));
        found = _mm_or_si128(found, _mm_cmpeq_epi8(now, _mm_set1_epi8(char(pair.upper))));
      }
      pairs = unsigned(_mm_movemask_epi8(found)) >> drop;
    }
    stretch.letters |= (ascii | pairs) << (16 * part);
    stretch.flipped |= (~same & 0xFFFF) << (16 * part);
    caseOnly |= (flip & ascii) << (16 * part);
    accented |= pairs << (16 * part);
  }
  if (accented != 0) checkAccented(before, after, accented, table, stretch, caseOnly);
  stretch.sound = (stretch.flipped & ~caseOnly) == 0;
  return stretch;
}
#else
// Eight bytes at a time in a 64-bit word, on any processor; `count` as
// above.
Stretch scanStretch(const Byte* before, const Byte* after, std::size_t count, std::size_t /*reach*/, Letters letters,
                    const CaseTable& table) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  // The high bit of each byte that is not 0.
  auto nonZero = [](std::uint64_t x) { return (((x & kLow7) + kLow7) | x) & kHigh; };
  Stretch stretch;
  std::uint64_t caseOnly = 0;
  std::uint64_t accented = 0;
  for (unsigned part = 0; part < 8 && 8 * part < count; ++part) {
    const std::uint64_t now = load(after + 8 * part, count - 8 * part);
    const std::uint64_t difference = load(before + 8 * part, count - 8 * part) ^ now;
    const std::uint64_t ascii = asciiLetters(now);
    const std::uint64_t differ = nonZero(difference);
    const std::uint64_t flip = ~nonZero(difference ^ 0x2020202020202020ull) & kHigh & ascii;
    std::uint64_t pairs = 0;
    if (letters == Letters::cp437 && (now & kHigh) != 0) {
      for (unsigned bit = 0; bit < 8; ++bit) {
        const Byte byte = Byte(now >> (8 * bit));
        if (byte >= 0x80 && table.cased[byte]) pairs |= 1u << bit;
      }
    }
    stretch.letters |= std::uint64_t(gather(ascii) | pairs) << (8 * part);
    stretch.flipped |= std::uint64_t(gather(differ)) << (8 * part);
    caseOnly |= std::uint64_t(gather(flip)) << (8 * part);
    accented |= pairs << (8 * part);
  }
  if (accented != 0) checkAccented(before, after, accented, table, stretch, caseOnly);
  stretch.sound = (stretch.flipped & ~caseOnly) == 0;
  return stretch;
}
#endif

// The runs of set bits of `words` (a bit per byte of the record, nothing
// set outside [from, end)), calling `each(first, end)` for each in order.
struct BitRuns {
  const std::uint64_t* words;
  std::size_t from;
  std::size_t end;
  std::size_t wordsEnd;

  template <typename Each>
  void each(Each each) const {
    std::size_t at = from;
    while (at < end) {
      std::size_t word = at / 64;
      std::uint64_t bits = words[word] & (~std::uint64_t(0) << (at % 64));
      while (bits == 0 && ++word < wordsEnd) bits = words[word];
      if (bits == 0) return;
      const std::size_t runFirst = word * 64 + std::size_t(std::countr_zero(bits));
      std::uint64_t clear = ~words[word] & (~std::uint64_t(0) << (runFirst % 64));
      while (clear == 0 && ++word < wordsEnd) clear = ~words[word];
      const std::size_t runEnd = clear == 0 ? end : std::min(end, word * 64 + std::size_t(std::countr_zero(clear)));
      each(runFirst, runEnd);
      at = runEnd;
    }
  }
};

}  // namespace

void putVarint(ByteString& to, std::uint64_t value) {
  while (value >= 0x80) {
    to.push_back(Byte(value | 0x80));
    value >>= 7;
  }
  to.push_back(Byte(value));
}

Byte* putVarintAt(Byte* to, std::uint64_t value) {
  while (value >= 0x80) {
    *to++ = Byte(value | 0x80);
    value >>= 7;
  }
  *to++ = Byte(value);
  return to;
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
  const std::size_t start = out.size();
  out.resize(start + largestFlips(after.size()));
  const std::size_t written = encodeFlipsAt(before, after, letters, out.data() + start);
  out.resize(start + written);
  return written != 0;
}

std::size_t encodeFlipsAt(Bytes before, Bytes after, Letters letters, Byte* to) {
  assert(before.size() == after.size());
  const std::size_t size = after.size();
  if (size == 0 || size > kLargestSpan) return 0;
  // A bit per byte, 64 bytes to a word; one word more, of 0, for the
  // bitmap's last shift.
  thread_local std::array<std::uint64_t, kLargestSpan / 64 + 1> letterWords;
  thread_local std::array<std::uint64_t, kLargestSpan / 64 + 1> flipWords;
  const CaseTable& table = tableOf(letters);
  const std::size_t words = (size + 63) / 64;
  std::size_t firstWord = words;
  std::size_t lastWord = 0;
  for (std::size_t word = 0; word < words; ++word) {
    const std::size_t at = word * 64;
    const Stretch stretch =
        scanStretch(before.data() + at, after.data() + at, std::min<std::size_t>(64, size - at), at, letters, table);
    if (!stretch.sound) return 0;
    letterWords[word] = stretch.letters;
    flipWords[word] = stretch.flipped;
    if (stretch.flipped == 0) continue;
    firstWord = std::min(firstWord, word);
    lastWord = word;
  }
  if (firstWord == words) return 0;
  const std::size_t first = firstWord * 64 + std::size_t(std::countr_zero(flipWords[firstWord]));
  const std::size_t end = lastWord * 64 + 64 - std::size_t(std::countl_zero(flipWords[lastWord]));
  // The guess that leaves least to say; what differs from it then takes the
  // flips' place.
  auto edge = [&](std::size_t word) {
    std::uint64_t bits = ~std::uint64_t(0);
    if (word == firstWord) bits &= bits << (first % 64);
    if (word == lastWord && end % 64 != 0) bits &= (std::uint64_t(1) << (end % 64)) - 1;
    return bits;
  };
  auto startsOf = [&](std::size_t word) {
    const std::uint64_t bits = letterWords[word];
    const std::uint64_t letterBefore = word == 0 ? 0 : letterWords[word - 1] >> 63;
    return bits & ~((bits << 1) | letterBefore);
  };
  std::size_t counts[4] = {0, 0, 0, 0};
  for (std::size_t word = firstWord; word <= lastWord; ++word) {
    const std::uint64_t inSpan = edge(word);
    const std::uint64_t flips = flipWords[word];
    const std::uint64_t starts = startsOf(word);
    const std::uint64_t all = letterWords[word];
    counts[0] += bitCount(flips & inSpan);
    counts[1] += bitCount((flips ^ starts) & inSpan);
    counts[2] += bitCount((flips ^ all) & inSpan);
    counts[3] += bitCount((flips ^ (all & ~starts)) & inSpan);
  }
  unsigned guess = 0;
  for (unsigned candidate = 1; candidate < 4; ++candidate) {
    if (counts[candidate] < counts[guess]) guess = candidate;
  }
  std::uint64_t* const differs = flipWords.data();
  for (std::size_t word = firstWord; word <= lastWord; ++word) {
    const std::uint64_t starts = startsOf(word);
    const std::uint64_t all = letterWords[word];
    const std::uint64_t guessed = guess == kGuessWordStarts    ? starts
                                  : guess == kGuessEveryLetter ? all
                                  : guess == kGuessInnerLetters ? all & ~starts
                                                                : 0;
    differs[word] ^= guessed;
    differs[word] &= edge(word);
  }
  differs[lastWord + 1] = 0;
  const BitRuns runs{differs, first, end, lastWord + 1};
  std::size_t runCount = 0;
  std::size_t runsSize = 0;
  std::size_t lastEnd = first;
  runs.each([&](std::size_t runFirst, std::size_t runEnd) {
    ++runCount;
    runsSize += varintSize(runFirst - lastEnd) + varintSize(runEnd - runFirst);
    lastEnd = runEnd;
  });
  runsSize += varintSize(runCount);
  const std::size_t span = end - first;
  const std::size_t bitmapSize = (span + 7) / 8;
  const bool bitmap = bitmapSize < runsSize;
  Byte* at = to;
  *at++ = Byte(guess | (bitmap ? kFlipBitmap : 0));
  at = putVarintAt(at, first);
  at = putVarintAt(at, span);
  if (bitmap) {
    // Bit 0 of the bitmap is the span's first byte: the words shifted down
    // by where it starts.
    for (std::size_t done = 0; done < bitmapSize; done += 8) {
      const std::size_t bit = first + done * 8;
      const std::size_t word = bit / 64;
      const unsigned shift = unsigned(bit % 64);
      std::uint64_t bits = differs[word] >> shift;
      if (shift != 0) bits |= differs[word + 1] << (64 - shift);
      const std::size_t bytes = std::min<std::size_t>(8, bitmapSize - done);
      for (std::size_t i = 0; i < bytes; ++i) at[done + i] = Byte(bits >> (8 * i));
    }
    at += bitmapSize;
  } else {
    at = putVarintAt(at, runCount);
    lastEnd = first;
    runs.each([&](std::size_t runFirst, std::size_t runEnd) {
      at = putVarintAt(at, runFirst - lastEnd);
      at = putVarintAt(at, runEnd - runFirst);
      lastEnd = runEnd;
    });
  }
  assert(std::size_t(at - to) <= largestFlips(size));
  return std::size_t(at - to);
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
