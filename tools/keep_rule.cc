/*
 * Scans the text from left to right and overwrites it in place with the longest matching entry at
 * each word start, comparing through lowerOf so that case does not count.
 */
#include "tools/keep_rule.h"

#include <algorithm>

namespace builder {

namespace {

bool isLetterOrDigit(Byte c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// CP437's case pairs, upper case first: Ç ç, Ü ü, É é, Ä ä, Å å, Æ æ, Ö ö, Ñ ñ.
constexpr Byte kPairs[8][2] = {{0x80, 0x87}, {0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84},
                               {0x8F, 0x86}, {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}};

Byte lowerOf(Byte c, Letters letters) {
  if (letters == Letters::cp437) {
    for (const Byte* pair : kPairs) {
      if (c == pair[0]) return pair[1];
    }
  }
  return c >= 'A' && c <= 'Z' ? Byte(c + 32) : c;
}

}  // namespace

void keepByTheRule(Byte* text, std::size_t size, const std::vector<ByteString>& entries, Letters letters) {
  auto sameButForCase = [letters](Byte a, Byte b) { return lowerOf(a, letters) == lowerOf(b, letters); };
  std::size_t at = 0;
  while (at < size) {
    const ByteString* best = nullptr;
    // Only ASCII letters and digits join words, even with Letters::cp437, so a match may start
    // right after an accented letter.
    if (at == 0 || !isLetterOrDigit(text[at - 1])) {
      for (const ByteString& entry : entries) {
        std::size_t n = entry.size();
        // Only a longer entry replaces the best one, so among equals the first wins. For
        // "ega/vga", the entry "EGA/VGA" beats "EGA" in either order.
        if (n > size - at || (best != nullptr && n <= best->size())) continue;
        if (at + n < size && isLetterOrDigit(text[at + n])) continue;
        if (std::equal(entry.begin(), entry.end(), text + at, sameButForCase)) best = &entry;
      }
    }
    if (best == nullptr) {
      ++at;
      continue;
    }
    std::copy(best->begin(), best->end(), text + at);
    // Entries must not be empty, since the scan moves on by the entry's length.
    at += best->size();
  }
}

}  // namespace builder
