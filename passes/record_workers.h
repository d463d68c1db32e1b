// RecordWorkers shares the work on the records of a block out among a few
// threads: putting kept words back into cleaned texts, and comparing each
// record with its bytes as read, depends on nothing outside the record, and
// on a list of a few hundred words costs several times what the cleaning
// does. The cleaning itself stays on the run's thread, since the flag it
// carries runs from one text into the next.
//
// The helper threads wait between blocks and end with the RecordWorkers; a
// run without a keep list starts none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class RecordWorkers {
 public:
  // The work on the records `first` up to `end`.
  using Work = std::function<void(std::size_t first, std::size_t end)>;

  // Starts `helpers` threads beside the calling one.
  explicit RecordWorkers(unsigned helpers);
  ~RecordWorkers();
  RecordWorkers(const RecordWorkers&) = delete;
  RecordWorkers& operator=(const RecordWorkers&) = delete;

  // The helpers worth starting here: one less than the processors, at most
  // seven, since beyond that the shares of a block grow too small to pay for
  // waking the threads.
  static unsigned helpersForThisMachine();

  // Calls `work` on shares of the records 0 up to `count` that cover each
  // once, on the helpers and on the calling thread together, and returns when
  // all are done. Requires: `work` touches nothing that another share does.
  void forEach(std::size_t count, const Work& work);

  // Like forEach, but the shares go to the helpers alone while the calling
  // thread runs `meanwhile` (the passes read the next block of records then);
  // returns when both are done. A failure that `meanwhile` throws reaches the
  // caller once the helpers are done, since their shares may use what the
  // caller's unwinding frees.
  void forEachWhile(std::size_t count, const Work& work, const std::function<void()>& meanwhile);

  // How many shares forEach makes, and where share `index` of `count`
  // records begins (shareStart(count, shares()) is `count`), so that a caller
  // can prepare what each share needs before they start.
  unsigned shares() const { return unsigned(helpers_.size()) + 1; }
  // How many shares forEachWhile makes.
  unsigned sharesBeside() const { return helpers_.empty() ? 1 : unsigned(helpers_.size()); }
  static std::size_t shareStart(std::size_t count, unsigned index, unsigned shares) {
    return count * index / shares;
  }

 private:
  void serve(unsigned index);
  // Starts a round of `shares` shares on the helpers, and waits for it.
  void startRound(std::size_t count, const Work& work, unsigned shares);
  void waitForRound();
  // Share `index` of `shares` of `count` records.
  static void share(std::size_t count, unsigned index, unsigned shares, const Work& work);

  std::vector<std::thread> helpers_;
  const Work* work_ = nullptr;
  std::size_t count_ = 0;
  unsigned shares_ = 1;
  bool stopping_ = false;
  // Goes up by one for every forEach; the helpers wait for it to move.
  std::atomic<std::uint32_t> round_{0};
  // The helpers still at their share of this round.
  std::atomic<std::uint32_t> busy_{0};
};
