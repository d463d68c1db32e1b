#include "passes/shared_word_tally.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Shared out among helpers, over many batches, the texts count as one tally
// of them all in turn: the counts, the first line, and the example of each
// suggestion, the first text in run order that holds it.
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
  for (unsigned helpers : {0u, 1u, 3u}) {
    SCOPED_TRACE(helpers);
    SharedWordTally shared(Letters::ascii, helpers);
    for (const ByteString& text : texts) shared.addText(text);
    WordTally tally = shared.finish();
    EXPECT_EQ(tally.textCount(), inTurn.textCount());
    EXPECT_EQ(tally.informativeTextCount(), inTurn.informativeTextCount());
    EXPECT_EQ(charsOf(suggestedKeepList(tally, KeepList())), charsOf(expected));
  }
}

// A run that ends early drops its tally: the helpers stop with it.
TEST(SharedWordTallyTest, StopsWithoutFinishing) {
  SharedWordTally shared(Letters::ascii, 2);
  for (int t = 0; t < 10000; ++t) shared.addText(bytesOf("Some BBS text " + std::to_string(t)));
}

}  // namespace
