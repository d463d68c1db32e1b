#include "text/keep_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "text/case_rules.h"

#if defined(QUORL_AVX2_LOOPS)
#include <immintrin.h>
#endif

namespace {

constexpr std::array<Byte, 256> makeFoldedTable(Letters letters) {
  std::array<Byte, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) table[c] = toLowerCase(Byte(c), letters);
  return table;
}

constexpr std::array<Byte, 256> kFolded = makeFoldedTable(Letters::ascii);
constexpr std::array<Byte, 256> kFoldedCp437 = makeFoldedTable(Letters::cp437);

template <Letters letters>
constexpr const std::array<Byte, 256>& foldedTable() {
  if constexpr (letters == Letters::ascii) {
    return kFolded;
  } else {
    return kFoldedCp437;
  }
}

bool isPairByte(Byte c) { return c >= 128 && toLowerCase(c, Letters::cp437) != toUpperCase(c, Letters::cp437); }

constexpr bool isWordByte(std::size_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The ASCII letters and digits: a match may not have one right before or
// right after it.
constexpr std::array<bool, 256> makeWordByteTable() {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) table[c] = isWordByte(c);
  return table;
}

constexpr std::array<bool, 256> kWordByte = makeWordByteTable();

bool isBlankOrTab(Byte c) { return c == ' ' || c == '\t'; }

// The bits that the shuffle tables give the letters and digits, one for each
// pattern of low halves they need: 0-9 in row 3, A-O and a-o (1 to 15) in
// rows 4 and 6, P-Z and p-z (0 to 10) in rows 5 and 7.
constexpr int kDigitBit = 5;
constexpr int kFirstRowLetterBit = 6;
constexpr int kSecondRowLetterBit = 7;
// The bits left for the patterns of the bytes that begin an entry.
constexpr std::size_t kStartPatterns = 5;

}  // namespace

KeepList::KeepList() { buildMatcher(); }

Bytes KeepList::entry(std::size_t index) const {
  const Entry& e = entries_[index];
  return Bytes(written_.data() + e.offset, e.length);
}

std::variant<KeepList, KeepListProblem> KeepList::parse(Bytes file, Letters letters) {
  KeepList list;
  const std::array<Byte, 256>& fold = letters == Letters::cp437 ? kFoldedCp437 : kFolded;
  // The folded entries stay where they are while the set below refers to
  // them: no entry bytes are ever more than this.
  const std::size_t room = std::min(file.size(), kMostEntries * kLongestEntry);
  list.written_.reserve(room);
  list.folded_.reserve(room);
  std::unordered_set<std::string_view> seen;
  std::size_t entryLines = 0;
  std::size_t line = 1;
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t end = at;
    bool holdsNul = false;
    while (end < file.size() && file[end] != '\r' && file[end] != '\n') {
      if (file[end] == 0) holdsNul = true;
      ++end;
    }
    if (holdsNul) return KeepListProblem{line, "NUL byte"};
    std::size_t first = at;
    std::size_t last = end;
    while (first < last && isBlankOrTab(file[first])) ++first;
    while (last > first && isBlankOrTab(file[last - 1])) --last;
    if (first < last && file[first] != ';') {
      if (last - first > kLongestEntry) return KeepListProblem{line, "entry longer than 243 bytes"};
      if (++entryLines > kMostEntries) return KeepListProblem{line, "more than 10,000 entries"};
      Bytes bytes = file.subspan(first, last - first);
      std::size_t offset = list.folded_.size();
      for (Byte c : bytes) list.folded_.push_back(fold[c]);
      if (seen.insert(charsOf(Bytes(list.folded_.data() + offset, bytes.size()))).second) {
        list.addEntry(bytes);
      } else {
        list.folded_.resize(offset);  // the first of two equal entries counts
      }
    }
    if (end == file.size()) break;
    at = end + (file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n' ? 2 : 1);
    ++line;
  }
  list.foldsPairs_ =
      letters == Letters::cp437 && std::any_of(list.written_.begin(), list.written_.end(), isPairByte);
  list.written_.shrink_to_fit();
  list.folded_.shrink_to_fit();
  list.buildMatcher();
  return list;
}

// Requires: the entry's folded bytes are the last of folded_.
void KeepList::addEntry(Bytes bytes) {
  entries_.push_back(Entry{std::uint32_t(written_.size()), std::uint32_t(bytes.size())});
  append(written_, bytes);
}

namespace {

// The signature of `size` folded bytes from `folded`, which end with a byte
// that is no letter or digit (the end of an entry or of a text counts as one):
// byte 0 as it is, then bytes 1 to 3 while they are letters or digits, and 0
// for the rest.
std::array<Byte, 4> signatureOf(const Byte* folded, std::size_t size) {
  std::array<Byte, 4> signature{folded[0], 0, 0, 0};
  for (std::size_t i = 1; i < 4 && i < size && kWordByte[folded[i]]; ++i) signature[i] = folded[i];
  return signature;
}

// The hash of a signature, in 16-bit arithmetic as the vector loop computes it
// for 16 places at once.
constexpr std::uint32_t kLowHashFactor = 0x9E37;
constexpr std::uint32_t kHighHashFactor = 0x85EB;
constexpr int kHashFold = 7;

std::uint32_t signatureHash(const std::array<Byte, 4>& signature) {
  std::uint32_t low = signature[0] | std::uint32_t(signature[1]) << 8;
  std::uint32_t high = signature[2] | std::uint32_t(signature[3]) << 8;
  std::uint32_t hash = (low * kLowHashFactor + high * kHighHashFactor) & 0xFFFF;
  return hash ^ hash >> kHashFold;
}

}  // namespace

void KeepList::buildMatcher() {
  hashBits_.assign(65536 / 64, 0);
  startsEntry_.fill(false);
  std::vector<std::uint32_t> hashes(entries_.size());
  vectorEntries_.assign(entries_.size(), VectorEntry{});
  byHash_.clear();
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    Byte first = folded_[e.offset];
    startsEntry_[first] = true;
    startsEntry_[toUpperCase(first, foldsPairs_ ? Letters::cp437 : Letters::ascii)] = true;
    hashes[i] = signatureHash(signatureOf(folded_.data() + e.offset, e.length));
    hashBits_[hashes[i] >> 6] |= std::uint64_t(1) << (hashes[i] & 63);
    byHash_.push_back(i);
    std::size_t length = std::min<std::size_t>(e.length, kLongestVectorEntry);
    std::copy_n(folded_.begin() + e.offset, length, vectorEntries_[i].folded.begin());
    std::copy_n(written_.begin() + e.offset, length, vectorEntries_[i].written.begin());
  }
  hashRank_.assign(hashBits_.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t w = 0; w < hashBits_.size(); ++w) {
    hashRank_[w] = rank;
    rank += std::uint32_t(std::popcount(hashBits_[w]));
  }

  // Entries by hash, longest first within each, and where each hash's begin.
  std::sort(byHash_.begin(), byHash_.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (hashes[a] != hashes[b]) return hashes[a] < hashes[b];
    return entries_[a].length > entries_[b].length;
  });
  groupStart_.clear();
  for (std::size_t j = 0; j < byHash_.size(); ++j) {
    if (j == 0 || hashes[byHash_[j]] != hashes[byHash_[j - 1]]) groupStart_.push_back(std::uint32_t(j));
  }
  groupStart_.push_back(std::uint32_t(byHash_.size()));

  // The rows of 16 bytes by high half, as sets of low halves, and up to five
  // patterns for them; rows beyond that share the last pattern, which then
  // holds all their bytes and lets a few more bytes through to the signature.
  std::array<unsigned, 16> rows{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (startsEntry_[c]) rows[c >> 4] |= 1u << (c & 15);
  }
  std::vector<unsigned> patterns;
  constexpr std::size_t kNoPattern = kStartPatterns;
  std::array<std::size_t, 16> patternOfRow{};
  for (std::size_t high = 0; high < 16; ++high) {
    patternOfRow[high] = kNoPattern;
    if (rows[high] == 0) continue;
    auto found = std::find(patterns.begin(), patterns.end(), rows[high]);
    if (found != patterns.end()) {
      patternOfRow[high] = std::size_t(found - patterns.begin());
    } else if (patterns.size() < kStartPatterns) {
      patternOfRow[high] = patterns.size();
      patterns.push_back(rows[high]);
    } else {
      patternOfRow[high] = kStartPatterns - 1;
      patterns.back() |= rows[high];
    }
  }
  for (std::size_t low = 0; low < 16; ++low) {
    unsigned bits = 0;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if ((patterns[k] >> low & 1) != 0) bits |= 1u << k;
    }
    if (low <= 9) bits |= 1u << kDigitBit;
    if (low >= 1) bits |= 1u << kFirstRowLetterBit;
    if (low <= 10) bits |= 1u << kSecondRowLetterBit;
    lowHalfClasses_[low] = Byte(bits);
  }
  for (std::size_t high = 0; high < 16; ++high) {
    unsigned bits = patternOfRow[high] != kNoPattern ? 1u << patternOfRow[high] : 0;
    if (high == 3) bits |= 1u << kDigitBit;
    if (high == 4 || high == 6) bits |= 1u << kFirstRowLetterBit;
    if (high == 5 || high == 7) bits |= 1u << kSecondRowLetterBit;
    highHalfClasses_[high] = Byte(bits);
  }
}

inline std::uint32_t KeepList::hashGroup(std::uint32_t hash) const {
  std::uint64_t below = hashBits_[hash >> 6] & ((std::uint64_t(1) << (hash & 63)) - 1);
  return hashRank_[hash >> 6] + std::uint32_t(std::popcount(below));
}

template <Letters letters>
std::size_t KeepList::keepLongest(Byte* text, std::size_t size, std::size_t at, std::uint32_t hash) const {
  constexpr const std::array<Byte, 256>& folding = foldedTable<letters>();
  const std::uint32_t group = hashGroup(hash);
  const std::size_t left = size - at;
  for (std::uint32_t j = groupStart_[group]; j < groupStart_[group + 1]; ++j) {
    const Entry& e = entries_[byHash_[j]];
    if (e.length > left) continue;
    if (e.length < left && kWordByte[text[at + e.length]]) continue;
    const Byte* folded = folded_.data() + e.offset;
    std::size_t i = 0;
    while (i < e.length && folding[text[at + i]] == folded[i]) ++i;
    if (i < e.length) continue;
    std::memcpy(text + at, written_.data() + e.offset, e.length);
    return e.length;
  }
  return 0;
}

template <Letters letters>
void KeepList::scanPortable(Byte* text, std::size_t size) const {
  constexpr const std::array<Byte, 256>& folding = foldedTable<letters>();
  // The NULs that pad a text: none is in an entry, and like the text's end
  // a NUL is no letter or digit, so without them every match is the same.
  while (size >= 8) {
    std::uint64_t eight;
    std::memcpy(&eight, text + size - 8, 8);
    if (eight != 0) break;
    size -= 8;
  }
  while (size > 0 && text[size - 1] == 0) --size;
  // At the top of the loop the byte before `at`, if any, is no letter or
  // digit, so an entry may begin there. The rest of a word and the byte
  // after it may not, and are passed over without a look at the entries.
  std::size_t at = 0;
  while (at < size) {
    const Byte c = text[at];
    bool inWord = kWordByte[c];
    if (startsEntry_[c]) {
      std::array<Byte, 4> signature{folding[c], 0, 0, 0};
      std::size_t i = 1;
      for (; i < 4 && at + i < size && kWordByte[text[at + i]]; ++i) signature[i] = folding[text[at + i]];
      std::uint32_t hash = signatureHash(signature);
      std::size_t kept = mayMatch(hash) ? keepLongest<letters>(text, size, at, hash) : 0;
      if (kept != 0) {
        at += kept - 1;
        inWord = kWordByte[text[at]];
      } else if (inWord) {
        at += i - 1;  // the signature's bytes are letters or digits of this word
      }
    }
    ++at;
    if (!inWord) continue;
    while (at < size && kWordByte[text[at]]) ++at;
    ++at;
  }
}

#if defined(QUORL_AVX2_LOOPS)

namespace {

// For each byte, the places of its set bits, one a byte, in order.
constexpr std::array<std::uint64_t, 256> makeBitPlaces() {
  std::array<std::uint64_t, 256> places{};
  for (std::size_t bits = 0; bits < 256; ++bits) {
    std::size_t n = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if ((bits >> bit & 1) != 0) places[bits] |= std::uint64_t(bit) << 8 * n++;
    }
  }
  return places;
}

constexpr std::array<std::uint64_t, 256> kBitPlaces = makeBitPlaces();

}  // namespace

// The vector loop. A branch that goes one way for one text and the other way
// for the next costs more than the work itself, so it takes texts a batch at a
// time and makes each decision for the whole batch in a loop of its own, the
// first four with no branch that depends on the bytes:
//
// 1. For each text, its length without the NULs that pad it (in steps of 32
//    bytes), and a list of its steps.
// 2. For each step: 32 bytes classified by one pair of shuffles into the
//    letters and digits and the bytes that begin an entry, and kept folded;
//    the places where an entry may start (such a byte, with no letter or
//    digit before it) are appended to a list.
// 3. For each step: the hash of the signature at each of its 32 bytes.
// 4. For each place: the bit of its hash; those whose bit is set go on to a
//    shorter list.
// 5. For each place left: the entries with its hash, compared 32 bytes at a
//    time, and the longest that matches stored over the text by a blend.
//
// Each text has its own run of 32-byte slots in the batch, one for each step
// and one more that stays clear, so that a signature near a text's end sees
// no letter or digit after it. A match changes only the case of letters,
// which none of this sees, so the first four parts may run before any match
// is stored.
template <Letters letters>
struct KeepList::Avx2Scan {
  // The longest text the vector loop takes; longer ones take the portable loop.
  static constexpr std::size_t kLongestText = 256;
  static constexpr std::size_t kMostSteps = kLongestText / 32;
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kSlots = kBatch * (kMostSteps + 1);

  __m256i lowHalfClasses;
  __m256i highHalfClasses;
  __m256i lowHalf;
  __m256i startBits;
  __m256i startsToSign;  // a nonzero start bit moved into the sign
  __m256i wordToSign;    // a letter or digit bit moved into the sign
  __m256i upperOffset;
  __m256i upperLimit;
  __m256i caseBit;
  __m256i index;  // 0, 1, ... 31
  // With cp437, for the rows of CP437's pairs (case_rules::PairRows): each
  // row's first byte, the offset that takes its bytes to the shuffle's 0x70
  // to 0x7F and the others beyond, and what turns its upper case bytes lower.
  __m256i rowStart[3];
  __m256i rowOffset;
  __m256i pairToLower[3];
  const KeepList& list;

  Byte* textStart[kBatch];
  std::uint32_t textEnd[kBatch];
  std::uint32_t textSlot[kBatch];
  // Text and step, as text << 8 | step; written eight at a time.
  std::uint32_t steps[kBatch * kMostSteps + 8];
  Byte slotText[kSlots + 8];
  std::uint32_t words[kSlots + 1] = {};  // letters and digits, a bit for each byte of each slot
  // A place as slot * 32 + byte, written eight at a time.
  std::uint16_t places[kSlots * 32 + 32];
  std::uint16_t survivors[kSlots * 32];
  alignas(32) std::uint16_t hashes[kSlots * 32];
  // The bytes folded, and the same with 0 for each byte that is no letter or
  // digit; with room for the loads of three bytes ahead of the last slot.
  // Every byte that is read has been written for the batch: a text's slots,
  // whole, and its clear slot.
  alignas(32) Byte folded[kSlots * 32 + 32];
  alignas(32) Byte wordsFolded[kSlots * 32 + 32];

  __attribute__((target("avx2"))) explicit Avx2Scan(const KeepList& keep) : list(keep) {
    lowHalfClasses = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep.lowHalfClasses_.data())));
    highHalfClasses = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep.highHalfClasses_.data())));
    lowHalf = _mm256_set1_epi8(0x0F);
    startBits = _mm256_set1_epi8((1 << kStartPatterns) - 1);
    startsToSign = _mm256_set1_epi8(0x7F);
    wordToSign = _mm256_set1_epi8(char(0x80 - (1 << kDigitBit)));
    upperOffset = _mm256_set1_epi8(char(0x80 - 'A'));
    upperLimit = _mm256_set1_epi8(char(0x80 + 26));
    caseBit = _mm256_set1_epi8(0x20);
    index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                             24, 25, 26, 27, 28, 29, 30, 31);
    if constexpr (letters == Letters::cp437) {
      rowOffset = _mm256_set1_epi8(0x70);
      for (std::size_t row = 0; row < 3; ++row) {
        rowStart[row] = _mm256_set1_epi8(char(0x80 + 16 * row));
        pairToLower[row] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(case_rules::kPairRows.toLower[row].data())));
      }
    }
  }

  static __attribute__((target("avx2"))) __m256i load(const Byte* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }

  static __attribute__((target("avx2"))) void store(Byte* at, __m256i bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
  }

  __attribute__((target("avx2"))) __m256i fold(__m256i c) const {
    __m256i upper = _mm256_cmpgt_epi8(upperLimit, _mm256_add_epi8(c, upperOffset));
    __m256i lower = _mm256_or_si256(c, _mm256_and_si256(upper, caseBit));
    if constexpr (letters == Letters::cp437) {
      for (std::size_t row = 0; row < 3; ++row) {
        __m256i at = _mm256_adds_epu8(_mm256_xor_si256(c, rowStart[row]), rowOffset);
        lower = _mm256_xor_si256(lower, _mm256_shuffle_epi8(pairToLower[row], at));
      }
    }
    return lower;
  }

  bool wordByteAt(std::size_t bit) const { return (words[bit >> 5] >> (bit & 31) & 1) != 0; }

  // Texts `first` to `first + count` of `run`. Requires: count <= kBatch;
  // 32 <= run.size <= kLongestText.
  __attribute__((target("avx2"))) void scan(const TextRun& run, std::size_t first, std::size_t count) {
    const std::size_t room = run.size;
    const std::size_t fullSteps = room / 32;  // steps whose 32 bytes lie inside the room
    const __m256i zero = _mm256_setzero_si256();

    // 1. Lengths and steps.
    std::size_t stepCount = 0;
    std::size_t slot = 0;
    for (std::size_t t = 0; t < count; ++t) {
      Byte* text;
      std::size_t size = case_rules::textAt(run, first + t, text);
      if (run.length == TextLength::fixed) {
        // The steps up to the last one that holds a byte other than NUL.
        std::uint32_t used = 0;
        for (std::size_t k = 0; k * 32 < size; ++k) {
          __m256i c = load(k < fullSteps ? text + k * 32 : text + size - 32);
          used |= std::uint32_t(!_mm256_testz_si256(c, c)) << k;
        }
        size = std::min<std::size_t>(size, 32 * std::size_t(std::bit_width(used)));
      }
      const std::size_t textSteps = (size + 31) / 32;
      textStart[t] = text;
      textEnd[t] = std::uint32_t(size);
      textSlot[t] = std::uint32_t(slot);
      store(reinterpret_cast<Byte*>(steps + stepCount),
            _mm256_add_epi32(_mm256_set1_epi32(int(t << 8)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
      std::uint64_t slotBytes = 0x0101010101010101u * t;
      std::memcpy(slotText + slot, &slotBytes, 8);
      stepCount += textSteps;
      slot += textSteps;
      words[slot] = 0;  // the slot that stays clear
      store(wordsFolded + slot * 32, zero);
      ++slot;
    }

    // 2. Classes and places.
    std::size_t placeCount = 0;
    std::uint32_t wordsBefore = 0;
    for (std::size_t d = 0; d < stepCount; ++d) {
      const std::size_t t = steps[d] >> 8;
      const std::size_t k = steps[d] & 0xFF;
      const std::size_t j = textSlot[t] + k;
      const std::size_t left = textEnd[t] - k * 32;
      const Byte* bytes = textStart[t] + k * 32;
      __m256i c;
      if (left < 32 && k >= fullSteps) {
        // The last bytes, where 32 more would leave the room.
        alignas(32) Byte last[32] = {};
        std::memcpy(last, bytes, left);
        c = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
      } else {
        c = load(bytes);
      }
      const __m256i highHalf = _mm256_and_si256(_mm256_srli_epi16(c, 4), lowHalf);
      const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(lowHalfClasses, _mm256_and_si256(c, lowHalf)),
                                               _mm256_shuffle_epi8(highHalfClasses, highHalf));
      // Bits 0 to 4 hold the start patterns: 1 to 31 plus 0x7F has the sign
      // set. Bits 5 to 7 hold the letters and digits: a class of 0x20 or more
      // reaches the sign when added with saturation.
      const __m256i wordSign = _mm256_adds_epu8(classes, wordToSign);
      const __m256i inText = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(std::min<std::size_t>(left, 32))), index);
      const __m256i wordMask = _mm256_and_si256(_mm256_cmpgt_epi8(zero, wordSign), inText);
      const __m256i foldedBytes = fold(c);
      store(folded + j * 32, foldedBytes);
      store(wordsFolded + j * 32, _mm256_and_si256(foldedBytes, wordMask));
      const std::uint32_t inTextBits = std::uint32_t(_mm256_movemask_epi8(inText));
      const std::uint32_t starts =
          std::uint32_t(_mm256_movemask_epi8(_mm256_add_epi8(_mm256_and_si256(classes, startBits), startsToSign))) &
          inTextBits;
      const std::uint32_t wordBytes = std::uint32_t(_mm256_movemask_epi8(wordMask));
      const std::uint32_t wordBefore = k == 0 ? 0 : wordsBefore >> 31;
      const std::uint32_t candidates = starts & ~(wordBytes << 1 | wordBefore);
      wordsBefore = wordBytes;
      words[j] = wordBytes;
      const __m128i base = _mm_set1_epi16(short(j * 32));
      for (int quarter = 0; quarter < 4; ++quarter) {
        const std::uint32_t bits = candidates >> 8 * quarter & 0xFF;
        __m128i at = _mm_cvtepu8_epi16(_mm_cvtsi64_si128(std::int64_t(kBitPlaces[bits])));
        at = _mm_add_epi16(at, _mm_add_epi16(base, _mm_set1_epi16(short(8 * quarter))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(places + placeCount), at);
        placeCount += std::size_t(__builtin_popcount(bits));
      }
    }

    // 3. Hashes. The signature at byte i of a slot is its folded byte and the
    // next three letters or digits, up to the first byte that is none; the
    // next slot is the same text's next step or its clear slot.
    const __m256i lowFactor = _mm256_set1_epi16(short(kLowHashFactor));
    const __m256i highFactor = _mm256_set1_epi16(short(kHighHashFactor));
    for (std::size_t d = 0; d < stepCount; ++d) {
      const std::size_t j = textSlot[steps[d] >> 8] + (steps[d] & 0xFF);
      const __m256i byte0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(folded + j * 32));
      const __m256i byte1 = load(wordsFolded + j * 32 + 1);
      const __m256i byte1Ends = _mm256_cmpeq_epi8(byte1, zero);
      const __m256i byte2 = _mm256_andnot_si256(byte1Ends, load(wordsFolded + j * 32 + 2));
      const __m256i byte2Ends = _mm256_cmpeq_epi8(byte2, zero);
      const __m256i byte3 = _mm256_andnot_si256(byte2Ends, load(wordsFolded + j * 32 + 3));
      // 16-bit halves of each signature, in byte order once the 64-bit
      // quarters are put in the order that the unpacks take them.
      const __m256i byte0Quarters = _mm256_permute4x64_epi64(byte0, 0xD8);
      const __m256i byte1Quarters = _mm256_permute4x64_epi64(byte1, 0xD8);
      const __m256i byte2Quarters = _mm256_permute4x64_epi64(byte2, 0xD8);
      const __m256i byte3Quarters = _mm256_permute4x64_epi64(byte3, 0xD8);
      for (int half = 0; half < 2; ++half) {
        const __m256i low = half == 0 ? _mm256_unpacklo_epi8(byte0Quarters, byte1Quarters)
                                      : _mm256_unpackhi_epi8(byte0Quarters, byte1Quarters);
        const __m256i high = half == 0 ? _mm256_unpacklo_epi8(byte2Quarters, byte3Quarters)
                                       : _mm256_unpackhi_epi8(byte2Quarters, byte3Quarters);
        __m256i hash = _mm256_add_epi16(_mm256_mullo_epi16(low, lowFactor), _mm256_mullo_epi16(high, highFactor));
        hash = _mm256_xor_si256(hash, _mm256_srli_epi16(hash, kHashFold));
        _mm256_store_si256(reinterpret_cast<__m256i*>(hashes + j * 32 + 16 * half), hash);
      }
    }

    // 4. The bits of the places' hashes.
    std::size_t survivorCount = 0;
    for (std::size_t p = 0; p < placeCount; ++p) {
      const std::uint16_t at = places[p];
      survivors[survivorCount] = at;
      survivorCount += list.mayMatch(hashes[at]);
    }

    // 5. Matches, in text order.
    std::size_t lastText = kBatch;
    std::size_t keptUntil = 0;
    for (std::size_t u = 0; u < survivorCount; ++u) {
      const std::size_t t = slotText[survivors[u] >> 5];
      const std::size_t base = std::size_t(textSlot[t]) * 32;
      const std::size_t at = survivors[u] - base;
      keptUntil = t == lastText ? keptUntil : 0;
      lastText = t;
      if (at < keptUntil) continue;
      std::size_t kept = keepAt(textStart[t], textEnd[t], room, at, hashes[survivors[u]], base);
      keptUntil = kept != 0 ? at + kept : keptUntil;
    }
  }

  // The longest entry with hash `hash` that matches at `at` in `text`, whose
  // letters and digits are the bits from `base` in words.
  __attribute__((target("avx2"))) std::size_t keepAt(Byte* text, std::size_t size, std::size_t room,
                                                     std::size_t at, std::uint32_t hash, std::size_t base) const {
    const std::uint32_t group = list.hashGroup(hash);
    const std::uint32_t begin = list.groupStart_[group];
    const std::uint32_t end = list.groupStart_[group + 1];
    if (room - at < 32 || list.entries_[list.byHash_[begin]].length > kLongestVectorEntry) {
      return list.keepLongest<letters>(text, size, at, hash);
    }
    const __m256i bytes = load(text + at);
    const __m256i foldedBytes = fold(bytes);
    std::size_t keptLength = 0;
    __m256i keptBytes = bytes;
    for (std::uint32_t g = begin; g < end; ++g) {
      const std::uint32_t e = list.byHash_[g];
      const std::size_t length = list.entries_[e].length;
      const VectorEntry& vector = list.vectorEntries_[e];
      const std::uint32_t same = std::uint32_t(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(foldedBytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(vector.folded.data())))));
      const std::uint32_t inEntry = std::uint32_t((std::uint64_t(1) << length) - 1);
      // All in plain arithmetic rather than conditions, which the compiler
      // would make into branches that go either way from place to place.
      const std::size_t matches = std::size_t((~same & inEntry) == 0) & std::size_t(length <= size - at) &
                                  std::size_t(!wordByteAt(base + at + length)) & std::size_t(keptLength == 0);
      const __m256i take = _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(char(length)), index),
                                            _mm256_set1_epi8(char(-int(matches))));
      keptBytes = _mm256_blendv_epi8(keptBytes, load(vector.written.data()), take);
      keptLength |= length & (std::size_t(0) - matches);
    }
    store(text + at, keptBytes);
    return keptLength;
  }
};

template <Letters letters>
__attribute__((target("avx2"))) void KeepList::applyAvx2(const TextRun& run) const {
  using Scan = Avx2Scan<letters>;
  if (run.size < 32 || run.size > Scan::kLongestText) {
    keep_loops::applyPortable(*this, run);
    return;
  }
  Scan scan(*this);
  for (std::size_t first = 0; first < run.count; first += Scan::kBatch) {
    scan.scan(run, first, std::min(Scan::kBatch, run.count - first));
  }
}

#endif

namespace keep_loops {

void applyPortable(const KeepList& list, const TextRun& run) {
  auto scanEach = [&](auto scan) {
    for (std::size_t i = 0; i < run.count; ++i) {
      Byte* text;
      std::size_t size = case_rules::textAt(run, i, text);
      scan(text, size);
    }
  };
  if (list.foldsPairs_) {
    scanEach([&](Byte* text, std::size_t size) { list.scanPortable<Letters::cp437>(text, size); });
  } else {
    scanEach([&](Byte* text, std::size_t size) { list.scanPortable<Letters::ascii>(text, size); });
  }
}

#if defined(QUORL_AVX2_LOOPS)

__attribute__((target("avx2"))) void applyAvx2(const KeepList& list, const TextRun& run) {
  if (list.foldsPairs_) {
    list.applyAvx2<Letters::cp437>(run);
  } else {
    list.applyAvx2<Letters::ascii>(run);
  }
}

bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

}  // namespace keep_loops

namespace {

using KeepLoop = void (*)(const KeepList&, const TextRun&);

const KeepLoop kKeepLoop = keep_loops::haveAvx2() ? keep_loops::applyAvx2 : keep_loops::applyPortable;

}  // namespace

void KeepList::apply(const TextRun& run) const {
  if (empty()) return;
  kKeepLoop(*this, run);
}

void KeepList::apply(Byte* text, std::size_t size) const { apply(TextRun{.first = text, .count = 1, .size = size}); }
