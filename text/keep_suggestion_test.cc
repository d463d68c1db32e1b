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
       "; 2 of 2 texts, e.g. ...OMMAND.COM on MS-DOS at AT&T, DON'T wait\nAT&T\n"
       "; 2 of 2 texts, e.g. ....COM on MS-DOS at AT&T, DON'T wait\nDON'T\n"
       "; 2 of 2 texts, e.g. Replace COMMAND.COM on MS-DOS at AT&T, DON'T wait\nMS-DOS\n"
       "; File names\n"
       "; 2 of 2 texts, e.g. Replace COMMAND.COM on MS-DOS at AT&T, DON'...\nCOMMAND.COM\n"},
      {"EGA/VGA is two words; a digit joins, a doubled or trailing joiner does not",
       {"cards: EGA/VGA for 386SX v9.0 QEMM..DOS here", "EGA/VGA on a 386SX, v9.0. -QEMM- and 'DOS'"},
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. cards: EGA/VGA for 386SX v9.0 QEMM..DOS here\n386SX\n"
       "; 2 of 2 texts, e.g. ...GA for 386SX v9.0 QEMM..DOS here\nDOS\n"
       "; 2 of 2 texts, e.g. ... EGA/VGA for 386SX v9.0 QEMM..DOS here\nQEMM\n"
       "; 2 of 2 texts, e.g. cards: EGA/VGA for 386SX v9.0 QEMM..DO...\nVGA\n"},
      {"texts all in capitals or all in lower case say nothing",
       {"BBS DOOR KIT", "bbs door kit", "1994 2.0", "Our BBS", "BBS door", "DOOR DOOR DOOR"},
       "; QUORL.KEP suggested from 2 informative texts of 6\n"
       "; 2 of 2 texts, e.g. Our BBS\nBBS\n"},
      // The words beside CASTLE are in capitals; castle's text counts once
      // for the key, whatever the votes of its forms.
      {"a word in capitals votes only beside a word with a lower-case letter",
       {"DOCUMENTATION FOR CASTLE GAME Wizards castle game", "CASTLE GAME for kids", "Castle maps"},
       "; QUORL.KEP suggested from 3 informative texts of 3\n"
       "; 2 of 2 texts, e.g. ...OCUMENTATION FOR CASTLE GAME Wizards castle game\nGAME\n"},
      {"a word in capitals at a text's start and at its end, with a word without a letter between",
       {"BBS list for you", "tools for the 1994 BBS", "BBS 2.0 LIST for you", "good GAME 1994 BBS", "BBS for all"},
       "; QUORL.KEP suggested from 5 informative texts of 5\n"
       "; 3 of 5 texts, e.g. BBS list for you\nBBS\n"},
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
      // A file name has one '.', 1 to 8 bytes before it and 1 to 3 after.
      {"file names after the words, whatever their counts",
       {"Run SETUP.EXE for DOS, README.1ST and v1.2.3 or LONGNAME1.TXT or FILE.HTML too",
        "SETUP.EXE and DOS; README.1ST, v1.2.3, LONGNAME1.TXT, FILE.HTML too", "README.1ST again"},
       "; QUORL.KEP suggested from 3 informative texts of 3\n"
       "; 2 of 2 texts, e.g. Run SETUP.EXE for DOS, README.1ST and v1.2.3 ...\nDOS\n"
       "; 2 of 2 texts, e.g. ...2.3 or LONGNAME1.TXT or FILE.HTML too\nFILE.HTML\n"
       "; 2 of 2 texts, e.g. ...EADME.1ST and v1.2.3 or LONGNAME1.TXT or FILE.HTML too\nLONGNAME1.TXT\n"
       "; File names\n"
       "; 3 of 3 texts, e.g. Run SETUP.EXE for DOS, README.1ST and v1.2.3 or LONGNAME1...\nREADME.1ST\n"
       "; 2 of 2 texts, e.g. Run SETUP.EXE for DOS, README.1ST and...\nSETUP.EXE\n"},
      {"examples cut at both ends, at the start, at the end and not at all, padding taken off first",
       {"A long text to come first: all about ANSI, the art of screens as painted",
        "VGA art in the text, and an end farther than we show", "the long tail of a line of text, and then JPEG",
        "short GIF art \0\0   \0"sv, "ANSI art", "VGA art", "JPEG art", "GIF art"},
       "; QUORL.KEP suggested from 8 informative texts of 8\n"
       "; 2 of 2 texts, e.g. ...o come first: all about ANSI, the art of screens as ...\nANSI\n"
       "; 2 of 2 texts, e.g. short GIF art\nGIF\n"
       "; 2 of 2 texts, e.g. ... line of text, and then JPEG\nJPEG\n"
       "; 2 of 2 texts, e.g. VGA art in the text, and an...\nVGA\n"},
      {"an example shows control bytes and bytes without a letter as '?'",
       {"new ANSI art\x01\xB0  \0\0\0"sv, "more ANSI and VGA", "VGA ANSI pics", "ansi VGA"},
       "; QUORL.KEP suggested from 4 informative texts of 4\n"
       "; 3 of 4 texts, e.g. new ANSI art??\nANSI\n"
       "; 2 of 3 texts, e.g. more ANSI and VGA\nVGA\n"},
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

// A word longer than a keep list's entry may be is not suggested, so that the
// list always reads back; one of the longest length is.
TEST(KeepSuggestionTest, NoEntryLongerThanAKeepListTakes) {
  for (std::size_t length : {KeepList::kLongestEntry, KeepList::kLongestEntry + 1}) {
    SCOPED_TRACE(length);
    const std::string word = "Q" + std::string(length - 1, 'Z');
    const std::string text = "a " + word;
    const std::string list = suggestionsFor({text, text});
    EXPECT_EQ(list.find("\n" + word + "\n") != std::string::npos, length == KeepList::kLongestEntry) << list;
    EXPECT_TRUE(std::holds_alternative<KeepList>(KeepList::parse(bytesOf(list))));
  }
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
      {"pairs and letters without capitals are part of a word; only cp437 folds the pairs in its key",
       {"neue M\x99" "BEL-KATALOG f\x81r dich", "der M\x99" "BEL-KATALOG: \x9A" "BERSETZUNG f\x81r dich",
        "die m\x94" "bel-katalog \x9A" "BERSETZUNG hier"},
       "; QUORL.KEP suggested from 3 informative texts of 3\n"
       "; 2 of 2 texts, e.g. neue M\x99" "BEL-KATALOG f\x81r dich\nM\x99" "BEL-KATALOG\n"
       "; 2 of 2 texts, e.g. der M\x99" "BEL-KATALOG: \x9A" "BERSETZUNG f\x81r dich\n\x9A" "BERSETZUNG\n",
       "; QUORL.KEP suggested from 3 informative texts of 3\n"
       "; 2 of 3 texts, e.g. neue M\x99" "BEL-KATALOG f\x81r dich\nM\x99" "BEL-KATALOG\n"
       "; 2 of 2 texts, e.g. der M\x99" "BEL-KATALOG: \x9A" "BERSETZUNG f\x81r dich\n\x9A" "BERSETZUNG\n"},
      // An accented capital no longer cuts a word short: CAF\x90 is one word,
      // never the fragment CAF, with ascii as with cp437.
      {"CAF\x90 with the letters of either setting",
       {"Paris CAF\x90 guide", "the CAF\x90 menu", "A caf\x82 here", "CAF\x90 CAF\x90"},
       "; QUORL.KEP suggested from 3 informative texts of 4\n"
       "; 2 of 2 texts, e.g. Paris CAF\x90 guide\nCAF\x90\n",
       "; QUORL.KEP suggested from 3 informative texts of 4\n"
       "; 2 of 3 texts, e.g. Paris CAF\x90 guide\nCAF\x90\n"},
      {"with ascii two forms that differ in a pair are two words; with cp437 a tie goes to more capitals",
       {"GR\x81n und Gr\x9AN", "Gr\x9AN und GR\x81n"},
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. GR\x81n und Gr\x9AN\nGR\x81n\n"
       "; 2 of 2 texts, e.g. GR\x81n und Gr\x9AN\nGr\x9AN\n",
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. GR\x81n und Gr\x9AN\nGr\x9AN\n"},
      // The example shows \xE1 as written and \x9B, no letter, as '?'.
      {"\xE1 belongs to a word, \x9B does not; a text whose only small letters are CP437's says something",
       {"\x84 GRO\xE1" "E\x9B" "PREISE \x84", "\x94 GRO\xE1" "E\x9B" "PREISE \x94"},
       "; QUORL.KEP suggested from 0 informative texts of 2\n",
       "; QUORL.KEP suggested from 2 informative texts of 2\n"
       "; 2 of 2 texts, e.g. \x84 GRO\xE1" "E?PREISE \x84\nGRO\xE1" "E\n"
       "; 2 of 2 texts, e.g. \x84 GRO\xE1" "E?PREISE \x84\nPREISE\n"},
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
            "; 2 of 2 texts, e.g. Tangenter \x8F\x8E\x99 h\x84r\n\x8F\x8E\x99\n");
  // With ascii they are letters without a case: a word without a capital.
  EXPECT_EQ(suggestionsFor(texts, Letters::ascii), "; QUORL.KEP suggested from 2 informative texts of 2\n");
}

}  // namespace
