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
//   quorl-keep-bench [--rounds N] [--lists DIR]
//
// With --lists, it writes the lists of 200 and 2,000 entries with 10 in the
// texts into DIR as KEEP200.KEP and KEEP2000.KEP, for runs over a base, and
// measures nothing.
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
  const KeepList* list = nullptr;                 // the builder's when none
};

// Whether `entry` may match anywhere in `folded`, the texts in lower case:
// only if its bytes are there in lower case.
bool mayBeIn(const std::string& folded, std::string entry) {
  for (char& c : entry) c = char(toAsciiLower(Byte(c)));
  return folded.find(entry) != std::string::npos;
}

// A list of `size` entries of which `inTexts` match in the texts (`matches`)
// and the others are nowhere in `folded`: the builder's entries first, then
// DOS file names and acronyms that no text holds, as a sysop's list of many
// years grows.
template <typename Matches>
std::string listOf(std::size_t size, std::size_t inTexts, const std::string& folded, Matches matches) {
  std::vector<std::string> found;
  std::vector<std::string> absent;
  std::string_view lines = builder::kBenchKeepList;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    std::string line(lines.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (!mayBeIn(folded, line)) {
      absent.push_back(line);
    } else if (matches(line)) {
      found.push_back(line);
    }
  }
  for (int n = 0; absent.size() < size; ++n) {
    std::string made;
    if (n % 2 == 0) {
      made = "NODE" + std::to_string(1000 + n / 2) + ".CFG";
    } else {
      made = {'Q', 'X', char('A' + n / 2 % 26), char('A' + n / 52 % 26), char('A' + n / 1352 % 26)};
    }
    if (!mayBeIn(folded, made)) absent.push_back(made);
  }
  std::string text;
  for (std::size_t i = 0; i < inTexts && i < found.size(); ++i) text += found[i] + "\n";
  for (std::size_t i = 0; i + std::min(inTexts, found.size()) < size; ++i) text += absent[i] + "\n";
  return text;
}

void applyFastest(const KeepList& list, const TextRun& run) { list.apply(run); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::string listsDirectory;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    if (std::string(argv[i]) == "--lists") listsDirectory = argv[i + 1];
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
  // A sysop's lists of 200 and 2,000 entries, of which the texts hold 10.
  std::string folded;
  for (const ByteString& records : pristine) {
    for (Byte c : records) folded += char(toAsciiLower(c));
  }
  auto matches = [&](const std::string& entry) {
    const KeepList alone = std::get<KeepList>(KeepList::parse(bytesOf(entry)));
    for (int k = 0; k < 2; ++k) {
      ByteString copy = pristine[k];
      TextRun run = kinds[k].run;
      run.first = copy.data() + (kinds[k].run.first - kinds[k].records.data());
      CaseCleaner().cleanRun(run);
      const ByteString cleaned = copy;
      alone.apply(run);
      if (copy != cleaned) return true;
    }
    return false;
  };
  const std::string fewText = listOf(200, 10, folded, matches);
  const std::string manyText = listOf(2000, 10, folded, matches);
  if (!listsDirectory.empty()) {
    builder::writeWholeFile(listsDirectory + "/KEEP200.KEP", bytesOf(fewText));
    builder::writeWholeFile(listsDirectory + "/KEEP2000.KEP", bytesOf(manyText));
    return 0;
  }
  const KeepList fewInTexts = std::get<KeepList>(KeepList::parse(bytesOf(fewText)));
  const KeepList manyFewInTexts = std::get<KeepList>(KeepList::parse(bytesOf(manyText)));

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
                           {"cleaner + 200, 10 in texts", true, applyFastest, {}, &fewInTexts},
                           {"cleaner + 2000, 10 in texts", true, applyFastest, {}, &manyFewInTexts},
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
          if (way.keep != nullptr) way.keep(way.list != nullptr ? *way.list : list, kind.run);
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
