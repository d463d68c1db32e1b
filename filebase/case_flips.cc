#include "filebase/case_flips.h"

#include <cassert>
#include <vector>

namespace {

bool hasCase(Byte c, Letters letters) { return toLowerCase(c, letters) != toUpperCase(c, letters); }

Byte flipped(Byte c, Letters letters) {
  Byte lower = toLowerCase(c, letters);
  return c == lower ? toUpperCase(c, letters) : lower;
}

std::size_t varintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// The flip set's letter numbers as ranges [first, end), in order; false
// when it is not sound.
bool flipRanges(Bytes flips, std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::size_t& length) {
  ranges.clear();
  if (flips.empty()) return false;
  std::size_t at = 1;
  if (flips[0] == kFlipBitmap) {
    std::uint64_t first = 0;
    std::uint64_t bytes = 0;
    if (!getVarint(flips, at, first) || !getVarint(flips, at, bytes) || bytes == 0 || bytes > flips.size() - at) {
      return false;
    }
    for (std::uint64_t bit = 0; bit < bytes * 8; ++bit) {
      if (!(flips[at + bit / 8] >> (bit % 8) & 1)) continue;
      if (!ranges.empty() && ranges.back().second == first + bit) {
        ++ranges.back().second;
      } else {
        ranges.push_back({first + bit, first + bit + 1});
      }
    }
    length = at + std::size_t(bytes);
    return !ranges.empty();
  }
  if (flips[0] != kFlipRuns) return false;
  std::uint64_t count = 0;
  if (!getVarint(flips, at, count) || count == 0 || count > flips.size()) return false;
  std::uint64_t next = 0;
  for (std::uint64_t run = 0; run < count; ++run) {
    std::uint64_t skip = 0;
    std::uint64_t flippedLetters = 0;
    if (!getVarint(flips, at, skip) || !getVarint(flips, at, flippedLetters) || flippedLetters == 0 ||
        skip > (std::uint64_t(1) << 32) || flippedLetters > (std::uint64_t(1) << 32)) {
      return false;
    }
    ranges.push_back({next + skip, next + skip + flippedLetters});
    next = ranges.back().second;
  }
  length = at;
  return true;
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
  // The numbers of the flipped letters, as runs [first, end).
  std::uint64_t letter = 0;
  std::uint64_t flips = 0;
  std::uint64_t runsSize = 0;
  std::uint64_t runCount = 0;
  std::uint64_t firstFlip = 0;
  std::uint64_t lastFlip = 0;
  std::uint64_t runStart = 0;
  std::uint64_t runEnd = 0;  // of the run in hand
  std::uint64_t lastEnd = 0;  // of the run before it
  auto closeRun = [&] {
    runsSize += varintSize(runStart - lastEnd) + varintSize(runEnd - runStart);
    ++runCount;
    lastEnd = runEnd;
  };
  for (std::size_t i = 0; i < before.size(); ++i) {
    const bool isLetter = hasCase(after[i], letters);
    if (before[i] != after[i]) {
      if (!isLetter || flipped(after[i], letters) != before[i]) return false;
      if (flips == 0) firstFlip = letter;
      if (flips != 0 && runEnd == letter) {
        ++runEnd;
      } else {
        if (flips != 0) closeRun();
        runStart = letter;
        runEnd = letter + 1;
      }
      lastFlip = letter;
      ++flips;
    } else if (isLetter != hasCase(before[i], letters)) {
      return false;
    }
    if (isLetter) ++letter;
  }
  if (flips == 0) return false;
  closeRun();
  const std::uint64_t bitmapBytes = (lastFlip - firstFlip) / 8 + 1;
  const std::uint64_t bitmapSize = varintSize(firstFlip) + varintSize(bitmapBytes) + bitmapBytes;
  runsSize += varintSize(runCount);
  if (bitmapSize <= runsSize) {
    out.push_back(kFlipBitmap);
    putVarint(out, firstFlip);
    putVarint(out, bitmapBytes);
    const std::size_t bitmap = out.size();
    out.resize(out.size() + bitmapBytes, 0);
    letter = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (!hasCase(after[i], letters)) continue;
      if (before[i] != after[i]) {
        const std::uint64_t bit = letter - firstFlip;
        out[bitmap + bit / 8] |= Byte(1u << (bit % 8));
      }
      ++letter;
    }
    return true;
  }
  out.push_back(kFlipRuns);
  putVarint(out, runCount);
  letter = 0;
  lastEnd = 0;
  bool inRun = false;
  for (std::size_t i = 0; i <= before.size(); ++i) {
    const bool flip = i < before.size() && before[i] != after[i];
    const bool isLetter = i < before.size() && hasCase(after[i], letters);
    if (flip && !inRun) {
      putVarint(out, letter - lastEnd);
      runStart = letter;
      inRun = true;
    } else if (inRun && (i == before.size() || (isLetter && !flip))) {
      putVarint(out, letter - runStart);
      lastEnd = letter;
      inRun = false;
    }
    if (isLetter) ++letter;
  }
  return true;
}

std::size_t flipsLength(Bytes bytes) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::size_t length = 0;
  return flipRanges(bytes, ranges, length) ? length : 0;
}

bool applyFlips(Bytes flips, Letters letters, Byte* record, std::size_t size, std::size_t from, std::size_t to,
                std::size_t allowedFrom, std::size_t allowedTo) {
  thread_local std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::size_t length = 0;
  if (!flipRanges(flips, ranges, length)) return false;
  std::size_t range = 0;
  std::uint64_t letter = 0;
  for (std::size_t i = 0; i < size && range < ranges.size(); ++i) {
    if (!hasCase(record[i], letters)) continue;
    if (letter >= ranges[range].first) {
      if (i < allowedFrom || i >= allowedTo) return false;
      if (i >= from && i < to) record[i] = flipped(record[i], letters);
      if (letter + 1 == ranges[range].second) ++range;
    }
    ++letter;
  }
  return range == ranges.size();
}
