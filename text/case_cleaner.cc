#include "text/case_cleaner.h"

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

}  // namespace

bool isSeparator(Byte c) { return kSeparator[c]; }

void CaseCleaner::clean(Byte* text, std::size_t size, bool firstUpper) {
  if (size == 0) return;  // an empty text leaves the flag as it was
  bool upper = firstUpper || wordStart_;
  for (std::size_t i = 0; i < size; ++i) {
    Byte c = text[i];
    text[i] = upper ? toAsciiUpper(c) : toAsciiLower(c);
    upper = kSeparator[c];
  }
  wordStart_ = upper;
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
