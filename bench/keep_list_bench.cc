// quorl-keep-bench: what the keep list adds to the cleaning of a block.
//
// On the records the file-base builder makes for the benchmark base, one
// 1 MiB block of each record kind held in the cache as the passes hold it, it
// times the case cleaner alone and the cleaner followed by the keep list's
// pass with a list of 200 entries of the kind a sysop keeps (acronyms, Roman
// numerals, DOS file names, a few names of several words). Each figure is the
// median of the rounds, taken in turn so that drift in the machine hits all
// alike; the ratio is against the cleaner alone in the same run.
//
// Then --suggest-keep's counting of the same texts, one text at a time as the
// passes hand them over, into a tally that has seen them before (as in a
// large base, whose words mostly repeat).
//
//   quorl-keep-bench [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "text/case_cleaner.h"
#include "text/keep_list.h"
#include "text/keep_suggestion.h"
#include "tools/file_base_builder.h"

namespace {

using Clock = std::chrono::steady_clock;


// The bench base: 512 MiB in .FB and .FBE records in equal numbers.
constexpr double kBenchBaseRecordsPerKind = double(std::uint64_t(512) << 20) / 402.0;

struct Kind {
  const char* name;
  ByteString records;
  std::size_t recordSize;
  TextRun run;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Way {
  const char* name;
  bool withCleaner;
  void (*keep)(const KeepList&, const TextRun&);  // none for the cleaner alone
  std::vector<double> seconds[2];                 // a round's time for each kind
};

void applyFastest(const KeepList& list, const TextRun& run) { list.apply(run); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
  }
  std::variant<KeepList, KeepListProblem> parsed = KeepList::parse(bytesOf(builder::kBenchKeepList));
  if (!std::holds_alternative<KeepList>(parsed)) {
    std::fprintf(stderr, "quorl-keep-bench: the built-in list is refused\n");
    return 1;
  }
  const KeepList list = std::get<KeepList>(std::move(parsed));

  using namespace builder;
  RandomOptions options;
  options.areas = 1;
  options.fileListRecords = int((std::size_t(1) << 20) / kFileListRecordSize);
  options.extDescRecords = int((std::size_t(1) << 20) / kExtDescRecordSize);
  options.oddShapes = false;
  FileBase one = randomFileBase(options);
  Kind kinds[] = {{".FB", *one.areas[0].fileList, kFileListRecordSize, {}},
                  {".FBE", *one.areas[0].extDesc, kExtDescRecordSize, {}}};
  kinds[0].run = TextRun{.first = kinds[0].records.data() + kDescriptionLengthOffset,
                         .stride = kFileListRecordSize,
                         .count = kinds[0].records.size() / kFileListRecordSize,
                         .size = kFileListRecordSize - kTextOffset,
                         .length = TextLength::lengthPrefixed,
                         .firstCharacter = FirstCharacter::upperCase};
  kinds[1].run = TextRun{.first = kinds[1].records.data() + kTextOffset,
                         .stride = kExtDescRecordSize,
                         .count = kinds[1].records.size() / kExtDescRecordSize,
                         .size = kExtDescRecordSize - kTextOffset};

  // The texts as the base holds them, for the tally, which counts them as read.
  const ByteString pristine[2] = {kinds[0].records, kinds[1].records};

  // How much of the block the list changes, as the run would see it.
  std::printf("quorl-keep-bench: %zu entries, %s loop, median of %d rounds over 1 MiB blocks\n", list.size(),
              keep_loops::haveAvx2() ? "AVX2" : "portable", rounds);
  for (Kind& kind : kinds) {
    CaseCleaner cleaner;
    cleaner.cleanRun(kind.run);
    ByteString cleaned = kind.records;
    list.apply(kind.run);
    std::size_t changed = 0;
    for (std::size_t r = 0; r < kind.run.count; ++r) {
      std::size_t at = r * kind.recordSize;
      changed += !std::equal(cleaned.begin() + std::ptrdiff_t(at), cleaned.begin() + std::ptrdiff_t(at + kind.recordSize),
                             kind.records.begin() + std::ptrdiff_t(at));
    }
    std::printf("  %-4s %zu records, %.1f%% changed by the list\n", kind.name, kind.run.count,
                100.0 * double(changed) / double(kind.run.count));
  }

  std::vector<Way> ways = {{"cleaner alone", true, nullptr, {}},
                           {"cleaner + keep list", true, applyFastest, {}},
                           {"keep list alone, portable", false, keep_loops::applyPortable, {}}};
  if (keep_loops::haveAvx2()) ways.push_back({"keep list alone, AVX2", false, keep_loops::applyAvx2, {}});
  constexpr int kRepeats = 40;
  for (int round = 0; round < rounds; ++round) {
    for (Way& way : ways) {
      for (int k = 0; k < 2; ++k) {
        Kind& kind = kinds[k];
        CaseCleaner cleaner;
        Clock::time_point start = Clock::now();
        for (int r = 0; r < kRepeats; ++r) {
          // Cleaned again each time, the texts lose what the list restored,
          // so each repeat restores it afresh as a run would.
          if (way.withCleaner) cleaner.cleanRun(kind.run);
          if (way.keep != nullptr) way.keep(list, kind.run);
        }
        way.seconds[k].push_back(std::chrono::duration<double>(Clock::now() - start).count() / kRepeats);
      }
    }
  }

  // The tally's rounds.
  struct TallyWay {
    const char* name;
    std::vector<double> seconds[2];
  };
  std::vector<TallyWay> tallyWays = {{"word tally", {}}};
  for (TallyWay& way : tallyWays) {
    WordTally tally(Letters::ascii);
    for (int round = 0; round <= rounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        const Kind& kind = kinds[k];
        Clock::time_point start = Clock::now();
        for (std::size_t r = 0; r < kind.run.count; ++r) {
          const Byte* text = pristine[k].data() + (kind.run.first - kind.records.data()) + r * kind.run.stride;
          std::size_t size = kind.run.size;
          if (kind.run.length == TextLength::lengthPrefixed) size = std::min<std::size_t>(*text++, size);
          tally.addText(Bytes(text, size));
        }
        if (round > 0) way.seconds[k].push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
    }
  }

  double baseline[2] = {median(ways[0].seconds[0]), median(ways[0].seconds[1])};
  for (const Way& way : ways) {
    std::printf("%-27s", way.name);
    double addedSeconds = 0;
    for (int k = 0; k < 2; ++k) {
      const Kind& kind = kinds[k];
      double seconds = median(way.seconds[k]);
      double records = double(kind.run.count);
      std::printf("  %s %5.1f ns a record %6.2f GB/s", kind.name, seconds * 1e9 / records,
                  records * double(kind.recordSize) / seconds / 1e9);
      if (way.withCleaner) std::printf(" (x%.2f)", seconds / baseline[k]);
      addedSeconds += (way.withCleaner ? seconds - baseline[k] : seconds) / records * kBenchBaseRecordsPerKind;
    }
    if (way.keep != nullptr) std::printf("  +%.1f ms on the 512 MiB bench base", addedSeconds * 1e3);
    else std::printf("  %.1f ms on the 512 MiB bench base",
                     (baseline[0] / double(kinds[0].run.count) + baseline[1] / double(kinds[1].run.count)) *
                         kBenchBaseRecordsPerKind * 1e3);
    std::printf("\n");
  }
  for (const TallyWay& way : tallyWays) {
    std::printf("%-27s", way.name);
    double seconds = 0;
    for (int k = 0; k < 2; ++k) {
      const Kind& kind = kinds[k];
      double median_ = median(way.seconds[k]);
      std::printf("  %s %5.1f ns a record (x%.1f the cleaner)", kind.name, median_ * 1e9 / double(kind.run.count),
                  median_ / baseline[k]);
      seconds += median_ / double(kind.run.count) * kBenchBaseRecordsPerKind;
    }
    std::printf("  %.1f ms on the 512 MiB bench base\n", seconds * 1e3);
  }
  return 0;
}
