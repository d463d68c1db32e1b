#include "text/keep_suggestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace std::string_view_literals;

std::string suggestionsFor(const std::vector<std::string_view>& texts, Letters letters = Letters::ascii,
                           std::string_view keepList = {}) {
  WordTally tally(letters);
  for (std::string_view text : texts) tally.addText(bytesOf(text));
  // A list that the reader refuses throws here.
  return std::string(charsOf(suggestedKeepList(tally, std::get<KeepList>(KeepList::parse(bytesOf(keepList))))));
}

struct Case {
  const char* name;
  std::vector<std::string_view> texts;
  std::string_view expected;
  std::string_view keepList = {};
};

void check(const Case& row, Letters letters) {
  SCOPED_TRACE(row.name);
  EXPECT_EQ(suggestionsFor(row.texts, letters, row.keepList), row.expected);
}

TEST(KeepSuggestionTest, RulesOnTablesOfTexts) {
  const Case cases[] = {
      {"words joined by . - ' and &",
       {"Replace COMMAND.COM on MS-DOS at AT&T, DON'T wait", "a better COMMAND.COM for MS-DOS by AT&T: DON'T miss"},
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. Replace COMMAND.COM on MS-DOS at AT&T, DON'T wait\nAT&T\n"
       "; 2 of 2 texts, e.g. Replace COMMAND.COM on MS-DOS at AT&T, DON'T wait\nCOMMAND.COM\n"
       "; 2 of 2 texts, e.g. Replace COMMAND.COM on MS-DOS at AT&T, DON'T wait\nDON'T\n"
       "; 2 of 2 texts, e.g. Replace COMMAND.COM on MS-DOS at AT&T, DON'T wait\nMS-DOS\n"},
      {"EGA/VGA is two words; a digit joins, a doubled or trailing joiner does not",
       {"cards: EGA/VGA for 386SX v9.0 QEMM..DOS", "EGA/VGA on a 386SX, v9.0. -QEMM- and 'DOS'"},
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. cards: EGA/VGA for 386SX v9.0 QEMM..DOS\n386SX\n"
       "; 2 of 2 texts, e.g. cards: EGA/VGA for 386SX v9.0 QEMM..DOS\nDOS\n"
       "; 2 of 2 texts, e.g. cards: EGA/VGA for 386SX v9.0 QEMM..DOS\nEGA\n"
       "; 2 of 2 texts, e.g. cards: EGA/VGA for 386SX v9.0 QEMM..DOS\nQEMM\n"
       "; 2 of 2 texts, e.g. cards: EGA/VGA for 386SX v9.0 QEMM..DOS\nVGA\n"},
      {"texts all in capitals or all in lower case say nothing",
       {"BBS DOOR KIT", "bbs door kit", "1994 2.0", "Our BBS", "BBS door", "DOOR DOOR DOOR"},
       "; QUORL.KEP suggested from 2 informative texts of 6\n"
       "; 2 of 2 texts, e.g. Our BBS\nBBS\n"},
      {"a form counts once per text; a tie goes to more capitals, then to byte order",
       {"SysOp or SYSOP, SysOp; MHz and MhZ", "SysOp or SYSOP; MhZ or MHz"},
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. SysOp or SYSOP, SysOp; MHz and MhZ\nMHz\n"
       "; 2 of 2 texts, e.g. SysOp or SYSOP, SysOp; MHz and MhZ\nSYSOP\n"},
      {"a form in one text only, in exactly half, and in more than half of its key's texts",
       {"Only QEMM here", "DOS and DESQview", "DOS or DESQview", "dos and desqview, Ok", "dos nor Ok"},
       "; QUORL.KEP suggested from 5 informative texts of 5\n"
       "; 2 of 3 texts, e.g. DOS and DESQview\nDESQview\n"},
      {"a word the rule already writes, and one without a letter",
       {"Zip it up, A 386 board", "Zip it or A 386 chip", "ZIP it"},
       "; QUORL.KEP suggested from 3 informative texts of 3\n"},
      {"a word that the keep list in use keeps, and one it would write otherwise",
       {"BBS and ANSI", "the BBS, ANSI art"},
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. BBS and ANSI\nANSI\n",
       "BBS\nansi\n"},
      {"most texts first; the example is the first text holding the form, as shown",
       {"new ANSI art\x01\xB0  \0\0\0"sv, "more ANSI and VGA", "VGA ANSI pics", "ansi VGA"},
       "; QUORL.KEP suggested from 4 informative texts of 4\n"
       "; 3 of 4 texts, e.g. new ANSI art??\nANSI\n"
       "; 3 of 3 texts, e.g. more ANSI and VGA\nVGA\n"},
      {"no informative text gives the first line alone", {"ALL CAPS", "all lower", ""},
       "; QUORL.KEP suggested from 0 informative texts of 3\n"},
  };
  for (const Case& row : cases) check(row, Letters::ascii);
}

// A text says something when it holds both an upper-case and a lower-case
// letter, wherever they stand; the bytes next to the letters, and the bytes
// from 128 whose low seven bits are letters, are neither.
TEST(KeepSuggestionTest, InformativeTexts) {
  struct InformativeCase {
    std::string_view text;
    bool ascii;
    bool cp437;
  };
  const InformativeCase cases[] = {
      {"Ab", true, true},
      {"", false, false},
      {"@[`{ @[`{ 0123456789", false, false},
      {"ALL CAPS, 1994!", false, false},
      {"all lower", false, false},
      {"\xC1\xE1\xDA\xFA a", false, false},
      {"\xC1\xE1\xDA\xFA A", false, false},
      {"1234567A 234567a", true, true},
      {"1234567 a12345678901234567890123456789Z", true, true},
      {"z               Z", true, true},
      {"\x8E\x84", false, true},
      {"A\x84", false, true},
      {"\xE1 A", false, false},
      {"A\0\0\0\0\0\0\0\0\0b"sv, true, true},
  };
  for (const InformativeCase& row : cases) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(isInformative(bytesOf(row.text), Letters::ascii), row.ascii);
    EXPECT_EQ(isInformative(bytesOf(row.text), Letters::cp437), row.cp437);
  }
}

// At most as many suggestions as a keep list may hold entries, the first of
// them in the list's order, and a note of the rest.
TEST(KeepSuggestionTest, AtMostTheKeepListsLimit) {
  WordTally tally;
  const std::size_t words = KeepList::kMostEntries + 2;
  for (std::size_t i = 0; i < words; ++i) {
    std::string text = "x ZZ";
    for (std::size_t n = i, digit = 0; digit < 3; ++digit, n /= 26) text += char('A' + n % 26);
    tally.addText(bytesOf(text));
    tally.addText(bytesOf(text));
  }
  std::string list(charsOf(suggestedKeepList(tally, KeepList())));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\n', at);
    lines.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 1 + 2 * KeepList::kMostEntries + 1);
  EXPECT_EQ(lines[2], "ZZAAA");
  EXPECT_EQ(lines[4], "ZZAAB");  // in byte order
  EXPECT_EQ(lines.back(), "; 2 more not shown");
  // The list as shown is one that the keep list's reader takes.
  EXPECT_TRUE(std::holds_alternative<KeepList>(KeepList::parse(bytesOf(list))));
}

// Tallies of runs of texts, each text added with its number in run order and
// the tallies merged in any order, count as one tally of them all: forms,
// keys, the examples of the first texts and the counts in the first line.
TEST(KeepSuggestionTest, MergedTalliesCountAsOne) {
  const std::vector<std::string_view> words = {"BBS", "bbs", "Bbs", "ANSI", "ansi", "DOS", "MS-DOS", "Zip",
                                               "ZIP", "zip", "v1.0", "386SX", "QEMM", "and", "AND", "the"};
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int t = 0; t < 300; ++t) {
    std::string text;
    for (int w = 0; w < 6; ++w) {
      if (w > 0) text += random() % 5 == 0 ? ", " : " ";
      text += words[random() % words.size()];
    }
    texts.push_back(text);
  }
  WordTally whole;
  for (const std::string& text : texts) whole.addText(bytesOf(text));
  const ByteString expected = suggestedKeepList(whole, KeepList());
  ASSERT_NE(std::count(expected.begin(), expected.end(), Byte('\n')), 1) << "the texts suggest nothing";
  for (std::size_t parts : {2u, 3u, 7u}) {
    SCOPED_TRACE(parts);
    std::vector<WordTally> pieces(parts);
    for (std::size_t at = 0; at < texts.size(); ++at) pieces[at * parts / texts.size()].addText(bytesOf(texts[at]), at + 1);
    WordTally merged;
    for (std::size_t part = parts; part > 0; --part) merged.merge(pieces[part - 1]);
    EXPECT_EQ(charsOf(suggestedKeepList(merged, KeepList())), charsOf(expected));
  }
}

// With cp437, CP437's letters belong to words and its eight pairs have a
// case, in the word rules, the key, the tie between forms and the texts that
// say something; the form is written as its own bytes. These cases hold
// with any cleaner, since each suggested form also has an ASCII capital
// that a run writes in lower case.
TEST(KeepSuggestionTest, Cp437LettersInWords) {
  struct LettersCase {
    const char* name;
    std::vector<std::string_view> texts;
    std::string_view ascii;
    std::string_view cp437;
  };
  const LettersCase cases[] = {
      {"pairs and letters without capitals are part of a word, and fold in its key",
       {"neue M\x99" "BEL-KATALOG f\x81r DOS", "M\x99" "BEL-KATALOG: \x9A" "BERSETZUNG f\x81r dich",
        "die m\x94" "bel-katalog \x9A" "BERSETZUNG"},
       "; QUORL.KEP suggested from 3 informative texts of 3\n"
       "; 2 of 3 texts, e.g. neue M?BEL-KATALOG f?r DOS\nBEL-KATALOG\n"
       "; 2 of 2 texts, e.g. M?BEL-KATALOG: ?BERSETZUNG f?r dich\nBERSETZUNG\n",
       "; QUORL.KEP suggested from 3 informative texts of 3\n"
       "; 2 of 3 texts, e.g. neue M?BEL-KATALOG f?r DOS\nM\x99" "BEL-KATALOG\n"
       "; 2 of 2 texts, e.g. M?BEL-KATALOG: ?BERSETZUNG f?r dich\n\x9A" "BERSETZUNG\n"},
      {"a tie goes to the form with more capitals, CP437's counted",
       {"GR\x81n und Gr\x9AN", "Gr\x9AN und GR\x81n"},
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. GR?n und Gr?N\nGR\n",
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. GR?n und Gr?N\nGr\x9AN\n"},
      {"\xE1 belongs to a word, \x9B does not; a text whose only small letters are CP437's says something",
       {"GRO\xE1" "E\x9B" "PREISE \x84", "GRO\xE1" "E\x9B" "PREISE \x94"},
       "; QUORL.KEP suggested from 0 informative texts of 2\n",
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. GRO?E?PREISE ?\nGRO\xE1" "E\n"
       "; 2 of 2 texts, e.g. GRO?E?PREISE ?\nPREISE\n"},
  };
  for (const LettersCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(suggestionsFor(row.texts, Letters::ascii), row.ascii);
    EXPECT_EQ(suggestionsFor(row.texts, Letters::cp437), row.cp437);
  }
}

// Rule (d) with cp437: a form whose only capitals after its first letter are
// CP437's is suggested, since a cp437 run writes them in lower case.
TEST(KeepSuggestionTest, Cp437RunResult) {
  const std::vector<std::string_view> texts = {"Tangenter \x8F\x8E\x99 h\x84r", "med \x8F\x8E\x99 och \x80" "A"};
  EXPECT_EQ(suggestionsFor(texts, Letters::cp437),
            "; QUORL.KEP suggested from 2 informative texts of 2\n"
            "; 2 of 2 texts, e.g. Tangenter ??? h?r\n\x8F\x8E\x99\n");
  // With ascii they are no letters, and nothing is a word.
  EXPECT_EQ(suggestionsFor(texts, Letters::ascii), "; QUORL.KEP suggested from 2 informative texts of 2\n");
}

}  // namespace
