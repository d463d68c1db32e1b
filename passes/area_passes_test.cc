#include "passes/area_passes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <variant>

#include "filebase/case_flips.h"
#include "filebase/undo_journal.h"
#include "host/host_clock.h"
#include "passes/shared_word_tally.h"
#include "tests/test_support.h"
#include "text/hash64.h"
#include "text/keep_suggestion.h"
#include "tools/keep_rule.h"

using builder::keepByTheRule;
using builder::kExtDescRecordSize;
using builder::kFileListRecordSize;

namespace {

using testing_support::fileExists;
using testing_support::readWholeFile;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::writeWholeFile;

// The thread budgets the passes may be given: the run's thread alone, one
// worker beside it, and what suits this machine (at least three workers, so
// that every slot of the read-ahead is in use).
const unsigned kThreadChoices[] = {1, 2, std::max(4u, runThreadBudget(ThreadUse::blocks))};

std::string describe(unsigned threads) { return std::to_string(threads) + " threads"; }

struct AreaPassesTest : ::testing::Test {
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  FileSession session;
  BbsPaths paths{bytesOf(""), bytesOf("")};
  AreaEntry area{bytesOf("GAMES"), 411, true};
  RunTotals totals;
  CaseCleaner cleaner;
  WorkerPool pool{runThreadBudget(ThreadUse::blocks)};

  void runFileListPass(const AreaEntry& entry, RunTotals& count, CaseCleaner& with) {
    AreaPasses(session, paths, count, with, pool).runFileListPass(entry);
  }
  void runExtDescPass(const AreaEntry& entry, RunTotals& count, CaseCleaner& with) {
    AreaPasses(session, paths, count, with, pool).runExtDescPass(entry);
  }
  // The pass for records of `recordSize` over the area's file of that kind,
  // on a pool of `threads`, else on the fixture's.
  void runPass(std::size_t recordSize, RunTotals& count, CaseCleaner& with, const KeepList* keepList = nullptr,
               std::optional<unsigned> threads = std::nullopt) {
    std::optional<WorkerPool> own;
    if (threads) own.emplace(*threads);
    AreaPasses passes(session, paths, count, with, own ? *own : pool);
    if (keepList != nullptr) passes.setKeepList(*keepList);
    if (recordSize == kFileListRecordSize) passes.runFileListPass(area);
    else passes.runExtDescPass(area);
  }
  std::string fileOf(std::size_t recordSize) const {
    return dir.file(recordSize == kFileListRecordSize ? "GAMES.FB" : "GAMES.FBE");
  }
};

// The record-at-a-time rewrite, as the passes would do it without blocks: read
// a record, clean it (and put back the kept words), write it back at its own
// start.
ByteString rewriteOneByOne(ByteString file, std::size_t recordSize, CaseCleaner& cleaner, std::uint64_t& count,
                           const std::vector<ByteString>& kept = {}) {
  for (std::size_t offset = 0; offset < file.size(); offset += recordSize) {
    std::size_t size = std::min(recordSize, file.size() - offset);
    ByteString record(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset + size));
    if (recordSize == kFileListRecordSize && size > 14) {
      std::size_t length = std::min<std::size_t>(record[13], size - 14);
      ByteString text = cleaner.cleanDescription(Bytes(record).subspan(14, length));
      keepByTheRule(text.data(), text.size(), kept, cleaner.letters());
      std::copy(text.begin(), text.end(), record.begin() + 14);
    } else if (recordSize == kExtDescRecordSize && size > 14) {
      ByteString text = cleaner.cleanExtendedText(Bytes(record).subspan(14));
      keepByTheRule(text.data(), text.size(), kept, cleaner.letters());
      std::copy(text.begin(), text.end(), record.begin() + 14);
    }
    std::copy(record.begin(), record.end(), file.begin() + std::ptrdiff_t(offset));
    ++count;
  }
  return file;
}

// The records whose bytes differ between `before` and `after`.
std::uint64_t changedRecords(const ByteString& before, const ByteString& after, std::size_t recordSize) {
  std::uint64_t changed = 0;
  for (std::size_t at = 0; at < before.size(); at += recordSize) {
    std::size_t size = std::min(recordSize, before.size() - at);
    changed += !std::equal(before.begin() + std::ptrdiff_t(at), before.begin() + std::ptrdiff_t(at + size),
                           after.begin() + std::ptrdiff_t(at));
  }
  return changed;
}

TEST_F(AreaPassesTest, MissingAndEmptyFilesAreLeftAbsent) {
  runFileListPass(area, totals, cleaner);
  runExtDescPass(area, totals, cleaner);
  EXPECT_FALSE(fileExists(dir.file("GAMES.FB")));
  EXPECT_FALSE(fileExists(dir.file("GAMES.FBE")));
  writeWholeFile(dir.file("GAMES.FB"), {});
  writeWholeFile(dir.file("GAMES.FBE"), {});
  runFileListPass(area, totals, cleaner);
  runExtDescPass(area, totals, cleaner);
  EXPECT_FALSE(fileExists(dir.file("GAMES.FB")));
  EXPECT_FALSE(fileExists(dir.file("GAMES.FBE")));
  EXPECT_EQ(totals.recordCount, 0u);
  EXPECT_EQ(session.openFileCount(), 0u);
}

TEST_F(AreaPassesTest, DescriptionLengthBytesDecideWhatChanges) {
  const ByteString lead = bytesOf("GAME.ZIPabcde");
  const ByteString text = bytesOf(std::string(131, 'a'));
  struct Case {
    int lengthByte;
    std::size_t cleaned;  // bytes from offset 14 that go through the cleaner
  };
  const Case cases[] = {{0, 0}, {1, 1}, {20, 20}, {131, 131}, {200, 131}, {255, 131}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.lengthByte);
    ByteString record = builder::fileListRecord(lead, text, {}, Byte(row.lengthByte));
    writeWholeFile(dir.file("GAMES.FB"), record);
    runFileListPass(area, totals, cleaner);
    ByteString after = readWholeFile(dir.file("GAMES.FB"));
    ASSERT_EQ(after.size(), record.size());
    ByteString expected = record;
    if (row.cleaned > 0) expected[14] = 'A';
    EXPECT_EQ(after, expected);
  }
  EXPECT_EQ(totals.recordCount, std::size(cases));
}

TEST_F(AreaPassesTest, ShortLastPiecesAreCleanedWithinTheirOwnBytes) {
  ByteString whole = builder::fileListRecord(bytesOf("FIRST.ZIP"), bytesOf("first file here"));
  whole.back() = 'q';  // a letter outside the description, which must stay
  for (std::size_t piece : {1u, 13u, 14u, 15u, 20u, 144u}) {
    SCOPED_TRACE(piece);
    ByteString second = builder::fileListRecord(bytesOf("SECOND.ZIP"), bytesOf("second_one"), {}, Byte(200));
    ByteString file = whole;
    append(file, Bytes(second).first(piece));
    writeWholeFile(dir.file("GAMES.FB"), file);
    RunTotals count;
    runFileListPass(area, count, cleaner);
    ByteString after = readWholeFile(dir.file("GAMES.FB"));
    ASSERT_EQ(after.size(), file.size());
    EXPECT_EQ(count.recordCount, 2u);
    ByteString expectedWhole = builder::fileListRecord(bytesOf("FIRST.ZIP"), bytesOf("First File Here"));
    expectedWhole.back() = 'q';
    EXPECT_EQ(ByteString(after.begin(), after.begin() + 145), expectedWhole);  // the record before is intact
    ByteString expectedPiece(second.begin(), second.begin() + std::ptrdiff_t(piece));
    if (piece > 14) expectedPiece[14] = 'S';
    EXPECT_EQ(ByteString(after.begin() + 145, after.end()), expectedPiece);
  }

  ByteString ext = builder::extDescRecord(bytesOf("LEAD-LEAD-LEAD"), bytesOf("more info below."));
  ByteString extFile = ext;
  append(extFile, Bytes(ext).first(30));
  writeWholeFile(dir.file("GAMES.FBE"), extFile);
  CaseCleaner fresh;
  RunTotals count;
  runExtDescPass(area, count, fresh);
  ByteString after = readWholeFile(dir.file("GAMES.FBE"));
  EXPECT_EQ(count.recordCount, 2u);
  ByteString expected = builder::extDescRecord(bytesOf("LEAD-LEAD-LEAD"), bytesOf("more Info Below."));
  // The NUL padding of the whole record leaves the flag set for the piece.
  ByteString expectedPiece = builder::extDescRecord(bytesOf("LEAD-LEAD-LEAD"), bytesOf("More Info Below."));
  append(expected, Bytes(expectedPiece).first(30));
  EXPECT_EQ(after, expected);
}

TEST_F(AreaPassesTest, FlagRunsFromDescriptionsToExtendedTextsAndOnToTheNextArea) {
  writeWholeFile(dir.file("GAMES.FB"), builder::fileListRecord(bytesOf("A"), bytesOf("great game."), bytesOf("zz")));
  ByteString ext = builder::extDescRecord(bytesOf("B"), bytesOf("more info"));
  std::fill(ext.begin() + 23, ext.end(), 'x');  // the last of the 243 bytes is a letter
  writeWholeFile(dir.file("GAMES.FBE"), ext);
  AreaEntry next{bytesOf("UTILS"), 411, true};
  writeWholeFile(dir.file("UTILS.FBE"), builder::extDescRecord(bytesOf("C"), bytesOf("see also")));

  runFileListPass(area, totals, cleaner);
  runExtDescPass(area, totals, cleaner);
  runFileListPass(next, totals, cleaner);  // no .FB file: the flag is untouched
  runExtDescPass(next, totals, cleaner);

  ByteString games = readWholeFile(dir.file("GAMES.FBE"));
  EXPECT_EQ(std::string(games.begin() + 14, games.begin() + 23), "More Info");  // after "game."
  EXPECT_EQ(games[23], 'x');
  ByteString utils = readWholeFile(dir.file("UTILS.FBE"));
  EXPECT_EQ(std::string(utils.begin() + 14, utils.begin() + 22), "see Also");  // after "...x"
  EXPECT_EQ(totals.recordCount, 3u);
  EXPECT_FALSE(fileExists(dir.file("UTILS.FB")));
}

// Random records of any bytes, any length byte and any file length: the
// passes give the bytes, count and flag of rewriting one record at a time,
// keep every byte outside the texts and every non-letter, and a second run
// changes nothing; with either letters, which the pass takes from the
// cleaner it is given.
TEST_F(AreaPassesTest, BlocksMatchOneRecordAtATime) {
  std::mt19937_64 random(20261222);
  for (int round = 0; round < 40; ++round) {
    const Letters letters = round / 2 % 2 == 0 ? Letters::ascii : Letters::cp437;
    SCOPED_TRACE(round);
    for (std::size_t recordSize : {kFileListRecordSize, kExtDescRecordSize}) {
      std::size_t length = std::size_t(random() % (recordSize * 600));
      // The passes move the most whole records that fit in 1 MiB at a time:
      // exactly one such block, a block and a record, and three blocks with a
      // short piece after them.
      const std::size_t block = (std::size_t(1) << 20) / recordSize * recordSize;
      if (round == 0) length = block;
      if (round == 1) length = block + recordSize;
      if (round == 2) length = 3 * block + 3;
      ByteString file(length);
      for (Byte& b : file) b = random() % 3 == 0 ? Byte(random()) : Byte("aZ .'-x9\x9a\x81"[random() % 10]);
      bool flag = random() % 2 == 0;
      // Every other round a file that is clean but for one record in about
      // fifty, so that only some records are written.
      if (round % 2 == 1) {
        CaseCleaner cleaning(letters);
        std::uint64_t ignored = 0;
        if (flag) cleaning.cleanExtendedText(bytesOf(" "));
        file = rewriteOneByOne(file, recordSize, cleaning, ignored);
        for (std::size_t at = 14; at < file.size(); at += recordSize * (1 + random() % 100)) {
          file[at] = Byte(file[at] ^ (isAsciiUpper(file[at]) || isAsciiLower(file[at]) ? 0x20 : 0));
        }
      }
      CaseCleaner reference(letters);
      CaseCleaner actual(letters);
      if (flag) {
        reference.cleanExtendedText(bytesOf(" "));
        actual.cleanExtendedText(bytesOf(" "));
      }
      std::uint64_t expectedCount = 0;
      ByteString expected = rewriteOneByOne(file, recordSize, reference, expectedCount);

      writeWholeFile(fileOf(recordSize), file);
      RunTotals count;
      // On each thread budget in turn.
      runPass(recordSize, count, actual, nullptr, kThreadChoices[std::size_t(round) % std::size(kThreadChoices)]);
      ByteString after = readWholeFile(fileOf(recordSize));
      ASSERT_EQ(after, expected);
      EXPECT_EQ(count.recordCount, expectedCount);
      EXPECT_EQ(count.changedRecords, changedRecords(file, after, recordSize));
      EXPECT_EQ(actual.wordStart(), reference.wordStart());
      for (std::size_t i = 0; i < file.size(); ++i) {
        if (toLowerCase(file[i], letters) != toLowerCase(after[i], letters) ||
            (i % recordSize < 14 && file[i] != after[i])) {
          FAIL() << "byte " << i << " changed beyond its letter case";
        }
      }

      CaseCleaner again(letters);
      if (flag) again.cleanExtendedText(bytesOf(" "));
      RunTotals secondCount;
      runPass(recordSize, secondCount, again);
      EXPECT_EQ(readWholeFile(fileOf(recordSize)), after);
    }
  }
}

// Texts of words in any case, with a random keep list drawn from the same
// words, multi-word entries and entries holding separators among them: the
// passes give what cleaning and putting back the kept words record by record
// gives, change only letter case, and a second run changes nothing.
// The texts of a file as a preview tells of them: a description as its
// length byte counts it, never past the record; all after the first 14
// bytes of an extended record; a short piece within its own bytes.
std::vector<ByteString> textsOf(const ByteString& file, std::size_t recordSize) {
  std::vector<ByteString> texts;
  for (std::size_t offset = 0; offset < file.size(); offset += recordSize) {
    std::size_t size = std::min(recordSize, file.size() - offset);
    if (size <= 14) {
      texts.emplace_back();
      continue;
    }
    std::size_t length = recordSize == kFileListRecordSize ? std::min<std::size_t>(file[offset + 13], size - 14) : size - 14;
    texts.emplace_back(file.begin() + std::ptrdiff_t(offset + 14), file.begin() + std::ptrdiff_t(offset + 14 + length));
  }
  return texts;
}

// A preview tells of every text as read, before it is cleaned, in file
// order, with and without a keep list, over several blocks, on each thread
// budget; when the file grows while it is read, each record is told of
// once, as it was read. The word tally, counting on the workers, gets the
// same texts in the same order: its suggested list is that of a tally of
// them in turn.
TEST_F(AreaPassesTest, PreviewTellsOfEveryTextAsRead) {
  std::mt19937_64 random(20);
  const KeepList keepList = std::get<KeepList>(KeepList::parse(bytesOf("BBS\nANSI\n")));
  for (std::size_t recordSize : {kFileListRecordSize, kExtDescRecordSize}) {
    for (bool keep : {false, true}) {
      for (bool grows : {false, true}) {
        for (unsigned threads : kThreadChoices) {
          SCOPED_TRACE(std::to_string(recordSize) + (keep ? " kept" : "") + (grows ? " grows, " : ", ") + describe(threads));
          ByteString file;
          for (std::size_t r = 0; r < 9000; ++r) {
            ByteString text = bytesOf("bbs ANSI text " + std::to_string(random()) + (r % 3 == 0 ? " Zip" : " zip"));
            std::optional<Byte> length;
            if (r % 7 == 0) length = Byte(random() % 256);
            append(file, recordSize == kFileListRecordSize ? builder::fileListRecord(bytesOf("F.ZIP"), text, {}, length)
                                                           : builder::extDescRecord(bytesOf("F.ZIP"), text));
          }
          ByteString whole = file;
          file.resize(file.size() - recordSize / 2);
          writeWholeFile(fileOf(recordSize), file);
          std::vector<ByteString> told;
          CaseCleaner with;
          RunTotals count;
          WorkerPool own(threads);
          SharedWordTally tally(Letters::ascii, own);
          AreaPasses passes(session, paths, count, with, own, PassMode::preview);
          if (keep) passes.setKeepList(keepList);
          passes.setWordTally(tally);
          passes.setTextListener([&](Bytes text) {
            // When the first text is told of, the last block may or may not
            // have been read ahead: the file grows by the rest of its last
            // record and one record more, appended as a BBS appends, in one
            // write, so that a read beside it sees the file before or after.
            if (grows && told.empty()) {
              ByteString more(whole.end() - std::ptrdiff_t(recordSize / 2), whole.end());
              append(more, Bytes(whole).first(recordSize));
              std::ofstream out(builder::hostPathOf(fileOf(recordSize)), std::ios::binary | std::ios::app);
              out.write(reinterpret_cast<const char*>(more.data()), std::streamsize(more.size()));
            }
            told.emplace_back(text.begin(), text.end());
          });
          if (recordSize == kFileListRecordSize) passes.runFileListPass(area);
          else passes.runExtDescPass(area);
          ByteString expected = grows ? readWholeFile(fileOf(recordSize)) : file;
          const std::vector<ByteString> texts = textsOf(expected, recordSize);
          EXPECT_TRUE(told == texts);
          EXPECT_EQ(count.recordCount, told.size());
          WordTally inTurn;
          for (const ByteString& text : texts) inTurn.addText(text);
          const WordTally counted = tally.finish();
          EXPECT_EQ(counted.textCount(), inTurn.textCount());
          EXPECT_EQ(charsOf(suggestedKeepList(counted, KeepList())), charsOf(suggestedKeepList(inTurn, KeepList())));
        }
      }
    }
  }
}

TEST_F(AreaPassesTest, KeptWordsMatchAPlainReference) {
  const std::vector<std::string> words = {"bbs",  "ANSI", "ega/vga", "dos",    "v1.4",  "Mr.",   "bill",   "II",
                                          "x-ray", "4mb", "zip",     "(c)",    "game",  "the",   "don't",  "\x84kit",
                                          "m\x94" "bel", "\x90" "cole"};
  std::mt19937_64 random(14);
  for (int round = 0; round < 30; ++round) {
    const Letters letters = round % 2 == 0 ? Letters::ascii : Letters::cp437;
    SCOPED_TRACE(round);
    std::vector<ByteString> entries;
    std::string listFile;
    for (std::size_t i = 0; i < 1 + random() % 10; ++i) {
      std::string entry = words[random() % words.size()];
      if (random() % 4 == 0) entry += std::string(random() % 2 == 0 ? " " : "/") + words[random() % words.size()];
      for (char& c : entry) c = random() % 2 == 0 ? char(toUpperCase(Byte(c), letters)) : char(toLowerCase(Byte(c), letters));
      listFile += (random() % 3 == 0 ? "  " : "") + entry + (random() % 2 == 0 ? "\r\n" : "\n");
    }
    std::variant<KeepList, KeepListProblem> parsed = KeepList::parse(bytesOf(listFile), letters);
    ASSERT_TRUE(std::holds_alternative<KeepList>(parsed));
    const KeepList& keepList = std::get<KeepList>(parsed);
    for (std::size_t i = 0; i < keepList.size(); ++i) entries.emplace_back(keepList.entry(i).begin(), keepList.entry(i).end());

    for (std::size_t recordSize : {kFileListRecordSize, kExtDescRecordSize}) {
      ByteString file;
      // The first rounds run over more than one block of records.
      std::size_t records = round < 2 ? 9000 : 1 + random() % 3000;
      for (std::size_t r = 0; r < records; ++r) {
        ByteString text;
        while (text.size() < 120) {
          std::string word = words[random() % words.size()];
          for (char& c : word) c = random() % 3 == 0 ? char(toUpperCase(Byte(c), Letters::cp437)) : c;
          append(text, word);
          text.push_back(Byte(" ,-./0a"[random() % 7]));
        }
        ByteString record = recordSize == kFileListRecordSize
                                ? builder::fileListRecord(bytesOf("F.ZIP"), Bytes(text).first(std::min<std::size_t>(text.size(), random() % 131)))
                                : builder::extDescRecord(bytesOf("F.ZIP"), text);
        append(file, record);
      }
      if (random() % 2 == 0) file.resize(file.size() - random() % recordSize);  // a short last piece
      CaseCleaner reference(letters);
      CaseCleaner actual(letters);
      std::uint64_t expectedCount = 0;
      ByteString expected = rewriteOneByOne(file, recordSize, reference, expectedCount, entries);

      writeWholeFile(fileOf(recordSize), file);
      RunTotals count;
      // The keep list's work shared in every way the passes may share it.
      runPass(recordSize, count, actual, &keepList, kThreadChoices[std::size_t(round) % std::size(kThreadChoices)]);
      ByteString after = readWholeFile(fileOf(recordSize));
      ASSERT_EQ(after, expected);
      EXPECT_EQ(count.recordCount, expectedCount);
      EXPECT_EQ(count.changedRecords, changedRecords(file, after, recordSize));
      EXPECT_EQ(actual.wordStart(), reference.wordStart());
      for (std::size_t i = 0; i < file.size(); ++i) {
        ASSERT_EQ(toLowerCase(file[i], letters), toLowerCase(after[i], letters)) << "byte " << i;
      }

      CaseCleaner again(letters);
      RunTotals secondCount;
      runPass(recordSize, secondCount, again, &keepList);
      EXPECT_EQ(readWholeFile(fileOf(recordSize)), after);
      EXPECT_EQ(secondCount.changedRecords, 0u);
    }
  }
}

}  // namespace

// Files of many blocks, each block clean or in need of changes, in the
// patterns that decide how the lanes share them: after a clean block the
// next are read without a lock, and one that then needs changes is read
// again under its lock; after a block with changes the next are read under
// theirs. 'C' is a clean block, 'D' one that changes throughout, 'f' and 'l'
// blocks whose first or last record alone changes. On one lane and on
// several, the pass gives the bytes, count and flag of rewriting one record
// at a time, counts as changed exactly the records that differ, and a second
// run finds nothing to change.
TEST_F(AreaPassesTest, BlocksSharedByTwoThreadsMatchOneRecordAtATime) {
  const char* patterns[] = {"CCCCC", "DDDDD", "CDCDC", "DCDCD", "CCDDC", "fClDl", "DlCfC"};
  std::mt19937_64 random(20261223);
  for (std::size_t recordSize : {kFileListRecordSize, kExtDescRecordSize}) {
    const std::size_t block = (std::size_t(1) << 20) / recordSize * recordSize;
    const std::size_t perBlock = block / recordSize;
    for (const char* pattern : patterns) {
      const Letters letters = pattern[1] == 'C' ? Letters::ascii : Letters::cp437;
      // Some files end in a short piece, which the run's thread reads.
      const std::size_t piece = pattern[0] == 'D' ? 100 : 0;
      SCOPED_TRACE(testing::Message() << recordSize << " " << pattern << " piece " << piece);
      const std::size_t blocks = std::strlen(pattern);
      ByteString dirty(blocks * block + piece);
      for (Byte& b : dirty) b = random() % 3 == 0 ? Byte(random()) : Byte("aZ .'-x9\x9a\x81"[random() % 10]);
      CaseCleaner start(letters);
      std::uint64_t ignored = 0;
      const ByteString clean = rewriteOneByOne(dirty, recordSize, start, ignored);
      // Cleaning changes no byte's standing as a separator, so clean and
      // dirty blocks may follow each other with the flag they carry.
      ByteString file = clean;
      auto takeDirty = [&](std::size_t from, std::size_t to) {
        std::copy(dirty.begin() + std::ptrdiff_t(from), dirty.begin() + std::ptrdiff_t(to),
                  file.begin() + std::ptrdiff_t(from));
      };
      for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t first = b * block;
        if (pattern[b] == 'D') takeDirty(first, first + block);
        if (pattern[b] == 'f') takeDirty(first, first + recordSize);
        if (pattern[b] == 'l') takeDirty(first + (perBlock - 1) * recordSize, first + block);
      }
      CaseCleaner reference(letters);
      std::uint64_t expectedCount = 0;
      ByteString expected = rewriteOneByOne(file, recordSize, reference, expectedCount);
      std::uint64_t differing = 0;
      for (std::size_t at = 0; at < file.size(); at += recordSize) {
        std::size_t size = std::min(recordSize, file.size() - at);
        differing += !std::equal(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + size),
                                 expected.begin() + std::ptrdiff_t(at));
      }

      for (unsigned threads : kThreadChoices) {
        SCOPED_TRACE(describe(threads));
        writeWholeFile(fileOf(recordSize), file);
        RunTotals count;
        CaseCleaner actual(letters);
        runPass(recordSize, count, actual, nullptr, threads);
        ASSERT_EQ(readWholeFile(fileOf(recordSize)), expected);
        EXPECT_EQ(count.recordCount, expectedCount);
        EXPECT_EQ(count.changedRecords, differing);
        EXPECT_EQ(actual.wordStart(), reference.wordStart());

        RunTotals again;
        CaseCleaner second(letters);
        runPass(recordSize, again, second, nullptr, threads);
        EXPECT_EQ(again.changedRecords, 0u);
        EXPECT_EQ(readWholeFile(fileOf(recordSize)), expected);
      }
    }
  }
}

namespace {

// A file of three blocks and a short piece, clean but for records changed
// here and there and one stretch that changes throughout, in mixed case.
ByteString sparselyDirtyFile(std::size_t recordSize, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const std::size_t block = (std::size_t(1) << 20) / recordSize * recordSize;
  ByteString file(3 * block + 100);
  for (Byte& b : file) b = random() % 3 == 0 ? Byte(random()) : Byte("aZ .'-x9"[random() % 8]);
  CaseCleaner cleaning;
  std::uint64_t ignored = 0;
  ByteString clean = rewriteOneByOne(file, recordSize, cleaning, ignored);
  // Cleaning changes no byte's standing as a separator, so dirty records may
  // stand among clean ones.
  for (std::size_t at = 0; at < file.size(); at += recordSize) {
    bool dirty = random() % 40 == 0 || (at > block && at < block + 300 * recordSize);
    if (!dirty) std::copy_n(clean.begin() + std::ptrdiff_t(at), std::min(recordSize, file.size() - at),
                            file.begin() + std::ptrdiff_t(at));
  }
  return file;
}

}  // namespace

// The journal keeps what the writes change, in file order, one entry for
// each run of changed records: its old bytes as they were in the file and
// the hash of its bytes as a record-at-a-time rewrite leaves them, so that
// putting back every entry's old bytes gives the file as it was. With and
// without a keep list, on each thread budget.
TEST_F(AreaPassesTest, JournalKeepsEveryChangeWithItsBytesBeforeAndAfter) {
  std::variant<KeepList, KeepListProblem> parsed = KeepList::parse(bytesOf("zip\nX-RAY\n"));
  ASSERT_TRUE(std::holds_alternative<KeepList>(parsed));
  const KeepList& keepList = std::get<KeepList>(parsed);
  const std::vector<ByteString> entries = {bytesOf("zip"), bytesOf("X-RAY")};
  for (std::size_t recordSize : {kFileListRecordSize, kExtDescRecordSize}) {
    for (bool keeping : {false, true}) {
      for (unsigned threads : kThreadChoices) {
        SCOPED_TRACE(testing::Message() << recordSize << (keeping ? " kept, " : ", ") << describe(threads));
        const ByteString file = sparselyDirtyFile(recordSize, recordSize + threads);
        CaseCleaner reference;
        std::uint64_t ignored = 0;
        const ByteString expected =
            rewriteOneByOne(file, recordSize, reference, ignored, keeping ? entries : std::vector<ByteString>{});
        writeWholeFile(fileOf(recordSize), file);
        std::remove(dir.file("QUORL.UND").c_str());

        RunTotals count;
        {
          CaseCleaner actual;
          UndoJournal journal(session, JournalUse::keep, Letters::ascii, readLocalClock());
          WorkerPool own(threads);
          AreaPasses passes(session, paths, count, actual, own);
          if (keeping) passes.setKeepList(keepList);
          passes.setJournal(journal);
          if (recordSize == kFileListRecordSize) passes.runFileListPass(area);
          else passes.runExtDescPass(area);
          journal.markComplete(readLocalClock(), {count.recordCount, count.changedRecords, 0});
          session.closeAll();
        }
        ASSERT_EQ(readWholeFile(fileOf(recordSize)), expected);

        FileSession reading;
        std::optional<DataFile> kept = DataFile::openExisting(reading, bytesOf("QUORL.UND"), Purpose::read);
        ASSERT_TRUE(kept);
        const JournalLayout layout = readJournalLayout(*kept);
        ASSERT_EQ(layout.runs.size(), 1u);
        const JournalRun& run = layout.runs[0];
        EXPECT_EQ(run.ending, RunEnd::complete);
        EXPECT_EQ(run.recordCount, count.changedRecords);
        EXPECT_EQ(count.changedRecords, changedRecords(file, expected, recordSize));
        // Every record the journal holds names the bytes the run wrote, in
        // file order, and its flips give back the bytes as they were.
        ByteString undone = expected;
        std::int64_t keptTo = 0;
        std::size_t files = 0;
        JournalRunReader reader(*kept, run);
        for (JournalRunReader::Kind kind; (kind = reader.next()) != JournalRunReader::Kind::end;) {
          if (kind == JournalRunReader::Kind::file) {
            ++files;
            EXPECT_EQ(reader.file().name, bytesOf(recordSize == kFileListRecordSize ? "GAMES.FB" : "GAMES.FBE"));
            EXPECT_EQ(reader.file().recordSize, recordSize);
            continue;
          }
          ASSERT_EQ(kind, JournalRunReader::Kind::entry);
          for (const JournalRecord& record : reader.records()) {
            EXPECT_GE(record.offset, keptTo) << "out of order or overlapping";
            EXPECT_EQ(record.offset % std::int64_t(recordSize), 0);
            const std::size_t at = std::size_t(record.offset);
            ASSERT_LE(at + record.size, expected.size());
            EXPECT_EQ(record.newHash, hash64(Bytes(expected).subspan(at, record.size)));
            EXPECT_TRUE(applyFlips(record.flips, Letters::ascii, undone.data() + at, record.size, 0, record.size, 0,
                                   record.size));
            keptTo = record.offset + std::int64_t(record.size);
          }
        }
        EXPECT_EQ(files, 1u);
        EXPECT_EQ(undone, file);
      }
    }
  }
}

// A journal that cannot be started stops the run before its first write,
// with every lock let go and every file closed, however the blocks were
// shared; and a run without a journal writes all the same.
TEST_F(AreaPassesTest, JournalThatFailsStopsTheRunBeforeItsWrite) {
  const ByteString file = sparselyDirtyFile(kFileListRecordSize, 5);
  ASSERT_TRUE(std::filesystem::create_directory(builder::hostPathOf(dir.file("QUORL.UND"))));
  for (unsigned threads : kThreadChoices) {
    SCOPED_TRACE(describe(threads));
    writeWholeFile(fileOf(kFileListRecordSize), file);
    RunTotals count;
    CaseCleaner actual;
    UndoJournal journal(session, JournalUse::keep, Letters::ascii, readLocalClock());
    WorkerPool own(threads);
    AreaPasses passes(session, paths, count, actual, own);
    passes.setJournal(journal);
    try {
      passes.runFileListPass(area);
      FAIL() << "the run went on";
    } catch (const RunFailure& failure) {
      EXPECT_TRUE(journal.failed()) << failure.message;
    }
    session.closeAllQuietly();
    EXPECT_EQ(session.openFileCount(), 0u);
    EXPECT_EQ(readWholeFile(fileOf(kFileListRecordSize)), file);
  }
}

// A preview tells the text listener every text as it is in the file, once
// and in file order, and the change listener every change, also when the
// file grows after its short last piece was read: that record is read again
// whole and its text told once, whole.
TEST_F(AreaPassesTest, TextListenerHearsEveryTextOnceInRunOrder) {
  for (std::size_t recordSize : {kFileListRecordSize, kExtDescRecordSize}) {
    for (bool grows : {false, true}) {
      SCOPED_TRACE(testing::Message() << recordSize << (grows ? " grows" : ""));
      const std::size_t block = (std::size_t(1) << 20) / recordSize * recordSize;
      ByteString whole = sparselyDirtyFile(recordSize, 7);
      whole.resize(block + 3 * recordSize);
      // The file ends 20 bytes into its last record until it grows.
      const std::size_t shortSize = whole.size() - recordSize + 20;
      writeWholeFile(fileOf(recordSize), Bytes(whole).first(grows ? shortSize : whole.size()));
      const ByteString before = grows ? whole : readWholeFile(fileOf(recordSize));

      std::vector<ByteString> texts;
      std::vector<std::uint64_t> changed;
      RunTotals count;
      CaseCleaner actual;
      // With a worker the last block is read ahead while the run's thread
      // tells the texts of the block before, which is when the file grows
      // here.
      WorkerPool two(2);
      AreaPasses passes(session, paths, count, actual, two, PassMode::preview);
      std::size_t toldBeforeGrowth = block / recordSize;
      passes.setTextListener([&](Bytes text) {
        texts.emplace_back(text.begin(), text.end());
        if (grows && texts.size() == toldBeforeGrowth) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          writeWholeFile(fileOf(recordSize), whole);
        }
      });
      passes.setChangeListener([&](Bytes, const RecordChange& change) { changed.push_back(change.recordNumber); });
      if (recordSize == kFileListRecordSize) passes.runFileListPass(area);
      else passes.runExtDescPass(area);

      EXPECT_EQ(readWholeFile(fileOf(recordSize)), before);
      CaseCleaner reference;
      std::uint64_t records = 0;
      ByteString cleaned = rewriteOneByOne(before, recordSize, reference, records);
      std::vector<ByteString> expectedTexts;
      std::vector<std::uint64_t> expectedChanged;
      for (std::size_t at = 0, number = 1; at < before.size(); at += recordSize, ++number) {
        std::size_t size = std::min(recordSize, before.size() - at);
        std::size_t length = size <= 14 ? 0 : size - 14;
        if (recordSize == kFileListRecordSize && size > 14) length = std::min<std::size_t>(before[at + 13], length);
        expectedTexts.emplace_back(before.begin() + std::ptrdiff_t(at + 14), before.begin() + std::ptrdiff_t(at + 14 + length));
        if (!std::equal(before.begin() + std::ptrdiff_t(at), before.begin() + std::ptrdiff_t(at + size),
                        cleaned.begin() + std::ptrdiff_t(at))) {
          expectedChanged.push_back(number);
        }
      }
      EXPECT_TRUE(texts == expectedTexts) << texts.size() << " texts told, " << expectedTexts.size() << " expected";
      EXPECT_EQ(changed, expectedChanged);
      EXPECT_EQ(count.recordCount, records);
      EXPECT_EQ(count.changedRecords, expectedChanged.size());
      EXPECT_EQ(actual.wordStart(), reference.wordStart());
    }
  }
}

// A request to stop, before the pass or while it writes, ends it with
// RunStopped between two blocks, on each thread budget: every block before
// the stop recased as one record at a time recases it, none after it
// touched, no write cut, nothing left open.
TEST_F(AreaPassesTest, StopRequestEndsThePassBetweenBlocks) {
  const std::size_t recordSize = kFileListRecordSize;
  const std::size_t block = (std::size_t(1) << 20) / recordSize * recordSize;
  std::mt19937_64 random(31);
  ByteString file(12 * block);
  for (Byte& b : file) b = Byte("aZ .'-x9"[random() % 8]);
  CaseCleaner reference;
  std::uint64_t ignored = 0;
  const ByteString expected = rewriteOneByOne(file, recordSize, reference, ignored);
  for (bool before : {true, false}) {
    for (unsigned threads : kThreadChoices) {
      SCOPED_TRACE(testing::Message() << (before ? "before the pass, " : "during it, ") << describe(threads));
      writeWholeFile(fileOf(recordSize), file);
      std::atomic<int> flag{before ? 15 : 0};
      const StopRequest stop{&flag};
      RunTotals count;
      CaseCleaner actual;
      WorkerPool own(threads);
      AreaPasses passes(session, paths, count, actual, own);
      passes.setStopRequest(stop);
      std::thread stopper;
      if (!before) {
        stopper = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          flag = 2;
        });
      }
      bool stopped = false;
      try {
        passes.runFileListPass(area);
      } catch (const RunStopped&) {
        stopped = true;
      }
      if (stopper.joinable()) stopper.join();
      EXPECT_TRUE(stopped || !before);
      EXPECT_EQ(session.openFileCount(), 0u);
      const ByteString after = readWholeFile(fileOf(recordSize));
      ASSERT_EQ(after.size(), file.size());
      std::size_t done = 0;
      while (done < file.size() && std::equal(after.begin() + std::ptrdiff_t(done), after.begin() + std::ptrdiff_t(done + block),
                                              expected.begin() + std::ptrdiff_t(done))) {
        done += block;
      }
      if (before) {
        EXPECT_EQ(done, 0u);
      }
      EXPECT_TRUE(std::equal(after.begin() + std::ptrdiff_t(done), after.end(), file.begin() + std::ptrdiff_t(done)))
          << "bytes changed after the first block not recased, at " << done;
      if (!stopped) {
        EXPECT_EQ(done, file.size());
      }
    }
  }
}
