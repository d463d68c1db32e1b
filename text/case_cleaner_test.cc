#include "text/case_cleaner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/cp437.h"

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

// CP437 text written as characters.
ByteString cp437(std::u16string_view text) {
  std::optional<ByteString> bytes = cp437BytesOf(text);
  if (!bytes) ADD_FAILURE() << "not CP437";
  return bytes.value_or(ByteString());
}

// The same texts cased with either letters: with ascii every byte from 128
// stays, with cp437 the eight pairs follow the rule of the ASCII letters, and
// CP437's letters without a capital stay in both.
TEST(CaseCleanerTest, Cp437PairsAreLettersOnlyWithCp437) {
  struct Case {
    std::u16string_view given;
    std::u16string_view ascii;
    std::u16string_view cp437;
  };
  const Case cases[] = {
      {u"ÜBERSETZUNG FÜR DOS", u"Übersetzung FÜr Dos", u"Übersetzung Für Dos"},
      {u"MÖBEL-KATALOG", u"MÖbel-Katalog", u"Möbel-Katalog"},
      {u"CAFÉ GRAFIK", u"CafÉ Grafik", u"Café Grafik"},
      {u"ÉCOLE ÉLÉMENTAIRE", u"École ÉlÉmentaire", u"École Élémentaire"},
      // Each pair at a word's start, in either case, and inside a word.
      {u"ç ü é ä å æ ö ñ", u"ç ü é ä å æ ö ñ", u"Ç Ü É Ä Å Æ Ö Ñ"},
      {u"Ç Ü É Ä Å Æ Ö Ñ", u"Ç Ü É Ä Å Æ Ö Ñ", u"Ç Ü É Ä Å Æ Ö Ñ"},
      {u"xÇÜÉÄÅÆÖÑ", u"XÇÜÉÄÅÆÖÑ", u"Xçüéäåæöñ"},
      {u"xçüéäåæöñ", u"Xçüéäåæöñ", u"Xçüéäåæöñ"},
      // After a digit, an apostrophe and a letter without a capital: inside a
      // word; after a separator, and before one: a word's start and end.
      {u"2Ö 3ñ L'Ñ Y'É âÄ", u"2Ö 3ñ L'Ñ Y'É âÄ", u"2ö 3ñ L'ñ Y'é âä"},
      {u"(é) [ö]/ü-ñ.ç,æ", u"(é) [ö]/ü-ñ.ç,æ", u"(É) [Ö]/Ü-Ñ.Ç,Æ"},
      {u"århus,ålborg", u"århus,ålborg", u"Århus,Ålborg"},
      // No capital in CP437: kept, also where a word starts; nor does a byte
      // from 128 separate, so the letter after it stays lower case.
      {u"â à ê ë è ï î ì ô ò û ù ÿ á í ó ú ß", u"â à ê ë è ï î ì ô ò û ù ÿ á í ó ú ß",
       u"â à ê ë è ï î ì ô ò û ù ÿ á í ó ú ß"},
      {u"àLA ßTRASSE ÿES", u"àla ßtrasse ÿes", u"àla ßtrasse ÿes"},
      {u"£A ▒B ¢É", u"£a ▒b ¢É", u"£a ▒b ¢é"},
  };
  for (Letters letters : {Letters::ascii, Letters::cp437}) {
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(letters == Letters::ascii ? "ascii " : "cp437 ") + asText(cp437(row.given)));
      CaseCleaner cleaner(letters);
      ByteString expected = cp437(letters == Letters::ascii ? row.ascii : row.cp437);
      EXPECT_EQ(cleaner.cleanDescription(cp437(row.given)), expected);
      // Not a word's start on entry, as an extended text after a letter.
      CaseCleaner extended = cleaner.withWordStart(false);
      ByteString inside = extended.cleanExtendedText(cp437(row.given));
      ASSERT_FALSE(inside.empty());
      EXPECT_EQ(inside[0], toLowerCase(expected[0], letters));
      EXPECT_EQ(ByteString(inside.begin() + 1, inside.end()), ByteString(expected.begin() + 1, expected.end()));
      EXPECT_EQ(extended.letters(), letters);
    }
  }
}

// The flag runs on from text to text with cp437 as with ascii: a text that
// ends in a separator makes the next one's pair upper case, and a pair never
// sets it.
TEST(CaseCleanerTest, Cp437FlagCarriedFromTextToText) {
  struct Call {
    std::u16string_view given;
    std::u16string_view cleaned;
    bool wordStartAfter;
  };
  const Call calls[] = {
      {u"GRÖSSE:", u"grösse:", false}, {u"ÜBER", u"über", false}, {u"ENDE -", u"ende -", true},
      {u"ÄRGER", u"Ärger", false},     {u"é", u"é", false},       {u"", u"", false},
      {u"ñ ", u"ñ ", true},            {u"ÆÉ", u"Æé", false},
  };
  CaseCleaner cleaner(Letters::cp437);
  for (const Call& call : calls) {
    EXPECT_EQ(cleaner.cleanExtendedText(cp437(call.given)), cp437(call.cleaned)) << asText(cp437(call.given));
    EXPECT_EQ(cleaner.wordStart(), call.wordStartAfter) << asText(cp437(call.given));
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

// CP437's case pairs, lower case first.
const Byte kPairs[8][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
                           {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};

Byte casedByTheRule(Byte c, bool upper, Letters letters) {
  if (letters == Letters::cp437) {
    for (const Byte* pair : kPairs) {
      if (c == pair[0] || c == pair[1]) return pair[upper ? 1 : 0];
    }
  }
  return upper ? toAsciiUpper(c) : toAsciiLower(c);
}

// The plain rule, one character at a time, with the separators spelt out: the
// fast loops must give its bytes and its flag for every length and either
// flag, on text that mixes letters, separators and arbitrary bytes.
bool cleanByTheRule(ByteString& text, bool upperFirst, Letters letters) {
  bool upper = upperFirst;
  for (Byte& c : text) {
    Byte original = c;
    c = casedByTheRule(c, upper, letters);
    upper = original < 32 || kSeparators.find(char(original)) != std::string::npos;
  }
  return upper;
}

struct Loop {
  const char* name;
  bool (*clean)(const TextRun&, bool);
  Letters letters;
};

// The loops this processor can run, with either letters.
std::vector<Loop> availableLoops() {
  std::vector<Loop> loops = {{"portable", case_loops::cleanPortable, Letters::ascii},
                             {"portable cp437", case_loops::cleanPortableCp437, Letters::cp437}};
  if (case_loops::haveAvx2()) {
    loops.push_back({"avx2", case_loops::cleanAvx2, Letters::ascii});
    loops.push_back({"avx2 cp437", case_loops::cleanAvx2Cp437, Letters::cp437});
  }
  return loops;
}

// Mostly letters and separators, with CP437's pairs among them and one byte
// in four of any value.
ByteString randomText(std::mt19937_64& random, std::size_t length) {
  const std::string mixed = "aZ .'-x9{}[]@`<>/\\\x7f\xff\x80\x87\x9a\x81\x94\xa4\xa5\x91\xe1";
  ByteString text(length);
  for (Byte& b : text) b = random() % 4 == 0 ? Byte(random()) : Byte(mixed[random() % mixed.size()]);
  return text;
}

// Says so in the test report when the vector loop could not be checked: the
// loop tests below then cover the portable loop alone.
TEST(CaseCleanerTest, VectorLoopIsTestedOnThisProcessor) {
  if (!case_loops::haveAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the portable loop was tested";
  EXPECT_EQ(availableLoops().size(), 4u);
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
          bool expectedFlag = cleanByTheRule(expected, upperFirst, loop.letters);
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
    bool expectedFlag = cleanByTheRule(expected, true, loop.letters);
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
// With cp437, a pair byte now and then after the ASCII letters must be cased
// as well.
TEST(CaseCleanerTest, FastLoopsMatchTheRuleOnTextsWhoseLettersEndEarly) {
  const std::string notLetters = std::string("\0 .,-'9@[`{\x7f\x83\xc1\xe1\xff", 16) + "_^~?";
  std::mt19937_64 random(1993);
  for (const Loop& loop : availableLoops()) {
    for (std::size_t size : {33u, 64u, 65u, 96u, 97u, 131u, 243u}) {
      for (int round = 0; round < 200; ++round) {
        const bool latePair = round % 5 == 4;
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
          if (latePair && lettersEnd < size) text[lettersEnd + random() % (size - lettersEnd)] = 0x9A;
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
          expectedFlag = cleanByTheRule(text, expectedFlag, loop.letters);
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
            cleanByTheRule(clean, !shape.lengthPrefixed ? expectedFlag : true, loop.letters);
            std::copy(clean.begin(), clean.end(), block.begin() + std::ptrdiff_t(at));
            std::copy(clean.begin(), clean.end(), expected.begin() + std::ptrdiff_t(at));
          }
          ByteString text(expected.begin() + std::ptrdiff_t(at), expected.begin() + std::ptrdiff_t(at + size));
          ByteString original = text;
          if (size > 0) expectedFlag = cleanByTheRule(text, !shape.lengthPrefixed ? expectedFlag : true, loop.letters);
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
