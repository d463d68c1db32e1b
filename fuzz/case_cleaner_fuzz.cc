// Fuzzes the case cleaner with any text and either flag. Whatever the bytes:
// the text keeps its length, only ASCII letters change and only in case, a
// letter is upper-cased exactly when it starts a word, cleaning the result
// again with the same flag changes nothing, and the flag left behind says
// whether the last byte was a separator. The same input, read as a block of
// texts at a fixed distance, goes through the block cleaner and each of its
// byte loops, which must clean every text as one call per text would.
#include <algorithm>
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

// The cleaned form of one text by the rule itself: a letter is upper-cased
// when it starts a word, that is after a separator, and for the first letter
// when it is a description's or the flag is set; others are lower-cased.
void cleanByTheRule(Byte* text, std::size_t size, bool description, bool& wordStart) {
  for (std::size_t i = 0; i < size; ++i) {
    bool startsWord = i == 0 ? (description || wordStart) : isSeparator(text[i - 1]);
    text[i] = startsWord ? toAsciiUpper(text[i]) : toAsciiLower(text[i]);
  }
  if (size > 0) wordStart = isSeparator(text[size - 1]);
}

// Input: a byte of switches, the text size, the gap between texts, the block.
void checkBlock(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const bool wordStart = (data[0] & 1) != 0;
  const bool descriptions = (data[0] & 2) != 0;
  const bool lengthPrefixed = (data[0] & 4) != 0;
  const std::size_t textSize = data[1];
  const std::size_t prefix = lengthPrefixed ? 1 : 0;
  const std::size_t stride = prefix + textSize + (data[2] & 15);
  const ByteString block(data + 3, data + size);
  if (stride == 0 || block.size() < prefix + textSize) return;
  const std::size_t count = (block.size() - prefix - textSize) / stride + 1;

  ByteString expected = block;
  bool expectedFlag = wordStart;
  for (std::size_t i = 0; i < count; ++i) {
    Byte* text = expected.data() + i * stride;
    std::size_t length = textSize;
    if (lengthPrefixed) length = std::min<std::size_t>(*text++, textSize);
    cleanByTheRule(text, length, descriptions, expectedFlag);
  }

  auto runOn = [&](ByteString& bytes) {
    return TextRun{.first = bytes.data(),
                   .stride = stride,
                   .count = count,
                   .size = textSize,
                   .length = lengthPrefixed ? TextLength::lengthPrefixed : TextLength::fixed,
                   .firstCharacter = descriptions ? FirstCharacter::upperCase : FirstCharacter::followsFlag};
  };
  ByteString viaCleaner = block;
  CaseCleaner cleaner = cleanerWithFlag(wordStart);
  cleaner.cleanRun(runOn(viaCleaner));
  require(viaCleaner == expected);
  require(cleaner.wordStart() == expectedFlag);

  ByteString portable = block;
  require(case_loops::cleanPortable(runOn(portable), wordStart) == expectedFlag);
  require(portable == expected);
  if (case_loops::haveAvx2()) {
    ByteString wide = block;
    require(case_loops::cleanAvx2(runOn(wide), wordStart) == expectedFlag);
    require(wide == expected);
  }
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

  checkBlock(data, size);
  return 0;
}
