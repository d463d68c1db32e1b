// quorl-bench: how close a run comes to the speed of the disk.
//
// It writes synthetic file bases with the builder into a fresh temporary
// directory, runs the built quorl over them (output to /dev/null) and, in the
// same process, measures the physical limit: rewriting the very same .FB and
// .FBE files in place in 1 MiB blocks (read a block, write it back where it
// was). Both run once to warm the page cache before the timed rounds; the
// figures are the medians of the rounds, taken in turn so that drift in the
// machine hits both alike. Peak memory is quorl's ru_maxrss from wait4.
//
//   quorl-bench QUORL [--mib N] [--rounds N] [--areas N] [--tiny-areas N] [--dir PARENT]
//
// First the cleaner's loops alone, then four bases: N MiB of .FB and .FBE
// over many areas, one ten times smaller with the same areas (memory must not
// grow with the file size), many areas with one record per file, where
// opening and closing dominate, and as many areas whose files are missing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "text/case_cleaner.h"
#include "tools/file_base_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLimitBlock = 1 << 20;

// Ends the benchmark: main reports it, after the scratch directory is gone.
struct BenchFailure {
  std::string message;
};

[[noreturn]] void fail(const std::string& what) { throw BenchFailure{"quorl-bench: " + what + "\n"}; }

void report(const std::string& message) { std::fwrite(message.data(), 1, message.size(), stderr); }

// A temporary directory that is removed however the benchmark ends normally.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent) {
    std::string pattern = parent + "/quorl-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a directory under " + parent);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Base {
  std::string root;
  std::vector<std::string> dataFiles;  // every .FB and .FBE, for the limit
  std::uint64_t bytes = 0;
};

// `areas` areas, each with a .FB of `fileListRecords` and a .FBE of
// `extDescRecords` believable records. The builder makes the records of one
// area at a time, so the benchmark's own memory stays small too.
Base writeBase(const std::string& root, int areas, int fileListRecords, int extDescRecords) {
  Base base;
  base.root = root;
  const ByteString dataPath = bytesOf("DATA/");
  const ByteString fileListPath = bytesOf("FILES/");
  fs::create_directories(root + "/DATA");
  fs::create_directories(root + "/FILES");
  builder::writeWholeFile(root + "/config.tg", builder::configFile(dataPath, fileListPath));
  ByteString areaList;
  for (int a = 0; a < areas; ++a) {
    builder::RandomOptions options;
    options.seed = std::uint64_t(a) + 1;
    options.areas = 1;
    options.fileListRecords = fileListRecords;
    options.extDescRecords = extDescRecords;
    options.oddShapes = false;
    builder::FileBase one = builder::randomFileBase(options);
    const builder::AreaFiles& files = one.areas.front();
    ByteString name = bytesOf("AREA" + std::to_string(a));
    append(areaList, builder::areaRecord(files.title, name));
    std::string stem = root + "/FILES/" + std::string(charsOf(name));
    builder::writeWholeFile(stem + ".FB", *files.fileList);
    builder::writeWholeFile(stem + ".FBE", *files.extDesc);
    base.dataFiles.push_back(stem + ".FB");
    base.dataFiles.push_back(stem + ".FBE");
    base.bytes += files.fileList->size() + files.extDesc->size();
  }
  builder::writeWholeFile(root + "/DATA/fareas.dat", areaList);
  return base;
}

// Areas named in fareas.dat whose .FB and .FBE do not exist: each costs the
// run a create and a delete per file.
Base writeMissingFilesBase(const std::string& root, int areas) {
  Base base;
  base.root = root;
  fs::create_directories(root + "/DATA");
  fs::create_directories(root + "/FILES");
  builder::writeWholeFile(root + "/config.tg", builder::configFile(bytesOf("DATA/"), bytesOf("FILES/")));
  ByteString areaList;
  for (int a = 0; a < areas; ++a) {
    append(areaList, builder::areaRecord(bytesOf("empty area"), bytesOf("NONE" + std::to_string(a))));
  }
  builder::writeWholeFile(root + "/DATA/fareas.dat", areaList);
  return base;
}

struct ChildRun {
  double seconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakRssKiB = 0;
};

double secondsOf(const struct timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; }

ChildRun spawnQuorl(const std::string& program, const std::string& directory) {
  Clock::time_point start = Clock::now();
  pid_t child = ::fork();
  if (child < 0) fail("fork failed");
  if (child == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4 failed");
  }
  ChildRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("quorl did not finish its run with status 0");
  run.peakRssKiB = usage.ru_maxrss;
  run.userSeconds = secondsOf(usage.ru_utime);
  run.systemSeconds = secondsOf(usage.ru_stime);
  return run;
}

void readExactly(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("the launcher ended early");
    bytes += n;
    size -= std::size_t(n);
  }
}

void writeExactly(int fd, const void* from, std::size_t size) {
  if (::write(fd, from, size) != ssize_t(size)) fail("cannot reach the launcher");
}

// Starts quorl on request from a small process forked before the benchmark
// fills its own memory. A child's peak RSS counts the pages it shares with the
// process it was forked from until it runs quorl, so forking quorl from the
// benchmark itself would report the benchmark's memory as quorl's.
class Launcher {
 public:
  explicit Launcher(const std::string& program) {
    int requests[2];
    int replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0) fail("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) fail("fork failed");
    if (pid_ == 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      serve(program, requests[0], replies[1]);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    requests_ = requests[1];
    replies_ = replies[0];
  }
  ~Launcher() {
    std::uint32_t end = 0;
    if (::write(requests_, &end, sizeof end) < 0) {
      // The launcher has gone already; closing the pipe ends it either way.
    }
    ::close(requests_);
    ::close(replies_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  ChildRun run(const std::string& directory) {
    std::uint32_t size = std::uint32_t(directory.size());
    writeExactly(requests_, &size, sizeof size);
    writeExactly(requests_, directory.data(), size);
    ChildRun result;
    readExactly(replies_, &result, sizeof result);
    return result;
  }

 private:
  [[noreturn]] static void serve(const std::string& program, int requests, int replies) {
    // A forked copy of the benchmark: it must never return into main.
    try {
      while (true) {
        std::uint32_t size = 0;
        readExactly(requests, &size, sizeof size);
        if (size == 0) ::_exit(0);
        std::string directory(size, '\0');
        readExactly(requests, directory.data(), size);
        ChildRun result = spawnQuorl(program, directory);
        writeExactly(replies, &result, sizeof result);
      }
    } catch (const BenchFailure& failure) {
      report(failure.message);
    }
    ::_exit(1);
  }

  pid_t pid_ = -1;
  int requests_ = -1;
  int replies_ = -1;
};

// The physical limit: every file rewritten in place, 1 MiB at a time, into a
// buffer on a cache line as quorl's is (the kernel copies into one that is
// not several times slower).
double rewriteInPlace(const std::vector<std::string>& files) {
  struct alignas(64) Block {
    char bytes[kLimitBlock];
  };
  static std::vector<Block> blocks(1);
  std::span<char> block(blocks[0].bytes, kLimitBlock);
  Clock::time_point start = Clock::now();
  for (const std::string& name : files) {
    int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + name);
    off_t offset = 0;
    while (true) {
      ssize_t got = ::pread(fd, block.data(), block.size(), offset);
      if (got < 0) fail("read failed on " + name);
      if (got == 0) break;
      if (::pwrite(fd, block.data(), std::size_t(got), offset) != got) fail("write failed on " + name);
      offset += got;
    }
    ::close(fd);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Measured {
  double quorlSeconds;
  double limitSeconds;
  long peakRssKiB;
  double userSeconds;  // of the median run
  double systemSeconds;
};

Measured measure(Launcher& quorl, const Base& base, int rounds, bool withLimit) {
  quorl.run(base.root);  // warm the page cache and the binary
  if (withLimit) rewriteInPlace(base.dataFiles);
  std::vector<ChildRun> runs;
  std::vector<double> limitTimes;
  long peak = 0;
  for (int r = 0; r < rounds; ++r) {
    runs.push_back(quorl.run(base.root));
    peak = std::max(peak, runs.back().peakRssKiB);
    if (withLimit) limitTimes.push_back(rewriteInPlace(base.dataFiles));
  }
  std::sort(runs.begin(), runs.end(), [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
  const ChildRun& middle = runs[runs.size() / 2];
  return {middle.seconds, withLimit ? median(limitTimes) : 0, peak, middle.userSeconds, middle.systemSeconds};
}

// The cleaner alone, over one 1 MiB block of each record kind held in the
// cache: what each of its loops costs per record, without any file.
void measureLoops() {
  builder::RandomOptions options;
  options.areas = 1;
  options.fileListRecords = int((std::size_t(1) << 20) / builder::kFileListRecordSize);
  options.extDescRecords = int((std::size_t(1) << 20) / builder::kExtDescRecordSize);
  options.oddShapes = false;
  builder::FileBase one = builder::randomFileBase(options);
  struct Kind {
    const char* name;
    ByteString records;
    std::size_t recordSize;
    TextRun run;
  };
  using namespace builder;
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
  struct Loop {
    const char* name;
    bool (*clean)(const TextRun&, bool);
  };
  std::vector<Loop> loops = {{"portable", case_loops::cleanPortable}};
  if (case_loops::haveAvx2()) loops.push_back({"avx2", case_loops::cleanAvx2});
  for (const Loop& loop : loops) {
    std::printf("cleaner  %-8s", loop.name);
    for (Kind& kind : kinds) {
      constexpr int kRepeats = 100;
      bool flag = loop.clean(kind.run, false);
      Clock::time_point start = Clock::now();
      for (int r = 0; r < kRepeats; ++r) flag = loop.clean(kind.run, flag);
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      double records = double(kRepeats) * double(kind.run.count);
      std::printf("  %s %5.1f ns a record (%5.2f GB/s of records)", kind.name, seconds * 1e9 / records,
                  records * double(kind.recordSize) / seconds / 1e9);
    }
    std::printf("\n");
  }
}

void checkRoom(const std::string& parent, std::uint64_t bytes) {
  struct statvfs info {};
  if (::statvfs(parent.c_str(), &info) != 0) fail("cannot see the free space of " + parent);
  std::uint64_t available = std::uint64_t(info.f_bavail) * info.f_frsize;
  if (available < bytes * 2) {
    fail(parent + " has " + std::to_string(available >> 20) + " MiB free; the benchmark needs about " +
         std::to_string((bytes * 2) >> 20));
  }
}

void reportBase(const char* label, const Base& base, const Measured& m) {
  double mib = double(base.bytes) / double(1 << 20);
  std::printf("%-6s %6.1f MiB  quorl %.3f s (%4.0f MiB/s, user %.3f s, system %.3f s)  limit %.3f s (%4.0f MiB/s)"
              "  ratio %.2f  peak RSS %.2f MiB\n",
              label, mib, m.quorlSeconds, mib / m.quorlSeconds, m.userSeconds, m.systemSeconds, m.limitSeconds,
              mib / m.limitSeconds, m.quorlSeconds / m.limitSeconds, double(m.peakRssKiB) / 1024.0);
}

}  // namespace

int benchmark(int argc, char** argv) {
  if (argc < 2) fail("usage: quorl-bench QUORL [--mib N] [--rounds N] [--areas N] [--tiny-areas N] [--dir PARENT]");
  std::string program = fs::absolute(argv[1]).string();
  int mib = 512;
  int rounds = 5;
  int areas = 48;
  int tinyAreas = 10000;
  std::string parent = "/tmp";
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--mib") mib = std::stoi(value);
    else if (option == "--rounds") rounds = std::stoi(value);
    else if (option == "--areas") areas = std::stoi(value);
    else if (option == "--tiny-areas") tinyAreas = std::stoi(value);
    else if (option == "--dir") parent = value;
    else fail("unknown option " + option);
  }
  if (mib <= 0 || rounds <= 0 || areas <= 0 || tinyAreas <= 0) fail("every count must be positive");
  if (::access(program.c_str(), X_OK) != 0) fail(program + " is not a program");
  Launcher quorl(program);
  checkRoom(parent, std::uint64_t(mib) << 20);

  // Per area, .FB and .FBE records in equal numbers: 402 bytes a pair.
  std::uint64_t pairsPerArea = (std::uint64_t(mib) << 20) / std::uint64_t(areas) / 402 + 1;
  std::printf("quorl-bench: %ld cores, %d areas, median of %d rounds, page cache warm\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), areas, rounds);
  std::fflush(stdout);

  measureLoops();
  std::fflush(stdout);

  ScratchDir scratch(parent);
  {
    Base large = writeBase(scratch.path() + "/large", areas, int(pairsPerArea), int(pairsPerArea));
    reportBase("large", large, measure(quorl, large, rounds, true));
    std::fflush(stdout);
    fs::remove_all(large.root);
  }
  {
    Base small = writeBase(scratch.path() + "/small", areas, int(pairsPerArea / 10), int(pairsPerArea / 10));
    reportBase("small", small, measure(quorl, small, rounds, true));
    std::fflush(stdout);
    fs::remove_all(small.root);
  }
  {
    Base tiny = writeBase(scratch.path() + "/tiny", tinyAreas, 1, 1);
    Measured m = measure(quorl, tiny, rounds, true);
    std::printf("tiny     %d areas, one record per file: quorl %.3f s, %.1f us per area (in-place rewrite alone %.1f us)"
                ", peak RSS %.2f MiB\n",
                tinyAreas, m.quorlSeconds, m.quorlSeconds * 1e6 / tinyAreas, m.limitSeconds * 1e6 / tinyAreas,
                double(m.peakRssKiB) / 1024.0);
    std::fflush(stdout);
    fs::remove_all(tiny.root);
  }
  {
    Base missing = writeMissingFilesBase(scratch.path() + "/missing", tinyAreas);
    Measured m = measure(quorl, missing, rounds, false);
    std::printf("missing  %d areas without files (create and delete): quorl %.3f s, %.1f us per area\n", tinyAreas,
                m.quorlSeconds, m.quorlSeconds * 1e6 / tinyAreas);
  }
  return 0;
}

int main(int argc, char** argv) {
  // A launcher that has ended shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return benchmark(argc, argv);
  } catch (const BenchFailure& failure) {
    report(failure.message);
    return 1;
  }
}
