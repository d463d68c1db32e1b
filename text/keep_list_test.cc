#include "text/keep_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tools/keep_rule.h"


namespace {

using builder::keepByTheRule;

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string asText(Bytes bytes) { return std::string(charsOf(bytes)); }

KeepList listOf(std::string_view file, Letters letters = Letters::ascii) {
  std::variant<KeepList, KeepListProblem> parsed = KeepList::parse(bytesOf(file), letters);
  if (const KeepListProblem* problem = std::get_if<KeepListProblem>(&parsed)) {
    ADD_FAILURE() << "refused at line " << problem->line << ": " << problem->reason;
    return KeepList();
  }
  return std::get<KeepList>(std::move(parsed));
}

std::vector<std::string> entriesOf(const KeepList& list) {
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < list.size(); ++i) entries.push_back(asText(list.entry(i)));
  return entries;
}

// A sysop's text as the run leaves it: cleaned as a description, then the
// list applied.
std::string cleanAndKeep(const KeepList& list, std::string_view given, Letters letters = Letters::ascii) {
  CaseCleaner cleaner(letters);
  ByteString text = cleaner.cleanDescription(bytesOf(given));
  list.apply(text.data(), text.size());
  return asText(text);
}

TEST(KeepListTest, MatchesInACleanedText) {
  struct Case {
    const char* name;
    std::string_view list;
    std::string_view given;
    std::string_view expected;
  };
  const Case cases[] = {
      {"at the start", "BBS", "bbs door kit", "BBS Door Kit"},
      {"at the end", "BBS", "call our bbs", "Call Our BBS"},
      {"the whole text", "BBS", "bbs", "BBS"},
      {"next to a digit there is no match", "BBS", "bbs2 and 2bbs", "Bbs2 And 2bbs"},
      {"next to a letter there is no match", "BBS", "bbsx and xbbs", "Bbsx And Xbbs"},
      {"next to separators", "BBS\nANSI", "(bbs) bbs/ansi bbs.", "(BBS) BBS/ANSI BBS."},
      {"a byte from 128 ends a word", "BBS", "\x84" "bbs\x94 bbs\xE1", "\x84" "BBS\x94 BBS\xE1"},
      {"an apostrophe or underscore ends a word", "BBS", "bbs's my_bbs", "BBS's My_BBS"},
      {"the longest entry wins", "EGA\nEGA/VGA\nVGA", "ega/vga card, ega only", "EGA/VGA Card, EGA Only"},
      {"a shorter entry where the longer runs into a word", "MR\nMr. Bill", "mr. billy and mr. bill",
       "MR. Billy And Mr. Bill"},
      {"entries holding separators and blanks", "v1.4\nCOMMAND.COM\n(c)\nMr. Bill\nEGA/VGA",
       "V1.4 OF COMMAND.COM (C) MR. BILL, EGA/VGA", "v1.4 Of COMMAND.COM (c) Mr. Bill, EGA/VGA"},
      {"only ASCII letters are compared without case", "v1.4\n\x9A" "BER", "v1,4 v1-4 \x81" "ber \x9A" "ber",
       "V1,4 V1-4 \x81" "ber \x9A" "BER"},
      {"the first of two equal entries counts", "Bbs\nBBS", "bbs list", "Bbs List"},
      {"matches never overlap", "a-b\nb-c", "a-b-c", "a-b-C"},
      {"one match right after another", "(c)", "(C)(C) 1994", "(c)(c) 1994"},
      {"a one-byte entry", "x", "x-ray, 4x4, x", "x-Ray, 4x4, x"},
      {"NUL padding after the text", "DOS", "dos\0\0\0\0\0\0\0\0\0\0"sv, "DOS\0\0\0\0\0\0\0\0\0\0"sv},
      {"an entry longer than the rest of the text", "BBS Door Kit", "bbs door", "Bbs Door"},
      {"a text of several steps", "BBS\nDOS\nVGA\nANSI\nCOMMAND.COM\nMr. Bill",
       "the ultimate bbs door kit for dos, vga and ansi users: command.com not needed, says mr. bill",
       "The Ultimate BBS Door Kit For DOS, VGA And ANSI Users: COMMAND.COM Not Needed, Says Mr. Bill"},
      {"a match ending a text of 32 bytes", "DOS", "a text of thirty-two bytes,  dos", "A Text Of Thirty-Two Bytes,  DOS"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    KeepList list = listOf(row.list);
    EXPECT_EQ(cleanAndKeep(list, row.given), row.expected);
  }
}

// With cp437 the entries are compared ignoring the case of CP437's pairs as
// well; with ascii a pair byte must be the same, as any other byte.
TEST(KeepListTest, Cp437PairsAreComparedWithoutCaseOnlyWithCp437) {
  struct Case {
    std::string_view list;
    std::string_view given;
    std::string_view ascii;
    std::string_view cp437;
  };
  // In CP437: \x99 Ö, \x94 ö, \x90 É, \x82 é, \x8E Ä, \x84 ä, \xA5 Ñ, \xA4 ñ.
  const Case cases[] = {
      {"M\x99" "BEL", "m\x94" "bel-katalog", "M\x94" "bel-Katalog", "M\x99" "BEL-Katalog"},
      {"M\x99" "BEL", "M\x99" "BEL-KATALOG", "M\x99" "BEL-Katalog", "M\x99" "BEL-Katalog"},
      {"caf\x82", "CAF\x90 GRAFIK", "Caf\x90 Grafik", "caf\x82 Grafik"},
      {"\x84rger", "\x8E" "RGER MIT DOS", "\x8E" "rger Mit Dos", "\x84rger Mit Dos"},
      {"ESPA\xA5OL\nESPA\xA4OL", "espa\xa4ol", "ESPA\xA4OL", "ESPA\xA5OL"},
      // Only ASCII letters and digits end a match early, as before.
      {"DOS", "dos\x94 \x84" "dos", "DOS\x94 \x84" "DOS", "DOS\x94 \x8E" "DOS"},
  };
  for (Letters letters : {Letters::ascii, Letters::cp437}) {
    for (const Case& row : cases) {
      SCOPED_TRACE(testing::Message() << (letters == Letters::ascii ? "ascii " : "cp437 ") << row.given);
      KeepList list = listOf(row.list, letters);
      EXPECT_EQ(cleanAndKeep(list, row.given, letters), letters == Letters::ascii ? row.ascii : row.cp437);
    }
  }
  // Entries equal but for the case of a pair are one entry with cp437 only.
  EXPECT_EQ(listOf("M\x99" "BEL\nm\x94" "bel\n", Letters::ascii).size(), 2u);
  EXPECT_EQ(listOf("M\x99" "BEL\nm\x94" "bel\n", Letters::cp437).size(), 1u);
}

TEST(KeepListTest, AnEmptyListChangesNothing) {
  KeepList list = listOf("; nothing kept yet\r\n\r\n");
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(cleanAndKeep(list, "bbs door kit"), "Bbs Door Kit");
}

// The two kinds of record as the passes hand them over. A .FB record: 13
// leading bytes, the description's length byte, the description and `rest`
// after it, blanks after those. A .FBE record: 14 leading bytes and the text,
// NULs after it.
constexpr std::size_t kFileListRecordSize = 145;
constexpr std::size_t kExtDescRecordSize = 257;
constexpr std::size_t kTextOffset = 14;

ByteString fileListRecord(std::string_view lead, std::string_view description, std::string_view rest) {
  ByteString record(kFileListRecordSize, ' ');
  std::copy(lead.begin(), lead.end(), record.begin());
  record[kTextOffset - 1] = Byte(description.size());
  std::string text = std::string(description) + std::string(rest);
  std::copy(text.begin(), text.end(), record.begin() + kTextOffset);
  return record;
}

ByteString extDescRecord(std::string_view lead, std::string_view text) {
  ByteString record(kExtDescRecordSize, 0);
  std::copy(lead.begin(), lead.end(), record.begin());
  std::copy(text.begin(), text.end(), record.begin() + kTextOffset);
  return record;
}

// Texts of a run end where the cleaner's end: a match may end at a text's
// last byte whatever lies after it, and never reaches past it.
TEST(KeepListTest, MatchesStayInsideEachTextOfARun) {
  KeepList list = listOf("DOS\nEGA\nEGA/VGA\nBBS\nBBS Door Kit\nMR\nMr. Bill");

  // .FBE records: the first text fills its 243 bytes and ends in "Ega", and
  // the next record's leading bytes go on with "/Vga"; the second ends in
  // "Dos" right before a leading byte that is a letter.
  const std::string fill(240, '-');
  ByteString records = extDescRecord("x", fill + "Ega");
  append(records, extDescRecord("/Vga", fill + "Dos"));
  append(records, extDescRecord("Xdos", "Dos"));
  ByteString expected = extDescRecord("x", fill + "EGA");
  append(expected, extDescRecord("/Vga", fill + "DOS"));
  append(expected, extDescRecord("Xdos", "DOS"));
  list.apply(TextRun{.first = records.data() + kTextOffset,
                     .stride = kExtDescRecordSize,
                     .count = 3,
                     .size = kExtDescRecordSize - kTextOffset});
  EXPECT_EQ(asText(records), asText(expected));

  // .FB records: the length byte holds "Bbs" alone, and the record's bytes
  // after it would make "Bbs Door Kit" or a longer word.
  ByteString descriptions = fileListRecord("A", "Bbs", " Door Kit");
  append(descriptions, fileListRecord("B", "Bbs", "2"));
  append(descriptions, fileListRecord("C", "Bbs Door Kit", "s"));
  ByteString expectedDescriptions = fileListRecord("A", "BBS", " Door Kit");
  append(expectedDescriptions, fileListRecord("B", "BBS", "2"));
  append(expectedDescriptions, fileListRecord("C", "BBS Door Kit", "s"));
  list.apply(TextRun{.first = descriptions.data() + kTextOffset - 1,
                     .stride = kFileListRecordSize,
                     .count = 3,
                     .size = kFileListRecordSize - kTextOffset,
                     .length = TextLength::lengthPrefixed});
  EXPECT_EQ(asText(descriptions), asText(expectedDescriptions));

  // Texts that touch: "Mr. " and "Bill" are two texts, not one entry.
  ByteString touching = bytesOf("Mr. Bill");
  list.apply(TextRun{.first = touching.data(), .stride = 4, .count = 2, .size = 4});
  EXPECT_EQ(asText(touching), "MR. Bill");
}

TEST(KeepListTest, ReadsOneEntryALine) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> entries;
  };
  const std::string longest(243, 'x');
  const Case cases[] = {
      {"CR, LF and CR LF end lines", "BBS\r\nANSI\rEGA/VGA\nCOMMAND.COM", {"BBS", "ANSI", "EGA/VGA", "COMMAND.COM"}},
      {"LF then CR are two line ends", "BBS\n\rANSI\n", {"BBS", "ANSI"}},
      {"blanks and tabs trimmed, inner ones kept", " \t BBS \t\r\n\tMr. Bill  \n", {"BBS", "Mr. Bill"}},
      {"comments and empty lines skipped", "; my list\n\n   \n\t; indented\n;\nBBS\n\r\n", {"BBS"}},
      {"a semicolon after the first byte is kept", "a;b\nBBS ;x", {"a;b", "BBS ;x"}},
      {"equal but for case: the first counts", "Bbs\nBBS\nbbs\nAnsi", {"Bbs", "Ansi"}},
      {"other control bytes are not trimmed", "\x0C" "BBS\x1A\n", {"\x0C" "BBS\x1A"}},
      {"bytes from 128 are entries' bytes", "\x9A" "ber\n\xFF", {"\x9A" "ber", "\xFF"}},
      {"an empty file", "", {}},
      {"line ends alone", "\r\n\n\r", {}},
      {"243 bytes after trimming", "  " + longest + "\t\n", {longest}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    KeepList list = listOf(row.file);
    EXPECT_EQ(entriesOf(list), row.entries);
    EXPECT_EQ(list.empty(), row.entries.empty());
  }
}

std::string manyLines(std::size_t count, const std::string& prefix, bool numbered) {
  std::string file;
  for (std::size_t i = 0; i < count; ++i) file += prefix + (numbered ? std::to_string(i) : "") + "\r\n";
  return file;
}

TEST(KeepListTest, RefusesAMalformedFileNamingTheFirstBadLine) {
  struct Case {
    const char* name;
    std::string file;
    std::size_t line;
    const char* reason;
  };
  const std::string tooLong(244, 'x');
  std::string commented;
  for (std::size_t i = 0; i < 10001; ++i) {
    if (i % 100 == 0) commented += "; block " + std::to_string(i) + "\n\n";
    commented += "E" + std::to_string(i) + "\n";
  }
  const Case cases[] = {
      {"an entry of 244 bytes", "BBS\r\nANSI\r\n" + tooLong + "\r\nDOS", 3, "entry longer than 243 bytes"},
      {"a NUL in an entry", "BBS\nAN\0SI\n"s, 2, "NUL byte"},
      {"a NUL in a comment", "BBS\n; note\0\n"s, 2, "NUL byte"},
      {"a NUL after LF then CR", "BBS\n\r\0"s, 3, "NUL byte"},
      {"CR LF is one line end", "BBS\r\nANSI\r\n\0"s, 3, "NUL byte"},
      {"the first bad line is named", "BBS\n" + tooLong + "\n\0"s, 2, "entry longer than 243 bytes"},
      {"a NUL before a long entry's length", tooLong + "\0"s, 1, "NUL byte"},
      {"10,001 entries", manyLines(10001, "E", true), 10001, "more than 10,000 entries"},
      {"10,001 entries with comments and empty lines", commented, 10001 + 2 * 101, "more than 10,000 entries"},
      {"repeated entries count toward the limit", manyLines(10001, "BBS", false), 10001, "more than 10,000 entries"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::variant<KeepList, KeepListProblem> parsed = KeepList::parse(bytesOf(row.file));
    const KeepListProblem* problem = std::get_if<KeepListProblem>(&parsed);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->line, row.line);
    EXPECT_EQ(problem->reason, row.reason);
  }

  EXPECT_EQ(listOf(manyLines(10000, "E", true)).size(), 10000u);
  EXPECT_EQ(listOf(manyLines(10000, "BBS", false)).size(), 1u);
}


// `c` in upper or lower case at random, CP437's pairs included.
Byte caseTurned(std::mt19937_64& random, Byte c) {
  return random() % 2 == 0 ? toUpperCase(c, Letters::cp437) : toLowerCase(c, Letters::cp437);
}

// Random entries that a parse keeps as they are: no NUL or line end, no blank
// or tab at either end, no ';' first. They share beginnings, so that longer
// and shorter ones compete, and some begin with bytes from every row of 16.
std::vector<ByteString> randomEntries(std::mt19937_64& random) {
  const std::string pieces[] = {"a", "B", "x", "9", "1", ".", "/", "-", " ", "(c)", "ega", "EGA/VGA", "Mr. ", "\x84",
                                "\xFF", "'", "_", "v1.4", "dos", "\t", ";", "\x99", "\x94", "\x80", "\xA5"};
  std::vector<ByteString> entries;
  std::size_t count = 1 + random() % 40;
  while (entries.size() < count) {
    ByteString entry;
    if (!entries.empty() && random() % 3 == 0) entry = entries[random() % entries.size()];  // a longer one
    if (random() % 6 == 0) entry.push_back(Byte(1 + random() % 255));
    std::size_t pieceCount = 1 + random() % 4;
    for (std::size_t i = 0; i < pieceCount; ++i) append(entry, pieces[random() % std::size(pieces)]);
    if (random() % 5 == 0) {  // a case-blind copy of an earlier entry
      entry = entries.empty() ? entry : entries[random() % entries.size()];
      for (Byte& c : entry) c = caseTurned(random, c);
    }
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
    std::size_t first = 0;
    while (first < entry.size() && (entry[first] == ' ' || entry[first] == '\t')) ++first;
    entry.erase(entry.begin(), entry.begin() + std::ptrdiff_t(first));
    bool usable = !entry.empty() && entry[0] != ';' && entry.size() <= KeepList::kLongestEntry;
    for (Byte c : entry) usable = usable && c != 0 && c != '\r' && c != '\n';
    if (usable) entries.push_back(entry);
  }
  return entries;
}

ByteString fileOf(std::mt19937_64& random, const std::vector<ByteString>& entries) {
  const char* const lineEnds[] = {"\r\n", "\n", "\r"};
  ByteString file;
  for (const ByteString& entry : entries) {
    if (random() % 8 == 0) append(file, "; a comment\r\n");
    if (random() % 4 == 0) append(file, " \t");
    append(file, entry);
    append(file, lineEnds[random() % 3]);
  }
  return file;
}

// Texts made of the entries in any case, parts of them, and bytes around them.
ByteString randomText(std::mt19937_64& random, std::size_t length, const std::vector<ByteString>& entries) {
  const std::string mixed = "aZx9 .-/'\0\0\0\x84\xff"s;
  ByteString text;
  while (text.size() < length) {
    switch (random() % 4) {
      case 0: {
        ByteString piece = entries[random() % entries.size()];
        if (random() % 4 == 0) piece.resize(random() % (piece.size() + 1));
        for (Byte& c : piece) c = caseTurned(random, c);
        append(text, piece);
        break;
      }
      case 1: text.push_back(Byte(random())); break;
      case 2: text.resize(text.size() + random() % 40, 0); break;
      default: text.push_back(Byte(mixed[random() % mixed.size()])); break;
    }
  }
  text.resize(length);
  return text;
}

struct Loop {
  const char* name;
  void (*apply)(const KeepList&, const TextRun&);
};

void applyFastest(const KeepList& list, const TextRun& run) { list.apply(run); }

// The loops this processor can run, and apply, which picks one of them.
std::vector<Loop> availableLoops() {
  std::vector<Loop> loops = {{"portable", keep_loops::applyPortable}, {"apply", applyFastest}};
  if (keep_loops::haveAvx2()) loops.push_back({"avx2", keep_loops::applyAvx2});
  return loops;
}

TEST(KeepListTest, LoopsMatchTheRuleOnRandomTexts) {
  std::mt19937_64 random(1994);
  for (int round = 0; round < 4000; ++round) {
    const Letters letters = round % 2 == 0 ? Letters::ascii : Letters::cp437;
    std::vector<ByteString> entries = randomEntries(random);
    KeepList list = listOf(charsOf(fileOf(random, entries)), letters);
    for (std::size_t length : {std::size_t(random() % 32), std::size_t(random() % 300)}) {
      ByteString text = randomText(random, length, entries);
      ByteString expected = text;
      keepByTheRule(expected.data(), expected.size(), entries, letters);
      for (const Loop& loop : availableLoops()) {
        SCOPED_TRACE(testing::Message() << loop.name << " round " << round << " length " << length);
        // In a buffer that ends with the text, so that a read past it shows
        // under the address sanitizer, at a start that moves against 32-byte
        // boundaries; the bytes before it must stay as they were.
        std::size_t start = (length * 7 + std::size_t(round)) % 32;
        std::unique_ptr<Byte[]> framed(new Byte[start + length]);
        std::fill(framed.get(), framed.get() + start, Byte('a'));
        std::copy(text.begin(), text.end(), framed.get() + start);
        loop.apply(list, TextRun{.first = framed.get() + start, .count = 1, .size = length});
        ASSERT_EQ(asText(Bytes(framed.get() + start, length)), asText(expected));
        for (std::size_t i = 0; i < start; ++i) ASSERT_EQ(framed[i], 'a');
      }
    }
  }
}

// Blocks of records as the passes hand them over, each text kept by the rule
// on its own and every byte outside the texts left as it was.
TEST(KeepListTest, LoopsMatchTheRuleOnRunsOfTexts) {
  struct Shape {
    const char* name;
    std::size_t stride;
    std::size_t size;
    TextLength length;
  };
  const Shape shapes[] = {{"descriptions", 145, 131, TextLength::lengthPrefixed},
                          {"extended texts", 257, 243, TextLength::fixed},
                          {"short texts", 20, 6, TextLength::fixed},
                          {"short descriptions", 20, 6, TextLength::lengthPrefixed},
                          {"texts that touch", 40, 40, TextLength::fixed},
                          {"texts of 33 that touch", 33, 33, TextLength::fixed}};
  std::mt19937_64 random(2026);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 120; ++round) {
      const Letters letters = round % 2 == 0 ? Letters::ascii : Letters::cp437;
      std::vector<ByteString> entries = randomEntries(random);
      KeepList list = listOf(charsOf(fileOf(random, entries)), letters);
      std::size_t count = std::size_t(random() % 40);
      std::size_t prefix = shape.length == TextLength::lengthPrefixed ? 1 : 0;
      std::size_t blockSize = count == 0 ? 0 : (count - 1) * shape.stride + prefix + shape.size;
      ByteString block = randomText(random, blockSize, entries);
      ByteString expected = block;
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = i * shape.stride;
        std::size_t size = shape.size;
        if (prefix == 1) {
          if (random() % 2 == 0) block[at] = expected[at] = Byte(random() % (shape.size + 1));
          size = std::min<std::size_t>(block[at], shape.size);
          ++at;
        }
        keepByTheRule(expected.data() + at, size, entries, letters);
      }
      for (const Loop& loop : availableLoops()) {
        SCOPED_TRACE(testing::Message() << loop.name << " " << shape.name << " round " << round);
        std::unique_ptr<Byte[]> kept(new Byte[blockSize]);
        std::copy(block.begin(), block.end(), kept.get());
        loop.apply(list, TextRun{.first = kept.get(), .stride = shape.stride, .count = count, .size = shape.size,
                                 .length = shape.length});
        ASSERT_EQ(asText(Bytes(kept.get(), blockSize)), asText(expected));
      }
    }
  }
}

// Each loop on texts where a word's rest, the byte after a word and the NULs
// that pad a text are passed over without a look at the entries: a place an
// entry may begin is never passed over, and a place it may not is never tried.
TEST(KeepListTest, EveryLoopTriesExactlyThePlacesAfterNoLetterOrDigit) {
  struct Case {
    const char* name;
    std::string_view list;
    std::string_view text;  // as the cleaner left it
    std::string_view expected;
  };
  const Case cases[] = {
      {"an entry that begins with a separator, right after a word", ".BAT\n'N\n&B\n-ROM",
       "go.bat rock'n roll r&b cd-rom", "go.bat rock'n roll r&b cd-rom"},
      {"the same entries after a blank", ".BAT\n'N\n&B\n-ROM", "go .bat rock 'n roll r &b cd -rom",
       "go .BAT rock 'N roll r &B cd -ROM"},
      {"a separator after a word, then an entry", "1B\nX-1", "x-1b 1b", "x-1B 1B"},
      {"a match that ends in a word, then the word goes on", "AB\nABC", "abcd ab", "abcd AB"},
      {"a match may not run into a word, the word after its separator may", "(C)\nBBS", "(c)bbs (c)-bbs",
       "(c)BBS (C)-BBS"},
      {"a match that ends in a letter, then a separator and another", "BBS\nDOS", "bbs.dos bbs", "BBS.DOS BBS"},
      {"words of one to five letters at the start and the end", "A\nAB\nABC\nABCD\nABCDE", "abcde abcd abc ab a",
       "ABCDE ABCD ABC AB A"},
      {"a word of the entry's first bytes that goes on", "ABCD\nABCDE", "abcdef abcdex", "abcdef abcdex"},
      {"the last byte of the text", "Z", "x z", "x Z"},
      {"a byte from 128 ends a word", "BBS\nDOS", "\x84" "bbs\x94" "dos\x9A", "\x84" "BBS\x94" "DOS\x9A"},
      {"a NUL in the middle", "DOS", "a\0dos\0bbs"sv, "a\0DOS\0bbs"sv},
      {"one NUL at the end", "DOS", "dos\0"sv, "DOS\0"sv},
      {"seven NULs at the end", "DOS", "a dos\0\0\0\0\0\0\0"sv, "a DOS\0\0\0\0\0\0\0"sv},
      {"eight NULs at the end", "DOS", "a dos\0\0\0\0\0\0\0\0"sv, "a DOS\0\0\0\0\0\0\0\0"sv},
      {"nine NULs at the end", "DOS", "dos\0\0\0\0\0\0\0\0\0"sv, "DOS\0\0\0\0\0\0\0\0\0"sv},
      {"only NULs", "DOS", "\0\0\0\0\0\0\0\0\0\0"sv, "\0\0\0\0\0\0\0\0\0\0"sv},
      {"an entry that would run into the NULs", "DOS 6", "dos \0\0\0\0\0\0\0\0"sv, "dos \0\0\0\0\0\0\0\0"sv},
  };
  for (Letters letters : {Letters::ascii, Letters::cp437}) {
    for (const Case& row : cases) {
      KeepList list = listOf(row.list, letters);
      for (const Loop& loop : availableLoops()) {
        SCOPED_TRACE(testing::Message() << loop.name << (letters == Letters::ascii ? " ascii: " : " cp437: ")
                                        << row.name);
        ByteString text = bytesOf(row.text);
        loop.apply(list, TextRun{.first = text.data(), .count = 1, .size = text.size()});
        EXPECT_EQ(asText(text), row.expected);
      }
    }
  }
}

// An entry of every length up to the longest, at a text's start, in its
// middle, where the same bytes run on into a word and must not match, and at
// its end before 0 to 9 NULs.
TEST(KeepListTest, EveryLoopKeepsEntriesOfEveryLength) {
  for (std::size_t length = 1; length <= KeepList::kLongestEntry; ++length) {
    ByteString entry;
    for (std::size_t i = 0; i < length; ++i) entry.push_back(i % 6 == 5 ? Byte('-') : Byte('A' + i % 26));
    if (entry.back() == '-') entry.back() = 'Z';
    ByteString lower = entry;
    for (Byte& c : lower) c = toAsciiLower(c);
    KeepList list = listOf(charsOf(entry));
    const std::vector<ByteString> entries = {entry};
    const std::size_t nulCounts[] = {0, 1, 7, 8, 9};
    for (std::size_t nuls : nulCounts) {
      ByteString text = lower;
      append(text, " x ");
      append(text, lower);
      append(text, "q ");
      append(text, lower);
      text.resize(text.size() + nuls, 0);
      ByteString expected = text;
      keepByTheRule(expected.data(), expected.size(), entries, Letters::ascii);
      std::size_t changed = 0;
      for (std::size_t i = 0; i < text.size(); ++i) changed += expected[i] != text[i];
      ASSERT_GT(changed, 0u) << "length " << length;
      for (const Loop& loop : availableLoops()) {
        SCOPED_TRACE(testing::Message() << loop.name << " length " << length << " NULs " << nuls);
        ByteString kept = text;
        loop.apply(list, TextRun{.first = kept.data(), .count = 1, .size = kept.size()});
        ASSERT_EQ(asText(kept), asText(expected));
      }
    }
  }
}

TEST(KeepListTest, Avx2LoopWasTested) {
  if (!keep_loops::haveAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the portable loop was tested";
  SUCCEED();
}

}  // namespace
