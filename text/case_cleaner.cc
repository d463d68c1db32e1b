/*
 * Turns every cleaning request, one text or many, into a TextRun for a single byte loop. cleanRun
 * picks the loop by letters_, passes wordStart_ in and stores the flag it returns, so the order of
 * calls affects the result. The methods that return a ByteString clean a copy through their
 * in-place twins.
 */
#include "text/case_cleaner.h"

#include <algorithm>

#include "text/case_rules.h"

using namespace case_rules;

bool isSeparator(Byte c) { return kSeparator[c]; }

namespace case_loops {

namespace {

template <Letters letters>
bool cleanTexts(const TextRun& run, bool wordStart) {
  for (std::size_t i = 0; i < run.count; ++i) {
    Byte* text;
    std::size_t size = textAt(run, i, text);
    bool changed = false;
    // An empty text leaves the flag as it was.
    if (size > 0) {
      // upperCase forces only the first character; the flag returned still comes from this text,
      // so "x." makes a following "yes" become "Yes".
      wordStart = cleanText<letters>(text, size, run.firstCharacter == FirstCharacter::upperCase || wordStart, changed);
    }
    // Written for empty texts too, as 0, so the caller need not clear the array.
    if (run.changed != nullptr) run.changed[i] = changed;
  }
  return wordStart;
}

}  // namespace

bool cleanPortable(const TextRun& run, bool wordStart) { return cleanTexts<Letters::ascii>(run, wordStart); }

bool cleanPortableCp437(const TextRun& run, bool wordStart) { return cleanTexts<Letters::cp437>(run, wordStart); }

}  // namespace case_loops

namespace {

using CleanLoop = bool (*)(const TextRun&, bool);

// Chosen once, during static initialisation, because the AVX2 loops may run only where haveAvx2()
// holds.
const CleanLoop kCleanLoop = case_loops::haveAvx2() ? case_loops::cleanAvx2 : case_loops::cleanPortable;
const CleanLoop kCleanLoopCp437 =
    case_loops::haveAvx2() ? case_loops::cleanAvx2Cp437 : case_loops::cleanPortableCp437;

}  // namespace

void CaseCleaner::cleanRun(const TextRun& run) {
  wordStart_ = (letters_ == Letters::ascii ? kCleanLoop : kCleanLoopCp437)(run, wordStart_);
}

void CaseCleaner::cleanDescriptionInPlace(Byte* text, std::size_t size) {
  // The stride can stay 0, since text 0 begins at first.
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
