// quorl-bench: how close a run comes to the speed of the disk.
//
// It writes synthetic file bases with the builder into a fresh temporary
// directory, runs the built quorl over them (output to /dev/null) and, in the
// same process and on the very same .FB and .FBE files, measures what a run
// is compared with: rewriting every file in place in 1 MiB blocks (read a
// block, write it back where it was), or only reading it in 1 MiB blocks.
// Each is run once to warm the page cache before the timed rounds; the figures
// are the medians of the rounds, taken in turn so that drift in the machine
// hits both alike.
//
//   quorl-bench QUORL [--mib N] [--rounds N] [--areas N] [--tiny-areas N] [--dir PARENT] [--letters-only 1]
//
// First the cleaner's loops alone. Then one base of N MiB of .FB and .FBE
// over many areas, in four states:
// - dirty: as the builder wrote it, in mixed case, so that nearly every record
//   changes. A pristine copy is kept beside it and copied back over the same
//   files (copy_file_range, outside the timing) before every round of quorl,
//   so that every round recases the whole base; against the in-place rewrite.
// - clean: the same base after a run; against the plain read.
// - 1 in 10, 1 in 100, 1 in 1,000: the clean base with one letter's case
//   turned in one record out of so many. Before every round those records
//   are turned again and the files are flushed to disk (outside the timing),
//   so that quorl starts on clean pages as a nightly run does; against the
//   plain read, and with what quorl wrote (below).
// The same in a base ten times smaller (memory must not grow with the size of
// the files); then many areas with one record per file, where opening and
// closing dominate, and as many areas whose files are missing. Last, a base of
// N MiB in which one text in ten holds CP437's accented letters, dirty, with
// --letters=cp437 against --letters=ascii (alone with --letters-only 1).
//
// What quorl wrote comes from its /proc/PID/io, read when it has ended and
// before it is reaped: `wchar` and `syscw`, the bytes it handed to write calls
// and the number of those calls, less those of a round on the clean base,
// are the bytes of records it wrote and its writes to data files. What the
// clean round writes is its console output (to /dev/null), the same for every
// run over these areas, and nothing else: a clean base gets no write to a
// data file. (`write_bytes` would count what the page cache marks dirty, but
// in whole folios of up to 2 MiB, not in the blocks that reach the disk.)
// Peak memory is quorl's ru_maxrss from wait4.
#include <fcntl.h>
#include <sched.h>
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
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/case_cleaner.h"
#include "tools/file_base_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 1 << 20;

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

// One open descriptor, closed when it goes.
class Fd {
 public:
  Fd(const std::string& name, int flags, mode_t mode = 0644) : fd_(::open(name.c_str(), flags | O_CLOEXEC, mode)) {
    if (fd_ < 0) fail("cannot open " + name + ": " + std::strerror(errno));
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Base {
  std::string root;
  std::vector<std::string> dataFiles;  // every .FB and .FBE
  std::uint64_t bytes = 0;
};

// `areas` areas, each with a .FB of `fileListRecords` and a .FBE of
// `extDescRecords` believable records, one text in `accentedOneIn` with
// accented letters where that is above 0. The builder makes the records of
// one area at a time, so the benchmark's own memory stays small too.
Base writeBase(const std::string& root, int areas, int fileListRecords, int extDescRecords, int accentedOneIn = 0) {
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
    options.accentedTextsOneIn = accentedOneIn;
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

// Areas named in fareas.dat whose .FB and .FBE do not exist: the run looks
// each file up and goes on.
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

// Copies all of `from` over the bytes of the existing file `to`, which keeps
// its inode and so its pages in the cache.
void copyOver(const std::string& from, const std::string& to, int extraFlags = 0) {
  Fd in(from, O_RDONLY);
  Fd out(to, O_WRONLY | extraFlags);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) fail("cannot stat " + from);
  off_t inAt = 0;
  off_t outAt = 0;
  while (inAt < info.st_size) {
    ssize_t n = ::copy_file_range(in.get(), &inAt, out.get(), &outAt, std::size_t(info.st_size - inAt), 0);
    if (n <= 0) fail("cannot copy " + from + " to " + to);
  }
}

// A copy of a base's data files, to put its bytes back before every round.
struct Pristine {
  std::vector<std::string> copies;

  Pristine(const Base& base, const std::string& directory) {
    fs::create_directories(directory);
    for (std::size_t i = 0; i < base.dataFiles.size(); ++i) {
      copies.push_back(directory + "/" + std::to_string(i));
      copyOver(base.dataFiles[i], copies.back(), O_CREAT | O_TRUNC);
    }
  }
  void restore(const Base& base) const {
    for (std::size_t i = 0; i < copies.size(); ++i) copyOver(copies[i], base.dataFiles[i]);
  }
};

// One record changed on purpose: where it lies and its bytes with the change.
struct DirtyRecord {
  std::size_t file;
  off_t offset;
  ByteString bytes;
};

// In a clean base, turns the case of the first letter of the text of one
// record in `every` (the next one that has a letter, where one has none) and
// returns those records as changed. Turning a letter's case changes no byte's
// standing as a separator, so the run must change exactly these records back.
std::vector<DirtyRecord> dirtyOneIn(const Base& base, std::size_t every) {
  std::vector<DirtyRecord> dirty;
  for (std::size_t f = 0; f < base.dataFiles.size(); ++f) {
    const std::string& name = base.dataFiles[f];
    const bool fileList = name.ends_with(".FB");
    const std::size_t recordSize = fileList ? builder::kFileListRecordSize : builder::kExtDescRecordSize;
    ByteString file = builder::readWholeFile(name);
    std::size_t records = file.size() / recordSize;
    for (std::size_t r = every / 2; r < records; r += every) {
      for (std::size_t candidate = r; candidate < std::min(records, r + every); ++candidate) {
        Byte* record = file.data() + candidate * recordSize;
        std::size_t length = recordSize - builder::kTextOffset;
        if (fileList) length = std::min<std::size_t>(record[builder::kDescriptionLengthOffset], length);
        Byte* text = record + builder::kTextOffset;
        Byte* letter = std::find_if(text, text + length, [](Byte c) { return isAsciiUpper(c) || isAsciiLower(c); });
        if (letter == text + length) continue;
        *letter ^= 0x20;
        dirty.push_back({f, off_t(candidate * recordSize), ByteString(record, record + recordSize)});
        break;
      }
    }
  }
  return dirty;
}

// Writes the changed records over the base again and flushes the files, so
// that none of their pages is dirty when quorl starts.
void putBackDirty(const Base& base, const std::vector<DirtyRecord>& dirty) {
  std::size_t at = 0;
  for (std::size_t f = 0; f < base.dataFiles.size(); ++f) {
    Fd fd(base.dataFiles[f], O_WRONLY);
    for (; at < dirty.size() && dirty[at].file == f; ++at) {
      const ByteString& bytes = dirty[at].bytes;
      if (::pwrite(fd.get(), bytes.data(), bytes.size(), dirty[at].offset) != ssize_t(bytes.size())) {
        fail("cannot write " + base.dataFiles[f]);
      }
    }
    if (::fsync(fd.get()) != 0) fail("cannot flush " + base.dataFiles[f]);
  }
}

struct ChildRun {
  double seconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakRssKiB = 0;
  // From /proc/PID/io.
  std::uint64_t writtenChars = 0;  // wchar
  std::uint64_t writeCalls = 0;    // syscw
};

double secondsOf(const struct timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; }

// Keeps the calling thread, and what it starts from then on, to the first
// `count` processors it may run on (all when 0), as `taskset` would.
void useProcessors(int count) {
  static const cpu_set_t all = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) fail("cannot see the processors");
    return set;
  }();
  cpu_set_t chosen = all;
  if (count > 0) {
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
    }
  }
  if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) fail("cannot choose the processors");
}

std::uint64_t ioField(const std::string& io, const char* field) {
  std::size_t at = io.find(field);
  if (at == std::string::npos) fail(std::string("no ") + field + " in /proc/PID/io");
  return std::strtoull(io.c_str() + at + std::strlen(field), nullptr, 10);
}

// Starts `arguments` (the program first) in `directory`, with the standard
// streams on /dev/null.
pid_t startIn(const std::string& directory, std::vector<std::string> arguments) {
  pid_t child = ::fork();
  if (child < 0) fail("fork failed");
  if (child == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

ChildRun spawnQuorl(const std::string& program, const std::string& directory, int processors,
                    const std::string& word) {
  useProcessors(processors);
  Clock::time_point start = Clock::now();
  pid_t child = startIn(directory, word.empty() ? std::vector<std::string>{program} : std::vector<std::string>{program, word});
  // Waited for without reaping, so that its /proc/PID/io can still be read.
  siginfo_t info {};
  while (::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) fail("waitid failed");
  }
  ChildRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string io(4096, '\0');
  {
    Fd fd("/proc/" + std::to_string(child) + "/io", O_RDONLY);
    ssize_t n = ::read(fd.get(), io.data(), io.size() - 1);
    if (n <= 0) fail("cannot read quorl's /proc/PID/io");
    io.resize(std::size_t(n));
  }
  run.writtenChars = ioField(io, "wchar:");
  run.writeCalls = ioField(io, "syscw:");
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4 failed");
  }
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
  // Starts `program` with `argument` as its one word, or with none.
  explicit Launcher(const std::string& program, const std::string& argument = "") : program_(program) {
    int requests[2];
    int replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0) fail("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) fail("fork failed");
    if (pid_ == 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      serve(program, argument, requests[0], replies[1]);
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

  const std::string& program() const { return program_; }

  // Runs quorl in `directory` on the first `processors` processors (all
  // when 0).
  ChildRun run(const std::string& directory, int processors, const std::string& word = {}) {
    std::uint32_t size = std::uint32_t(directory.size());
    writeExactly(requests_, &size, sizeof size);
    writeExactly(requests_, directory.data(), size);
    writeExactly(requests_, &processors, sizeof processors);
    std::uint32_t wordSize = std::uint32_t(word.size());
    writeExactly(requests_, &wordSize, sizeof wordSize);
    writeExactly(requests_, word.data(), wordSize);
    ChildRun result;
    readExactly(replies_, &result, sizeof result);
    return result;
  }

 private:
  [[noreturn]] static void serve(const std::string& program, const std::string& argument, int requests, int replies) {
    // A forked copy of the benchmark: it must never return into main.
    try {
      while (true) {
        std::uint32_t size = 0;
        readExactly(requests, &size, sizeof size);
        if (size == 0) ::_exit(0);
        std::string directory(size, '\0');
        readExactly(requests, directory.data(), size);
        int processors = 0;
        readExactly(requests, &processors, sizeof processors);
        std::uint32_t wordSize = 0;
        readExactly(requests, &wordSize, sizeof wordSize);
        std::string word(wordSize, '\0');
        readExactly(requests, word.data(), wordSize);
        // A run may name its own word; else the launcher's word goes.
        ChildRun result = spawnQuorl(program, directory, processors, word.empty() ? argument : word);
        writeExactly(replies, &result, sizeof result);
      }
    } catch (const BenchFailure& failure) {
      report(failure.message);
    }
    ::_exit(1);
  }

  std::string program_;
  pid_t pid_ = -1;
  int requests_ = -1;
  int replies_ = -1;
};

// The buffer of the two baselines, on a cache line as quorl's is (the kernel
// copies into one that is not several times slower).
std::span<char> blockBuffer() {
  struct alignas(64) Block {
    char bytes[kBlock];
  };
  static std::vector<Block> blocks(1);
  return {blocks[0].bytes, kBlock};
}

enum class Baseline { rewriteInPlace, plainRead };

// What a run is measured against: every file read in 1 MiB blocks, and for
// the in-place rewrite each block written back where it was. Returns seconds.
double runBaseline(Baseline baseline, const std::vector<std::string>& files) {
  std::span<char> block = blockBuffer();
  Clock::time_point start = Clock::now();
  for (const std::string& name : files) {
    int fd = ::open(name.c_str(), (baseline == Baseline::plainRead ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + name);
    off_t offset = 0;
    while (true) {
      ssize_t got = ::pread(fd, block.data(), block.size(), offset);
      if (got < 0) fail("read failed on " + name);
      if (got == 0) break;
      if (baseline == Baseline::rewriteInPlace && ::pwrite(fd, block.data(), std::size_t(got), offset) != got) {
        fail("write failed on " + name);
      }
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
  ChildRun quorl;  // the round with the median time
  double baselineSeconds = 0;
  // The in-place rewrite too, where it was asked for beside a plain read.
  double rewriteSeconds = 0;
  long peakRssKiB = 0;
  std::uint64_t mostWrittenChars = 0;  // over all rounds
  std::uint64_t mostWriteCalls = 0;
};

// Runs quorl and the baseline in turn, `prepare` before each round of quorl
// (outside the timing); one round of each first to warm the cache. With
// `processors`, both run on that many processors only.
template <typename Prepare>
Measured measure(Launcher& quorl, const Base& base, int rounds, std::optional<Baseline> baseline, Prepare prepare,
                 int processors = 0, bool alsoRewrite = false, const std::string& word = {}) {
  useProcessors(processors);
  prepare();
  quorl.run(base.root, processors, word);
  if (baseline) runBaseline(*baseline, base.dataFiles);
  if (alsoRewrite) runBaseline(Baseline::rewriteInPlace, base.dataFiles);
  std::vector<ChildRun> runs;
  std::vector<double> baselineTimes;
  std::vector<double> rewriteTimes;
  Measured m;
  for (int r = 0; r < rounds; ++r) {
    prepare();
    runs.push_back(quorl.run(base.root, processors, word));
    m.peakRssKiB = std::max(m.peakRssKiB, runs.back().peakRssKiB);
    m.mostWrittenChars = std::max(m.mostWrittenChars, runs.back().writtenChars);
    m.mostWriteCalls = std::max(m.mostWriteCalls, runs.back().writeCalls);
    if (baseline) baselineTimes.push_back(runBaseline(*baseline, base.dataFiles));
    if (alsoRewrite) rewriteTimes.push_back(runBaseline(Baseline::rewriteInPlace, base.dataFiles));
  }
  std::sort(runs.begin(), runs.end(), [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
  m.quorl = runs[runs.size() / 2];
  if (baseline) m.baselineSeconds = median(baselineTimes);
  if (alsoRewrite) m.rewriteSeconds = median(rewriteTimes);
  useProcessors(0);
  return m;
}

Measured measure(Launcher& quorl, const Base& base, int rounds, std::optional<Baseline> baseline,
                 int processors = 0) {
  return measure(quorl, base, rounds, baseline, [] {}, processors);
}

// The cleaner alone, over blocks of 1 MiB of each record kind held in the
// cache: what each of its loops costs per record, without any file. A block
// is clean after the first round, so the first rows clean one block of texts
// that need no change over and over: without anywhere to report which texts
// changed (what this benchmark measured before the passes asked for that
// report) and with the report. The next cleans texts that all need their
// changes, from a copy of the block put back before every round, whose cost,
// measured alone, is taken off. The processor's branch predictor learns one
// block cleaned over and over, so the last row cleans 16 different blocks in
// turn, as a run meets them.
void measureLoops() {
  constexpr int kDistinctBlocks = 16;
  struct Kind {
    const char* name;
    std::size_t recordSize;
    std::vector<ByteString> blocks;
    ByteString dirty;  // the first block as written, before any cleaning
  };
  using namespace builder;
  Kind kinds[] = {{".FB", kFileListRecordSize, {}, {}}, {".FBE", kExtDescRecordSize, {}, {}}};
  for (int b = 0; b < kDistinctBlocks; ++b) {
    RandomOptions options;
    options.seed = std::uint64_t(b) + 1;
    options.areas = 1;
    options.fileListRecords = int(kBlock / kFileListRecordSize);
    options.extDescRecords = int(kBlock / kExtDescRecordSize);
    options.oddShapes = false;
    FileBase one = randomFileBase(options);
    kinds[0].blocks.push_back(*one.areas[0].fileList);
    kinds[1].blocks.push_back(*one.areas[0].extDesc);
  }
  for (Kind& kind : kinds) kind.dirty = kind.blocks[0];
  ByteString changed(kBlock);
  auto runOver = [&](ByteString& block, std::size_t recordSize, Byte* report) {
    if (recordSize == kFileListRecordSize) {
      return TextRun{.first = block.data() + kDescriptionLengthOffset,
                     .stride = kFileListRecordSize,
                     .count = block.size() / kFileListRecordSize,
                     .size = kFileListRecordSize - kTextOffset,
                     .length = TextLength::lengthPrefixed,
                     .firstCharacter = FirstCharacter::upperCase,
                     .changed = report};
    }
    return TextRun{.first = block.data() + kTextOffset,
                   .stride = kExtDescRecordSize,
                   .count = block.size() / kExtDescRecordSize,
                   .size = kExtDescRecordSize - kTextOffset,
                   .changed = report};
  };
  struct Loop {
    const char* name;
    bool (*clean)(const TextRun&, bool);
  };
  std::vector<Loop> loops = {{"portable", case_loops::cleanPortable}};
  if (case_loops::haveAvx2()) loops.push_back({"avx2", case_loops::cleanAvx2});
  // The same with CP437's pairs as letters (--letters=cp437).
  loops.push_back({"port437", case_loops::cleanPortableCp437});
  if (case_loops::haveAvx2()) loops.push_back({"avx2-437", case_loops::cleanAvx2Cp437});
  enum class Texts { cleanNoReport, cleanReport, changing, cleanDistinct };
  struct Row {
    Texts texts;
    const char* name;
  };
  const Row rows[] = {{Texts::cleanNoReport, "clean, no report"},
                      {Texts::cleanReport, "clean, report"},
                      {Texts::changing, "changing, report"},
                      {Texts::cleanDistinct, "clean, 16 blocks"}};
  for (const Loop& loop : loops) {
    for (const Row& row : rows) {
      std::printf("cleaner  %-8s %-16s", loop.name, row.name);
      for (Kind& kind : kinds) {
        const int repeats =
            loop.clean == case_loops::cleanPortable || loop.clean == case_loops::cleanPortableCp437 ? 4 : 32;
        const std::size_t blocks = row.texts == Texts::cleanDistinct ? kDistinctBlocks : 1;
        Byte* report = row.texts == Texts::cleanNoReport ? nullptr : changed.data();
        const ByteString& pristine = kind.dirty;
        if (row.texts == Texts::changing) kind.blocks[0] = pristine;
        bool flag = false;
        for (std::size_t b = 0; b < blocks; ++b) flag = loop.clean(runOver(kind.blocks[b], kind.recordSize, report), flag);
        // The best of several tries, since other work on the machine only
        // ever adds.
        double best = 1e9;
        double bestCopy = 1e9;
        std::size_t records = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
          records = 0;
          Clock::time_point start = Clock::now();
          for (int r = 0; r < repeats; r += int(blocks)) {
            for (std::size_t b = 0; b < blocks; ++b) {
              if (row.texts == Texts::changing) std::memcpy(kind.blocks[0].data(), pristine.data(), pristine.size());
              TextRun run = runOver(kind.blocks[b], kind.recordSize, report);
              flag = loop.clean(run, flag);
              records += run.count;
            }
          }
          best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
          if (row.texts != Texts::changing) continue;
          start = Clock::now();
          for (int r = 0; r < repeats; ++r) {
            std::memcpy(kind.blocks[0].data(), pristine.data(), pristine.size());
            // Keeps the compiler from merging the copies.
            asm volatile("" : : "r"(kind.blocks[0].data()) : "memory");
          }
          bestCopy = std::min(bestCopy, std::chrono::duration<double>(Clock::now() - start).count());
        }
        if (row.texts == Texts::changing) best -= bestCopy;
        std::printf("  %s %5.1f ns a record (%5.2f GB/s)", kind.name, best * 1e9 / double(records),
                    double(records) * double(kind.recordSize) / best / 1e9);
      }
      std::printf("\n");
    }
  }
}

void checkRoom(const std::string& parent, std::uint64_t bytes) {
  struct statvfs info {};
  if (::statvfs(parent.c_str(), &info) != 0) fail("cannot see the free space of " + parent);
  std::uint64_t available = std::uint64_t(info.f_bavail) * info.f_frsize;
  if (available < bytes) {
    fail(parent + " has " + std::to_string(available >> 20) + " MiB free; the benchmark needs about " +
         std::to_string(bytes >> 20));
  }
}

double mibOf(std::uint64_t bytes) { return double(bytes) / double(1 << 20); }

// The undo journal that the last run kept beside the base (none: 0).
std::uint64_t journalBytes(const Base& base) {
  std::error_code missing;
  std::uintmax_t size = fs::file_size(base.root + "/QUORL.UND", missing);
  return missing ? 0 : std::uint64_t(size);
}

// When the undo journal last changed; a clean run must leave it alone.
fs::file_time_type journalTime(const Base& base) {
  std::error_code missing;
  return fs::last_write_time(base.root + "/QUORL.UND", missing);
}

void reportTimes(const char* label, const Base& base, const Measured& m, const char* baseline, double target) {
  double mib = mibOf(base.bytes);
  std::printf("%-19s %6.1f MiB  quorl %.3f s (%4.0f MiB/s, user %.3f s, system %.3f s)  %s %.3f s (%4.0f MiB/s)"
              "  ratio %.2f (aim %.2f)  peak RSS %.2f MiB\n",
              label, mib, m.quorl.seconds, mib / m.quorl.seconds, m.quorl.userSeconds, m.quorl.systemSeconds,
              baseline, m.baselineSeconds, mib / m.baselineSeconds, m.quorl.seconds / m.baselineSeconds, target,
              double(m.peakRssKiB) / 1024.0);
}

// Runs quorl once over `base` under `strace -c`, counting only the calls on
// its .FB and .FBE files, and prints those other than the writes per block
// of 1 MiB: what a base on a network file system pays a round trip for. A
// machine without strace skips the row.
void countDataFileCalls(const Launcher& quorl, const Base& base) {
  if (::access("/usr/bin/strace", X_OK) != 0) {
    std::printf("system calls        (no /usr/bin/strace here: not counted)\n");
    return;
  }
  const std::string summary = base.root + "/../strace-summary";
  std::vector<std::string> arguments = {"/usr/bin/strace", "-f", "-c", "-o", summary};
  std::uint64_t blocks = 0;
  for (const std::string& name : base.dataFiles) {
    arguments.push_back("-P");
    arguments.push_back(fs::absolute(name).string());
    const std::uint64_t recordSize = name.ends_with(".FB") ? builder::kFileListRecordSize : builder::kExtDescRecordSize;
    const std::uint64_t blockSize = kBlock / recordSize * recordSize;
    blocks += (std::uint64_t(fs::file_size(name)) + blockSize - 1) / blockSize;
  }
  arguments.push_back(quorl.program());
  pid_t child = startIn(base.root, arguments);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("quorl under strace did not finish with status 0");
  // Lines of the summary: "% time seconds usecs/call calls [errors] syscall".
  std::string text(charsOf(builder::readWholeFile(summary)));
  fs::remove(summary);
  std::uint64_t others = 0;
  std::uint64_t writes = 0;
  std::string detail;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    const std::string& call = fields.back();
    if (call == "total") continue;
    std::uint64_t calls = std::strtoull(fields[3].c_str(), nullptr, 10);
    if (call == "pwrite64" || call == "pwritev" || call == "pwritev2" || call == "write") {
      writes += calls;
      continue;
    }
    others += calls;
    detail += " " + call + " " + std::to_string(calls);
  }
  std::printf("system calls        1 in 100, on the data files: %llu writes; the others %llu in %llu blocks,"
              " %.2f per block (%s )\n",
              static_cast<unsigned long long>(writes), static_cast<unsigned long long>(others),
              static_cast<unsigned long long>(blocks), double(others) / double(blocks), detail.c_str());
  std::fflush(stdout);
}

// The states of one base, as the header says; returns the largest peak RSS
// of quorl. With `alsoOnFewProcessors`, the dirty and the clean base are
// measured again on two processors and on one, where quorl works on one lane,
// its own thread alone.
long measureBase(Launcher& quorl, const char* name, const Base& base, const std::string& scratch, int rounds,
                 bool alsoOnFewProcessors) {
  long peak = 0;
  std::vector<int> processorCounts = {0};
  if (alsoOnFewProcessors) {
    if (::sysconf(_SC_NPROCESSORS_ONLN) > 2) processorCounts.push_back(2);
    processorCounts.push_back(1);
  }
  auto labelOf = [&](const char* state, int processors) {
    std::string label = std::string(name) + " " + state;
    if (processors > 0) label += ", " + std::to_string(processors) + " cpu";
    return label;
  };
  {
    Pristine pristine(base, scratch + "/pristine");
    double dirtySeconds = 0;
    for (int processors : processorCounts) {
      Measured dirty =
          measure(quorl, base, rounds, Baseline::rewriteInPlace, [&] { pristine.restore(base); }, processors);
      reportTimes(labelOf("dirty", processors).c_str(), base, dirty, "in-place rewrite", 1.3);
      // Every run above kept its undo journal: the ratio is the run's with it.
      // What one dirty run adds, alone in the journal: nearly every record
      // of the base changes.
      fs::remove(base.root + "/QUORL.UND");
      pristine.restore(base);
      quorl.run(base.root, processors);
      const std::uint64_t oneRun = journalBytes(base);
      std::printf("%-19s QUORL.UND of one run %.1f MiB (%.3f of the base, aim 0.15); quorl with it / in-place rewrite"
                  " %.2f (aim 1.30)\n",
                  labelOf("dirty, journal", processors).c_str(), mibOf(oneRun), double(oneRun) / double(base.bytes),
                  dirty.quorl.seconds / dirty.baselineSeconds);
      peak = std::max(peak, dirty.peakRssKiB);
      if (processors == 0) dirtySeconds = dirty.quorl.seconds;
      // --undo of the dirty run made just before it, outside the timing.
      Measured undone = measure(
          quorl, base, rounds, Baseline::rewriteInPlace,
          [&] {
            pristine.restore(base);
            quorl.run(base.root, processors);
          },
          processors, false, "--undo");
      reportTimes(labelOf("dirty, --undo", processors).c_str(), base, undone, "in-place rewrite", 1.5);
      peak = std::max(peak, undone.peakRssKiB);
      // And without the journal: the passes' own figure.
      Measured bare = measure(quorl, base, rounds, Baseline::rewriteInPlace, [&] { pristine.restore(base); },
                              processors, false, "--no-undo");
      reportTimes(labelOf("dirty, --no-undo", processors).c_str(), base, bare, "in-place rewrite", 1.3);
      peak = std::max(peak, bare.peakRssKiB);
      std::fflush(stdout);
    }
    if (alsoOnFewProcessors) {
      // The same dirty base with a QUORL.KEP of 200 entries, against the run
      // without it measured just before.
      const std::string keepFile = base.root + "/QUORL.KEP";
      builder::writeWholeFile(keepFile, bytesOf(builder::kBenchKeepList));
      Measured kept = measure(quorl, base, rounds, Baseline::rewriteInPlace, [&] { pristine.restore(base); });
      std::printf("%-19s quorl %.3f s with a keep list of 200 entries, %.3f s without: ratio %.2f (aim 1.30)"
                  "  peak RSS %.2f MiB\n",
                  (std::string(name) + " dirty, kept").c_str(), kept.quorl.seconds, dirtySeconds,
                  kept.quorl.seconds / dirtySeconds, double(kept.peakRssKiB) / 1024.0);
      peak = std::max(peak, kept.peakRssKiB);
      // The same two without the journal, each measured in turn.
      Measured bareKept = measure(quorl, base, rounds, Baseline::rewriteInPlace, [&] { pristine.restore(base); }, 0,
                                  false, "--no-undo");
      fs::remove(keepFile);
      Measured bare = measure(quorl, base, rounds, Baseline::rewriteInPlace, [&] { pristine.restore(base); }, 0,
                              false, "--no-undo");
      std::printf("%-19s quorl %.3f s with a keep list of 200 entries, %.3f s without: ratio %.2f (aim 1.30)\n",
                  (std::string(name) + " dirty, kept, --no-undo").c_str(), bareKept.quorl.seconds, bare.quorl.seconds,
                  bareKept.quorl.seconds / bare.quorl.seconds);
      pristine.restore(base);
      std::fflush(stdout);
      // --suggest-keep against a preview of the same dirty base, in turn; the
      // preview also reads the base that a sysop makes the list from.
      std::vector<double> suggestTimes;
      std::vector<double> previewTimes;
      for (int r = 0; r <= rounds; ++r) {
        double suggest = quorl.run(base.root, 0, "--suggest-keep").seconds;
        double preview = quorl.run(base.root, 0, "--dry-run").seconds;
        if (r == 0) continue;  // warms the cache
        suggestTimes.push_back(suggest);
        previewTimes.push_back(preview);
      }
      std::printf("%-19s quorl --suggest-keep %.3f s, --dry-run %.3f s: ratio %.2f (aim 1.50)\n",
                  (std::string(name) + " suggest-keep").c_str(), median(suggestTimes), median(previewTimes),
                  median(suggestTimes) / median(previewTimes));
      std::fflush(stdout);
    }
    fs::remove_all(scratch + "/pristine");
  }
  // The base is dirty again after the keep list's rounds; one run leaves it
  // clean, with the journal that the clean rounds must leave alone.
  quorl.run(base.root, 0);
  Measured clean;
  const fs::file_time_type keptJournal = journalTime(base);
  for (int processors : processorCounts) {
    Measured m = measure(quorl, base, rounds, Baseline::plainRead, processors);
    if (journalTime(base) != keptJournal) fail("a run over a clean base wrote its undo journal");
    reportTimes(labelOf("clean", processors).c_str(), base, m, "plain read", 1.25);
    peak = std::max(peak, m.peakRssKiB);
    std::fflush(stdout);
    if (processors == 0) clean = m;
  }
  if (!alsoOnFewProcessors) return peak;
  // A clean base gets no write to a data file: what quorl wrote there is its
  // console output, which every run over these areas writes alike.
  const ChildRun& output = clean.quorl;
  if (clean.mostWrittenChars != output.writtenChars || clean.mostWriteCalls != output.writeCalls) {
    fail("quorl wrote more in one clean round than in another");
  }
  for (std::size_t every : {std::size_t{10}, std::size_t{100}, std::size_t{1000}}) {
    std::vector<DirtyRecord> dirty = dirtyOneIn(base, every);
    Measured m = measure(quorl, base, rounds, Baseline::plainRead, [&] { putBackDirty(base, dirty); }, 0, true);
    std::string label = "1 in " + std::to_string(every);
    double dataChars = double(m.quorl.writtenChars - output.writtenChars);
    std::printf("%-19s %zu records changed: quorl %.3f s  plain read %.3f s  ratio %.2f%s  in-place rewrite %.3f s"
                "  ratio %.2f (aim 1.30)  wrote %.2f MiB of records (%.2f%% of the base%s) in %llu writes\n",
                label.c_str(), dirty.size(), m.quorl.seconds, m.baselineSeconds, m.quorl.seconds / m.baselineSeconds,
                every == 1000 ? " (aim 1.30)" : "", m.rewriteSeconds, m.quorl.seconds / m.rewriteSeconds,
                mibOf(std::uint64_t(dataChars)), 100.0 * dataChars / double(base.bytes),
                every == 1000 ? "; aim 5%" : "", static_cast<unsigned long long>(m.quorl.writeCalls - output.writeCalls));
    // What it wrote includes its undo journal.
    std::printf("%-19s QUORL.UND %.3f MiB, %.3f%% of the base%s\n", (label + ", journal").c_str(),
                mibOf(journalBytes(base)), 100.0 * double(journalBytes(base)) / double(base.bytes),
                every == 1000 ? "; aim 0.2%" : "");
    peak = std::max(peak, m.peakRssKiB);
    // And without the journal.
    Measured bare =
        measure(quorl, base, rounds, Baseline::plainRead, [&] { putBackDirty(base, dirty); }, 0, true, "--no-undo");
    std::printf("%-19s quorl %.3f s  plain read %.3f s  ratio %.2f%s  in-place rewrite %.3f s  ratio %.2f (aim 1.30)\n",
                (label + ", --no-undo").c_str(), bare.quorl.seconds, bare.baselineSeconds,
                bare.quorl.seconds / bare.baselineSeconds, every == 1000 ? " (aim 1.30)" : "", bare.rewriteSeconds,
                bare.quorl.seconds / bare.rewriteSeconds);
    std::fflush(stdout);
    if (every == 100) {
      putBackDirty(base, dirty);
      countDataFileCalls(quorl, base);
    }
  }
  return peak;
}

// The dirty base with accented letters in one text in ten: runs with
// --letters=cp437 and with --letters=ascii in turn, round by round, so that
// drift in the machine hits both alike; the medians and their ratio.
void measureLetters(const std::string& program, const Base& base, const std::string& scratch, int rounds) {
  Launcher ascii(program, "--letters=ascii");
  Launcher cp437(program, "--letters=cp437");
  Pristine pristine(base, scratch + "/pristine");
  std::vector<double> asciiSeconds;
  std::vector<double> cp437Seconds;
  long peak = 0;
  for (int r = 0; r <= rounds; ++r) {
    pristine.restore(base);
    ChildRun withAscii = ascii.run(base.root, 0);
    pristine.restore(base);
    ChildRun withCp437 = cp437.run(base.root, 0);
    if (r == 0) continue;  // the round that warms the cache
    asciiSeconds.push_back(withAscii.seconds);
    cp437Seconds.push_back(withCp437.seconds);
    peak = std::max(peak, withCp437.peakRssKiB);
  }
  std::printf("%-19s %6.1f MiB, 1 text in 10 accented: quorl --letters=cp437 %.3f s, --letters=ascii %.3f s:"
              " ratio %.2f (aim 1.20)  peak RSS %.2f MiB\n",
              "accented dirty", mibOf(base.bytes), median(cp437Seconds), median(asciiSeconds),
              median(cp437Seconds) / median(asciiSeconds), double(peak) / 1024.0);
  std::fflush(stdout);
  fs::remove_all(scratch + "/pristine");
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
  bool lettersOnly = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--mib") mib = std::stoi(value);
    else if (option == "--rounds") rounds = std::stoi(value);
    else if (option == "--areas") areas = std::stoi(value);
    else if (option == "--tiny-areas") tinyAreas = std::stoi(value);
    else if (option == "--dir") parent = value;
    else if (option == "--letters-only") lettersOnly = value == "1";
    else fail("unknown option " + option);
  }
  if (mib <= 0 || rounds <= 0 || areas <= 0 || tinyAreas <= 0) fail("every count must be positive");
  if (::access(program.c_str(), X_OK) != 0) fail(program + " is not a program");
  Launcher quorl(program);
  // The base and its pristine copy.
  checkRoom(parent, (std::uint64_t(mib) << 21) + (std::uint64_t(64) << 20));

  // Per area, .FB and .FBE records in equal numbers: 402 bytes a pair.
  std::uint64_t pairsPerArea = (std::uint64_t(mib) << 20) / std::uint64_t(areas) / 402 + 1;
  std::printf("quorl-bench: %ld cores, %d areas, median of %d rounds, page cache warm\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), areas, rounds);
  std::fflush(stdout);

  ScratchDir scratch(parent);
  auto measureAccented = [&] {
    Base accented = writeBase(scratch.path() + "/accented", areas, int(pairsPerArea), int(pairsPerArea), 10);
    measureLetters(program, accented, scratch.path(), rounds);
    fs::remove_all(accented.root);
  };
  if (lettersOnly) {
    measureLoops();
    measureAccented();
    return 0;
  }
  measureLoops();
  std::fflush(stdout);

  long peak = 0;
  {
    Base large = writeBase(scratch.path() + "/large", areas, int(pairsPerArea), int(pairsPerArea));
    peak = std::max(peak, measureBase(quorl, "large", large, scratch.path(), rounds, true));
    fs::remove_all(large.root);
  }
  {
    Base small = writeBase(scratch.path() + "/small", areas, int(pairsPerArea / 10), int(pairsPerArea / 10));
    peak = std::max(peak, measureBase(quorl, "small", small, scratch.path(), rounds, false));
    fs::remove_all(small.root);
  }
  {
    // Clean after the round that warms the cache, as every nightly run after
    // the first.
    Base tiny = writeBase(scratch.path() + "/tiny", tinyAreas, 1, 1);
    Measured m = measure(quorl, tiny, rounds, Baseline::rewriteInPlace);
    std::printf("tiny                %d areas, one record per file: quorl %.3f s, %.1f us per area (in-place rewrite alone %.1f us)"
                ", peak RSS %.2f MiB\n",
                tinyAreas, m.quorl.seconds, m.quorl.seconds * 1e6 / tinyAreas, m.baselineSeconds * 1e6 / tinyAreas,
                double(m.peakRssKiB) / 1024.0);
    peak = std::max(peak, m.peakRssKiB);
    std::fflush(stdout);
    fs::remove_all(tiny.root);
  }
  {
    Base missing = writeMissingFilesBase(scratch.path() + "/missing", tinyAreas);
    Measured m = measure(quorl, missing, rounds, std::nullopt);
    std::printf("missing             %d areas without files: quorl %.3f s, %.1f us per area, peak RSS %.2f MiB\n", tinyAreas,
                m.quorl.seconds, m.quorl.seconds * 1e6 / tinyAreas, double(m.peakRssKiB) / 1024.0);
    peak = std::max(peak, m.peakRssKiB);
  }
  measureAccented();
  std::printf("peak RSS of every run: %.2f MiB (aim: below 8 MiB)\n", double(peak) / 1024.0);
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
