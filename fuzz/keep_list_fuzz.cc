// Fuzzes the keep list. The input is split into the bytes of a keep-list file
// and a block of texts at a fixed distance, as the passes hand them over:
//
//   byte 0     switches: bit 0 the cleaner's flag on entry, bit 1 descriptions
//              (first character upper case), bit 2 length-prefixed texts,
//              bit 3 CP437's pairs as letters (cleaner and list)
//   byte 1     the run's text size
//   byte 2     the bytes between texts, beyond the text and its length byte
//   bytes 3-4  the size of the file, little-endian (cut to what is left)
//   then       the file, then the block
//
// The file must be read as a plain line-by-line reading reads it: the same
// refusal at the same line, or the same entries. The block is cleaned, then
// the list applied by the run loop, the portable loop and the AVX2 loop, and
// the first text also through the one-text form; each must give what a plain
// reference gives, which tries every entry at every place. Whatever the
// bytes: every byte outside the texts stays as it was, every byte in them as
// the cleaner left it but for the case of letters, and so every
// separator; and cleaning the result again and applying the list again gives
// the same bytes. The texts as read, counted for a suggested list, give one
// that reads back, the same from tallies merged, and one that a second
// suggestion with it in use repeats nothing of.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "text/case_cleaner.h"
#include "text/keep_list.h"
#include "text/keep_suggestion.h"
#include "tools/keep_rule.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool sameButForCase(Byte a, Byte b, Letters letters) { return toLowerCase(a, letters) == toLowerCase(b, letters); }

bool sameButForCase(const ByteString& a, const ByteString& b, Letters letters) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [letters](Byte x, Byte y) {
           return sameButForCase(x, y, letters);
         });
}

// The file read line by line, written out plainly.
struct Reading {
  bool refused = false;
  std::size_t line = 0;
  std::string reason;
  std::vector<ByteString> entries;  // every entry line, repeats included
};

Reading readPlainly(const ByteString& file) {
  Reading reading;
  std::vector<ByteString> lines(1);
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' || file[i] == '\n') {
      if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ++i;
      if (i + 1 < file.size()) lines.emplace_back();
      continue;
    }
    lines.back().push_back(file[i]);
  }
  if (file.empty()) lines.clear();
  for (std::size_t n = 0; n < lines.size(); ++n) {
    ByteString line = lines[n];
    auto refuse = [&](const char* reason) {
      reading.refused = true;
      reading.line = n + 1;
      reading.reason = reason;
    };
    if (std::find(line.begin(), line.end(), Byte(0)) != line.end()) {
      refuse("NUL byte");
      return reading;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(line.begin());
    if (line.empty() || line.front() == ';') continue;
    if (line.size() > 243) {
      refuse("entry longer than 243 bytes");
      return reading;
    }
    if (reading.entries.size() == 10000) {
      refuse("more than 10,000 entries");
      return reading;
    }
    reading.entries.push_back(line);
  }
  return reading;
}


CaseCleaner cleanerWithFlag(bool wordStart, Letters letters) {
  CaseCleaner cleaner(letters);
  const Byte separator = ' ';
  if (wordStart) cleaner.cleanDescription(Bytes(&separator, 1));
  return cleaner;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool wordStart = (data[0] & 1) != 0;
  const FirstCharacter firstCharacter = (data[0] & 2) != 0 ? FirstCharacter::upperCase : FirstCharacter::followsFlag;
  const TextLength length = (data[0] & 4) != 0 ? TextLength::lengthPrefixed : TextLength::fixed;
  const Letters letters = (data[0] & 8) != 0 ? Letters::cp437 : Letters::ascii;
  const std::size_t textSize = data[1];
  const std::size_t prefix = length == TextLength::lengthPrefixed ? 1 : 0;
  const std::size_t stride = prefix + textSize + (data[2] & 15);
  const std::size_t fileSize = std::min<std::size_t>(data[3] | std::size_t(data[4]) << 8, size - 5);
  const ByteString file(data + 5, data + 5 + fileSize);
  const ByteString block(data + 5 + fileSize, data + size);

  std::variant<KeepList, KeepListProblem> parsed = KeepList::parse(file, letters);
  const Reading reading = readPlainly(file);
  if (const KeepListProblem* problem = std::get_if<KeepListProblem>(&parsed)) {
    require(reading.refused && problem->line == reading.line && problem->reason == reading.reason);
    return 0;
  }
  require(!reading.refused);
  const KeepList& list = std::get<KeepList>(parsed);
  std::vector<ByteString> distinct;
  for (const ByteString& entry : reading.entries) {
    bool repeats = std::any_of(distinct.begin(), distinct.end(), [&](const ByteString& d) {
      return sameButForCase(d, entry, letters);
    });
    if (!repeats) distinct.push_back(entry);
  }
  require(list.size() == distinct.size() && list.empty() == distinct.empty());
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    require(ByteString(list.entry(i).begin(), list.entry(i).end()) == distinct[i]);
  }

  if (stride == 0 || block.size() < prefix + textSize) return 0;
  const std::size_t count = (block.size() - prefix - textSize) / stride + 1;
  auto runOn = [&](ByteString& bytes) {
    return TextRun{.first = bytes.data(),
                   .stride = stride,
                   .count = count,
                   .size = textSize,
                   .length = length,
                   .firstCharacter = firstCharacter};
  };
  auto textOf = [&](const ByteString& bytes, std::size_t i, std::size_t& textLength) {
    std::size_t at = i * stride;
    textLength = textSize;
    if (prefix == 1) textLength = std::min<std::size_t>(bytes[at++], textSize);
    return at;
  };

  ByteString cleaned = block;
  CaseCleaner cleaner = cleanerWithFlag(wordStart, letters);
  cleaner.cleanRun(runOn(cleaned));

  ByteString expected = cleaned;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t textLength;
    std::size_t at = textOf(expected, i, textLength);
    builder::keepByTheRule(expected.data() + at, textLength, reading.entries, letters);
  }

  ByteString kept = cleaned;
  list.apply(runOn(kept));
  require(kept == expected);
  ByteString portable = cleaned;
  keep_loops::applyPortable(list, runOn(portable));
  require(portable == expected);
  if (keep_loops::haveAvx2()) {
    ByteString wide = cleaned;
    keep_loops::applyAvx2(list, runOn(wide));
    require(wide == expected);
  }
  {
    ByteString one = cleaned;
    std::size_t textLength;
    std::size_t at = textOf(one, 0, textLength);
    list.apply(one.data() + at, textLength);
    require(std::equal(one.begin() + std::ptrdiff_t(at), one.begin() + std::ptrdiff_t(at + textLength),
                       expected.begin() + std::ptrdiff_t(at)));
  }

  // Outside the texts nothing changes; inside, only the case of letters.
  std::vector<bool> inText(block.size(), false);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t textLength;
    std::size_t at = textOf(block, i, textLength);
    std::fill(inText.begin() + std::ptrdiff_t(at), inText.begin() + std::ptrdiff_t(at + textLength), true);
  }
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (!inText[i]) {
      require(kept[i] == block[i]);
      continue;
    }
    require(sameButForCase(kept[i], cleaned[i], letters));
    require(kept[i] == cleaned[i] || toUpperCase(kept[i], letters) != toLowerCase(kept[i], letters));
    require(isSeparator(kept[i]) == isSeparator(block[i]));
  }

  // A second run over the result: cleaning gives back what the cleaner gave
  // the first time, and the list then the same bytes again.
  ByteString again = kept;
  CaseCleaner second = cleanerWithFlag(wordStart, letters);
  second.cleanRun(runOn(again));
  require(again == cleaned);
  list.apply(runOn(again));
  require(again == kept);

  // The block's texts as read, counted for --suggest-keep against the list:
  // the suggested list reads back as a keep list, a tally of them in two
  // parts merged suggests the same, and with the suggested list in use
  // nothing it holds is suggested again.
  WordTally whole(letters);
  WordTally firstPart(letters);
  WordTally secondPart(letters);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t textLength;
    std::size_t at = textOf(block, i, textLength);
    const Bytes text(block.data() + at, textLength);
    whole.addText(text, i + 1);
    (i < count / 2 ? firstPart : secondPart).addText(text, i + 1);
  }
  secondPart.merge(firstPart);
  const ByteString suggested = suggestedKeepList(whole, list);
  require(suggestedKeepList(secondPart, list) == suggested);
  std::variant<KeepList, KeepListProblem> reread = KeepList::parse(suggested, letters);
  require(std::holds_alternative<KeepList>(reread));
  const KeepList& suggestedList = std::get<KeepList>(reread);
  std::variant<KeepList, KeepListProblem> secondReading =
      KeepList::parse(suggestedKeepList(whole, suggestedList), letters);
  require(std::holds_alternative<KeepList>(secondReading));
  const KeepList& secondList = std::get<KeepList>(secondReading);
  for (std::size_t i = 0; i < secondList.size(); ++i) {
    for (std::size_t j = 0; j < suggestedList.size(); ++j) {
      require(!std::equal(secondList.entry(i).begin(), secondList.entry(i).end(), suggestedList.entry(j).begin(),
                          suggestedList.entry(j).end()));
    }
  }
  return 0;
}
