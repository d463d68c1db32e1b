// SharedWordTally counts the texts of a run for --suggest-keep on helper
// threads, so that the counting, which costs several times what reading and
// cleaning the texts does, runs beside the walk instead of after each block.
// The run's thread copies each text into a batch as the passes tell of it;
// full batches go to the helpers, each of which keeps its own WordTally of
// the batches it took; at the end the tallies are merged. Each text carries
// its number in run order, so the merged tally is the one a single tally of
// every text in turn would be.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "text/bytes.h"
#include "text/keep_suggestion.h"
#include "text/letters.h"

class SharedWordTally {
 public:
  // With no helpers the texts are counted on the calling thread as they come.
  SharedWordTally(Letters letters, unsigned helpers);
  // Stops the helpers, also when the run ended early.
  ~SharedWordTally();
  SharedWordTally(const SharedWordTally&) = delete;
  SharedWordTally& operator=(const SharedWordTally&) = delete;

  // Counts `text`, the next text of the run.
  void addText(Bytes text);
  // Waits for the helpers to count every text added, and returns the tally
  // of them all.
  WordTally finish();

 private:
  // Texts one after another, with where each ends and the number of the
  // first.
  struct Batch {
    ByteString bytes;  // kBatchBytes, of which `used` hold texts
    std::size_t used = 0;
    std::vector<std::uint32_t> ends;  // kBatchBytes, of which `count` are texts'
    std::size_t count = 0;
    std::uint64_t firstNumber = 0;
  };
  // A batch is handed over about once for every block of records that the
  // passes read; smaller ones cost more in handing over than they saved at
  // the end, where the helpers count what they have in hand.
  static constexpr std::size_t kBatchBytes = std::size_t(1024) << 10;
  static constexpr std::size_t kBatchTexts = 16384;

  void serve(WordTally& tally);
  // Hands the batch in hand to the helpers and takes a free one.
  void handOver();
  void stop();

  WordTally own_;  // the tally of a run without helpers
  std::vector<WordTally> tallies_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  // Helpers wait on work_ for a full batch, the run's thread on room_ for a
  // free one.
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Batch> full_;
  std::vector<Batch> free_;
  bool stopping_ = false;
  Batch current_;
  std::uint64_t number_ = 0;
};
