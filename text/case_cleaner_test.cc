#include "text/case_cleaner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Every separator but the control codes, which all separate.
const std::string kSeparators = " !\"#$%&()*+,-./<>@[\\]`{}";

std::string asText(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CaseCleanerTest, Descriptions) {
  struct Case {
    const char* given;
    const char* cleaned;
    bool wordStartAfter;
  };
  const Case cases[] = {
      {"don't copy", "Don't Copy", false},
      {"TEXT/GRAPHICS VIEWER", "Text/Graphics Viewer", false},
      {"x-ray viewer", "X-Ray Viewer", false},
      {"2nd edition, rel 1.5beta", "2nd Edition, Rel 1.5beta", false},
      {"c:\\utils\\bin", "C:\\Utils\\Bin", false},
      {"note:read me", "Note:read Me", false},
      {"rock'n'roll", "Rock'n'roll", false},
      {"(beta) test build", "(Beta) Test Build", false},
      {"r&d tools", "R&D Tools", false},
      {"best [new] file", "Best [New] File", false},
      {"my_tool=fast?yes", "My_tool=fast?yes", false},
      {"'tis", "'tis", false},
      {"great game.", "Great Game.", true},
      {"q", "Q", false},
      {".", ".", true},
      {"a;b=c?d^e_f|g~h\x7fi", "A;b=c?d^e_f|g~h\x7fi", false},
      {"a\tb\x01" "c", "A\tB\x01" "C", false},
      {"4U 2 see", "4u 2 See", false},
  };
  for (bool entry : {false, true}) {
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(row.given) + (entry ? " (flag set)" : " (flag clear)"));
      CaseCleaner cleaner;
      if (entry) cleaner.cleanExtendedText(bytesOf(" "));
      ASSERT_EQ(cleaner.wordStart(), entry);
      EXPECT_EQ(asText(cleaner.cleanDescription(bytesOf(row.given))), row.cleaned);
      EXPECT_EQ(cleaner.wordStart(), row.wordStartAfter);
    }
  }
}

TEST(CaseCleanerTest, FlagCarriedFromTextToText) {
  struct Call {
    bool extended;
    const char* given;
    bool wordStartOnEntry;
    const char* cleaned;
    bool wordStartAfter;
  };
  const Call calls[] = {
      {true, "more info below", false, "more Info Below", false},
      {false, "great game.", false, "Great Game.", true},
      {true, "MORE INFO BELOW", true, "More Info Below", false},
      {true, "see also page 2", false, "see Also Page 2", false},
      {false, "", false, "", false},
      {true, "x.", false, "x.", true},
      {true, "", true, "", true},  // an empty text leaves the flag as it was
      {true, "yes", true, "Yes", false},
  };
  CaseCleaner cleaner;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.given);
    ASSERT_EQ(cleaner.wordStart(), call.wordStartOnEntry);
    ByteString given = bytesOf(call.given);
    ByteString cleaned = call.extended ? cleaner.cleanExtendedText(given) : cleaner.cleanDescription(given);
    EXPECT_EQ(asText(cleaned), call.cleaned);
    EXPECT_EQ(cleaner.wordStart(), call.wordStartAfter);
  }
}

// Every byte value, before every byte value: only ASCII letters change, and
// only their case; the flag afterwards says whether the last byte separates.
TEST(CaseCleanerTest, EveryBytePairKeepsNonLettersAndTheFlagFollowsTheLastByte) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      CaseCleaner cleaner;
      Byte pair[2] = {Byte(first), Byte(second)};
      ByteString cleaned = cleaner.cleanExtendedText(Bytes(pair, 2));
      bool firstSeparates = first < 32 || kSeparators.find(char(first)) != std::string::npos;
      bool secondSeparates = second < 32 || kSeparators.find(char(second)) != std::string::npos;
      ASSERT_EQ(isSeparator(Byte(first)), firstSeparates) << first;
      ASSERT_EQ(cleaner.wordStart(), secondSeparates) << first << " " << second;
      ASSERT_EQ(cleaned[0], toAsciiLower(Byte(first)));
      Byte expected = firstSeparates ? toAsciiUpper(Byte(second)) : toAsciiLower(Byte(second));
      ASSERT_EQ(cleaned[1], expected) << first << " " << second;
    }
  }
}

TEST(CaseCleanerTest, CleaningACleanTextAgainChangesNothing) {
  ByteString text;
  for (int i = 0; i < 4096; ++i) text.push_back(Byte((i * 7919 + i / 3) % 256));
  for (bool entry : {false, true}) {
    CaseCleaner first;
    CaseCleaner second;
    if (entry) {
      first.cleanExtendedText(bytesOf("-"));
      second.cleanExtendedText(bytesOf("-"));
    }
    ByteString once = first.cleanExtendedText(text);
    ByteString twice = second.cleanExtendedText(once);
    EXPECT_EQ(once, twice);
    EXPECT_EQ(first.wordStart(), second.wordStart());
    ByteString described = first.cleanDescription(text);
    EXPECT_EQ(second.cleanDescription(described), described);
  }
}

// The plain rule, one character at a time, with the separators spelt out: the
// fast loops must give its bytes and its flag for every length and either
// flag, on text that mixes letters, separators and arbitrary bytes.
bool cleanByTheRule(ByteString& text, bool upperFirst) {
  bool upper = upperFirst;
  for (Byte& c : text) {
    Byte original = c;
    c = upper ? toAsciiUpper(c) : toAsciiLower(c);
    upper = original < 32 || kSeparators.find(char(original)) != std::string::npos;
  }
  return upper;
}

struct Loop {
  const char* name;
  bool (*clean)(const TextRun&, bool);
};

// The loops this processor can run.
std::vector<Loop> availableLoops() {
  std::vector<Loop> loops = {{"portable", case_loops::cleanPortable}};
  if (case_loops::haveAvx2()) loops.push_back({"avx2", case_loops::cleanAvx2});
  return loops;
}

ByteString randomText(std::mt19937_64& random, std::size_t length) {
  const std::string mixed = "aZ .'-x9{}[]@`<>/\\\x7f\xff";
  ByteString text(length);
  for (Byte& b : text) b = random() % 4 == 0 ? Byte(random()) : Byte(mixed[random() % mixed.size()]);
  return text;
}

// Says so in the test report when the vector loop could not be checked: the
// loop tests below then cover the portable loop alone.
TEST(CaseCleanerTest, VectorLoopIsTestedOnThisProcessor) {
  if (!case_loops::haveAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the portable loop was tested";
  EXPECT_EQ(availableLoops().size(), 2u);
}

TEST(CaseCleanerTest, FastLoopsMatchTheRuleOnRandomTexts) {
  std::mt19937_64 random(1995);
  for (const Loop& loop : availableLoops()) {
    SCOPED_TRACE(loop.name);
    for (std::size_t length = 0; length <= 300; ++length) {
      for (int round = 0; round < 4; ++round) {
        ByteString text = randomText(random, length);
        for (bool upperFirst : {false, true}) {
          SCOPED_TRACE(testing::Message() << "length " << length << " round " << round << " flag " << upperFirst);
          // Cleaned inside a larger buffer, so a write outside the text shows,
          // and at a start that moves against 32-byte boundaries from text to
          // text, since the fast loop's steps depend on where those lie.
          std::size_t start = 32 + (length * 5 + std::size_t(round) * 11) % 32;
          ByteString framed(length + 96, Byte(0xA5));
          std::copy(text.begin(), text.end(), framed.begin() + std::ptrdiff_t(start));
          ByteString expected = text;
          bool expectedFlag = cleanByTheRule(expected, upperFirst);
          TextRun run{.first = framed.data() + start, .count = 1, .size = length};
          bool flag = loop.clean(run, upperFirst);
          ASSERT_EQ(ByteString(framed.begin() + std::ptrdiff_t(start), framed.begin() + std::ptrdiff_t(start + length)),
                    expected);
          ASSERT_EQ(flag, expectedFlag);
          for (std::size_t i = 0; i < framed.size(); ++i) {
            if (i < start || i >= start + length) {
              ASSERT_EQ(framed[i], 0xA5) << "at " << i;
            }
          }
        }
      }
    }
  }
}

// A byte's result depends only on it and the byte before it: one long text
// holding every byte after every byte checks each loop on all of them.
TEST(CaseCleanerTest, FastLoopsMatchTheRuleOnEveryBytePair) {
  ByteString text;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      text.push_back(Byte(first));
      text.push_back(Byte(second));
    }
  }
  for (const Loop& loop : availableLoops()) {
    SCOPED_TRACE(loop.name);
    ByteString expected = text;
    bool expectedFlag = cleanByTheRule(expected, true);
    ByteString cleaned = text;
    EXPECT_EQ(loop.clean(TextRun{.first = cleaned.data(), .count = 1, .size = cleaned.size()}, true), expectedFlag);
    ASSERT_EQ(cleaned, expected);
  }
}

// Texts that fill their room but whose letters end early, as extended
// descriptions padded after their words do: the fast loop cleans such a text
// only up to where its letters end, so the bytes after them, letters' close
// neighbours among them, must come back as they were, and a letter at the
// very end of the part cleaned, or one byte past it, must still be cased.
TEST(CaseCleanerTest, FastLoopsMatchTheRuleOnTextsWhoseLettersEndEarly) {
  const std::string notLetters = std::string("\0 .,-'9@[`{\x7f\x80\xc1\xe1\xff", 16) + "_^~?";
  std::mt19937_64 random(1993);
  for (const Loop& loop : availableLoops()) {
    for (std::size_t size : {33u, 64u, 65u, 96u, 97u, 131u, 243u}) {
      for (int round = 0; round < 200; ++round) {
        // Letters may reach any offset, most often one near a step's edge.
        std::size_t lettersEnd = round % 2 == 0 ? std::size_t(random() % (size + 1))
                                                : std::min(size, std::size_t(28 + random() % 40));
        SCOPED_TRACE(testing::Message() << loop.name << " size " << size << " letters up to " << lettersEnd);
        const std::size_t stride = size + 14;
        const std::size_t count = 1 + random() % 12;
        ByteString block(count * stride + 32, Byte(0xA5));
        for (std::size_t i = 0; i < count; ++i) {
          ByteString text = randomText(random, lettersEnd);
          for (std::size_t at = lettersEnd; at < size; ++at) text.push_back(Byte(notLetters[random() % notLetters.size()]));
          std::copy(text.begin(), text.end(), block.begin() + std::ptrdiff_t(i * stride));
        }
        bool flag = random() % 2 == 0;
        ByteString expected = block;
        bool expectedFlag = flag;
        ByteString expectedChanged(count, 0);
        for (std::size_t i = 0; i < count; ++i) {
          auto at = expected.begin() + std::ptrdiff_t(i * stride);
          ByteString text(at, at + std::ptrdiff_t(size));
          ByteString original = text;
          expectedFlag = cleanByTheRule(text, expectedFlag);
          expectedChanged[i] = text != original;
          std::copy(text.begin(), text.end(), at);
        }
        ByteString changed(count, 7);
        TextRun run{.first = block.data(), .stride = stride, .count = count, .size = size, .changed = changed.data()};
        EXPECT_EQ(loop.clean(run, flag), expectedFlag);
        ASSERT_EQ(block, expected);
        EXPECT_EQ(changed, expectedChanged);
      }
    }
  }
}

// Blocks of records as the passes hand them over: length-prefixed
// descriptions with any length byte, and texts filling the rest of a record.
// Each loop gives the bytes and flag of cleaning text by text with the rule,
// and leaves every byte outside the texts as it was.
TEST(CaseCleanerTest, RunsOfTextsMatchTextByTextCleaning) {
  struct Shape {
    const char* name;
    std::size_t stride;
    std::size_t size;
    bool lengthPrefixed;
  };
  const Shape shapes[] = {{"descriptions", 145, 131, true}, {"extended texts", 257, 243, false},
                          {"short texts", 20, 6, false},     {"short descriptions", 20, 6, true}};
  std::mt19937_64 random(2026);
  for (const Loop& loop : availableLoops()) {
    for (const Shape& shape : shapes) {
      for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(testing::Message() << loop.name << " " << shape.name << " round " << round);
        std::size_t count = std::size_t(random() % 40);
        ByteString block = randomText(random, count * shape.stride + shape.size + 1);
        bool flag = random() % 2 == 0;
        ByteString expected = block;
        bool expectedFlag = flag;
        ByteString expectedChanged(count, 0);
        for (std::size_t i = 0; i < count; ++i) {
          std::size_t at = i * shape.stride;
          std::size_t size = shape.size;
          if (shape.lengthPrefixed) {
            if (random() % 3 == 0) block[at] = expected[at] = Byte(random() % (shape.size + 1));
            size = std::min<std::size_t>(block[at], shape.size);
            ++at;
          }
          // Some texts already clean, so that both answers of `changed` occur.
          if (random() % 4 == 0) {
            ByteString clean(block.begin() + std::ptrdiff_t(at), block.begin() + std::ptrdiff_t(at + size));
            cleanByTheRule(clean, !shape.lengthPrefixed ? expectedFlag : true);
            std::copy(clean.begin(), clean.end(), block.begin() + std::ptrdiff_t(at));
            std::copy(clean.begin(), clean.end(), expected.begin() + std::ptrdiff_t(at));
          }
          ByteString text(expected.begin() + std::ptrdiff_t(at), expected.begin() + std::ptrdiff_t(at + size));
          ByteString original = text;
          if (size > 0) expectedFlag = cleanByTheRule(text, !shape.lengthPrefixed ? expectedFlag : true);
          expectedChanged[i] = text != original;
          std::copy(text.begin(), text.end(), expected.begin() + std::ptrdiff_t(at));
        }
        TextRun run{.first = block.data(),
                    .stride = shape.stride,
                    .count = count,
                    .size = shape.size,
                    .length = shape.lengthPrefixed ? TextLength::lengthPrefixed : TextLength::fixed,
                    .firstCharacter = shape.lengthPrefixed ? FirstCharacter::upperCase : FirstCharacter::followsFlag};
        ByteString changed(count, 7);
        run.changed = changed.data();
        EXPECT_EQ(loop.clean(run, flag), expectedFlag);
        ASSERT_EQ(block, expected);
        EXPECT_EQ(changed, expectedChanged);
      }
    }
  }
}

}  // namespace
