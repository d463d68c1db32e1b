#include "passes/shared_word_tally.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Shared out among workers, over many batches, the texts count as one tally
// of them all in turn: the counts, the first line, and the example of each
// suggestion, the first text in run order that holds it; whether they come
// one at a time or as whole records of either kind, mixed.
TEST(SharedWordTallyTest, CountsAsOneTallyInTurn) {
  const std::vector<std::string> words = {"BBS", "bbs", "Bbs", "ANSI", "ansi", "DOS", "MS-DOS", "Zip", "ZIP",
                                          "zip", "v1.0", "386SX", "QEMM", "and", "AND", "the", "\x9A" "BER"};
  std::mt19937 random(21);
  std::vector<ByteString> texts;
  for (int t = 0; t < 40000; ++t) {
    ByteString text = bytesOf(std::to_string(t));
    for (int w = 0; w < 8; ++w) {
      append(text, random() % 5 == 0 ? ", " : " ");
      append(text, words[random() % words.size()]);
    }
    // Some padded as an extended text is, some all in capitals.
    if (random() % 3 == 0) text.resize(243, 0);
    if (random() % 7 == 0) {
      for (Byte& c : text) c = toAsciiUpper(c);
    }
    texts.push_back(text);
  }
  WordTally inTurn;
  for (const ByteString& text : texts) inTurn.addText(text);
  const ByteString expected = suggestedKeepList(inTurn, KeepList());
  // The same texts as records: an extended record holds a text of up to
  // 243 bytes, padded with NULs as the tally sees it.
  ByteString records;
  std::vector<std::size_t> firsts;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    ByteString record(kExtDescKind.recordSize, 0);
    std::copy_n(texts[t].begin(), std::min<std::size_t>(texts[t].size(), 243), record.begin() + 14);
    append(records, record);
  }
  WordTally inTurnAsRecords;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    inTurnAsRecords.addText(kExtDescKind.textOf(records.data() + t * kExtDescKind.recordSize, kExtDescKind.recordSize));
  }
  const ByteString expectedAsRecords = suggestedKeepList(inTurnAsRecords, KeepList());
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    SharedWordTally shared(Letters::ascii, pool);
    for (const ByteString& text : texts) shared.addText(text);
    WordTally tally = shared.finish();
    EXPECT_EQ(tally.textCount(), inTurn.textCount());
    EXPECT_EQ(tally.informativeTextCount(), inTurn.informativeTextCount());
    EXPECT_EQ(charsOf(suggestedKeepList(tally, KeepList())), charsOf(expected));

    // Blocks of records, of every size up to a few thousand records, with
    // a text alone between some of them.
    SharedWordTally byRecords(Letters::ascii, pool);
    WordTally mixedInTurn;
    std::size_t next = 0;
    while (next < texts.size()) {
      const std::size_t count = std::min<std::size_t>(texts.size() - next, 1 + random() % 4000);
      byRecords.addRecords(kExtDescKind, records.data() + next * kExtDescKind.recordSize, count * kExtDescKind.recordSize,
                           count);
      for (std::size_t t = next; t < next + count; ++t) {
        mixedInTurn.addText(kExtDescKind.textOf(records.data() + t * kExtDescKind.recordSize, kExtDescKind.recordSize));
      }
      next += count;
      if (random() % 3 == 0) {
        byRecords.addText(bytesOf("Between BBS and ANSI"));
        mixedInTurn.addText(bytesOf("Between BBS and ANSI"));
      }
    }
    WordTally fromRecords = byRecords.finish();
    EXPECT_EQ(fromRecords.textCount(), mixedInTurn.textCount());
    EXPECT_EQ(charsOf(suggestedKeepList(fromRecords, KeepList())), charsOf(suggestedKeepList(mixedInTurn, KeepList())));
  }
  EXPECT_FALSE(expectedAsRecords.empty());
}

// A run that ends early drops its tally: the batches in hand are waited for.
TEST(SharedWordTallyTest, StopsWithoutFinishing) {
  WorkerPool pool(3);
  SharedWordTally shared(Letters::ascii, pool);
  for (int t = 0; t < 100000; ++t) shared.addText(bytesOf("Some BBS text " + std::to_string(t)));
}

}  // namespace
