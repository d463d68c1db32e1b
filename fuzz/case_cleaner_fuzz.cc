// Fuzzes the case cleaner with any text and either flag. Whatever the bytes:
// the text keeps its length, only ASCII letters change and only in case, a
// letter is upper-cased exactly when it starts a word, cleaning the result
// again with the same flag changes nothing, and the flag left behind says
// whether the last byte was a separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "text/case_cleaner.h"

namespace {

bool isAsciiLetter(Byte c) { return isAsciiUpper(c) || isAsciiLower(c); }

void require(bool condition) {
  if (!condition) std::abort();
}

// Brings a fresh cleaner to `wordStart` through the cleaner's own operations.
CaseCleaner cleanerWithFlag(bool wordStart) {
  CaseCleaner cleaner;
  const Byte separator = ' ';
  if (wordStart) cleaner.cleanDescription(Bytes(&separator, 1));
  require(cleaner.wordStart() == wordStart);
  return cleaner;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool wordStart = (data[0] & 1) != 0;
  const bool description = (data[0] & 2) != 0;
  Bytes text(data + 1, size - 1);

  CaseCleaner cleaner = cleanerWithFlag(wordStart);
  ByteString cleaned = description ? cleaner.cleanDescription(text) : cleaner.cleanExtendedText(text);
  require(cleaned.size() == text.size());
  require(cleaner.wordStart() == (text.empty() ? wordStart : isSeparator(text.back())));

  for (std::size_t i = 0; i < text.size(); ++i) {
    Byte in = text[i];
    Byte out = cleaned[i];
    if (!isAsciiLetter(in)) {
      require(out == in);
      continue;
    }
    bool startsWord = i == 0 ? (description || wordStart) : isSeparator(text[i - 1]);
    require(out == (startsWord ? toAsciiUpper(in) : toAsciiLower(in)));
  }

  // The in-place form that the passes use gives the same bytes and flag.
  CaseCleaner inPlace = cleanerWithFlag(wordStart);
  ByteString bytes(text.begin(), text.end());
  if (description) inPlace.cleanDescriptionInPlace(bytes.data(), bytes.size());
  else inPlace.cleanExtendedTextInPlace(bytes.data(), bytes.size());
  require(bytes == cleaned);
  require(inPlace.wordStart() == cleaner.wordStart());

  CaseCleaner again = cleanerWithFlag(wordStart);
  ByteString twice = description ? again.cleanDescription(cleaned) : again.cleanExtendedText(cleaned);
  require(twice == cleaned);
  require(again.wordStart() == cleaner.wordStart());
  return 0;
}
