// A run cut off at any moment, by SIGKILL, power loss or a sysop's Ctrl-C,
// must leave a file base that the next run completes to the very bytes of one
// uninterrupted run. That holds because a cleaned byte depends only on the byte
// before it and on the flag carried in from the previous text, whose value is
// whether that text's last byte is a separator; recasing changes no byte's
// separator status, and recasing a recased text changes nothing. A killed run
// leaves some records recased and some not (a torn write leaves part of one
// record recased), and an empty file that an open created may be left behind
// for the next run to delete.
//
// The test kills quorl at random moments over a generated base, often more
// than once in a row, then runs it to the end and compares every byte.
//
// Ctrl-C and SIGTERM do not kill a run: they stop it between two blocks of
// records, every write before made in full and the journal on disk, with a
// line that says what was changed. The tests stop runs on a terminal at
// random moments, and at a moment they choose by holding a record lock that
// the run waits for, as a BBS holds one on the records it rewrites.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/screen_emulator.h"
#include "tests/stop_fixture.h"
#include "tests/test_support.h"
#include "tools/file_base_snapshot.h"

namespace {

using namespace testing_support;

constexpr int kKills = 200;

pid_t startQuorl(const std::string& directory) { return startQuietly(builtProgram("quorl"), {}, directory); }

// Runs quorl and kills it after `delay`; true when the kill came before the
// run ended by itself.
bool runAndKill(const std::string& directory, std::chrono::microseconds delay) {
  pid_t child = startQuorl(directory);
  struct timespec pause{0, long(delay.count()) * 1000};
  while (pause.tv_nsec >= 1000000000) {
    pause.tv_sec += 1;
    pause.tv_nsec -= 1000000000;
  }
  ::nanosleep(&pause, nullptr);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void restore(const std::string& root, const Snapshot& files) {
  // Files that a killed run created and the next would delete go first.
  for (const auto& [name, bytes] : takeSnapshot(root)) {
    if (files.count(name) == 0) ::unlink((root + "/" + name).c_str());
  }
  for (const auto& [name, bytes] : files) {
    std::filesystem::path path = std::filesystem::path(root) / name;
    std::filesystem::create_directories(path.parent_path());
    builder::writeWholeFile(path.string(), bytes);
  }
}

TEST(InterruptedRunTest, RerunAfterKillsGivesTheBytesOfOneWholeRun) {
  builder::FileBase base =
      builder::randomFileBase({.seed = 2024, .areas = 30, .fileListRecords = 600, .extDescRecords = 300});
  TempDir wholeDir;
  builder::writeFileBase(wholeDir.path(), base);
  const Snapshot original = takeSnapshot(wholeDir.path());

  // One uninterrupted run, timed, as the reference and to spread the kills.
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 3; ++i) {
    restore(wholeDir.path(), original);
    auto start = std::chrono::steady_clock::now();
    ProcessResult run = runProgram(builtProgram("quorl"), {}, wholeDir.path());
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
  }
  // The journal names the files' identities, which differ from a directory to
  // the next; what it keeps is the undo's tests' concern.
  const Snapshot whole = withoutJournal(takeSnapshot(wholeDir.path()));
  ASSERT_NE(whole, original);
  std::sort(times.begin(), times.end());
  const auto runTime = times[1];

  std::mt19937_64 random(7);
  std::uniform_int_distribution<long> delays(0, runTime.count() * 6 / 5);
  std::uniform_int_distribution<int> killsInARow(1, 3);
  TempDir dir;
  int kills = 0;
  int cutOffMidway = 0;  // kills that left a base neither untouched nor finished
  int trials = 0;
  // On a loaded machine fewer kills land mid-run: the test goes on, up to
  // three times as many kills, until a tenth of the count has.
  auto enough = [&] { return kills >= kKills && (cutOffMidway >= kKills / 10 || kills >= 3 * kKills); };
  while (!enough()) {
    ++trials;
    restore(dir.path(), original);
    int inARow = kills < kKills ? std::min(killsInARow(random), kKills - kills) : killsInARow(random);
    for (int k = 0; k < inARow; ++k) {
      runAndKill(dir.path(), std::chrono::microseconds(delays(random)));
      ++kills;
      Snapshot left = withoutJournal(takeSnapshot(dir.path()));
      if (left != original && left != whole) ++cutOffMidway;
    }
    ProcessResult rerun = runProgram(builtProgram("quorl"), {}, dir.path());
    ASSERT_EQ(rerun.exitStatus, 0) << rerun.output;
    Snapshot finished = withoutJournal(takeSnapshot(dir.path()));
    ASSERT_EQ(describeDifferences(finished, whole), "") << "after trial " << trials;
  }
  std::printf("%d kills in %d trials, %d of them mid-run; one run takes %ld us\n", kills, trials, cutOffMidway,
              long(runTime.count()));
  // Kills that all came before or after the run would prove nothing.
  EXPECT_GE(cutOffMidway, kKills / 10);
}

// Whatever a killed run wrote is in its journal before it reaches the file:
// an undo after the kill gives back the base as it was, and so does one
// after a whole run that follows.
TEST(InterruptedRunTest, UndoAfterAKillGivesBackTheBaseAsBefore) {
  builder::FileBase base =
      builder::randomFileBase({.seed = 2025, .areas = 20, .fileListRecords = 500, .extDescRecords = 200});
  TempDir dir;
  builder::writeFileBase(dir.path(), base);
  const Snapshot original = takeSnapshot(dir.path());
  // An empty area file that a run deleted has no bytes to put back; the
  // bytes of every other file are compared.
  auto withBytes = [&] {
    Snapshot files = withoutJournal(takeSnapshot(dir.path()));
    std::erase_if(files, [](const auto& file) { return file.second.empty(); });
    return files;
  };
  Snapshot expected = original;
  std::erase_if(expected, [](const auto& file) { return file.second.empty(); });
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937_64 random(11);
  std::uniform_int_distribution<long> delays(0, runTime.count() * 6 / 5);
  int cutOffMidway = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    restore(dir.path(), original);
    runAndKill(dir.path(), std::chrono::microseconds(delays(random)));
    Snapshot left = withoutJournal(takeSnapshot(dir.path()));
    if (left != original) ++cutOffMidway;
    ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
    ASSERT_EQ(undo.exitStatus, 0) << undo.output;
    ASSERT_EQ(describeDifferences(withBytes(), expected), "") << undo.output;
    ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
    undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
    ASSERT_EQ(undo.exitStatus, 0) << undo.output;
    ASSERT_EQ(undo.output.find("did not finish"), std::string::npos) << undo.output;
    ASSERT_EQ(describeDifferences(withBytes(), expected), "");
  }
  EXPECT_GE(cutOffMidway, 4);
}

// ---- Stops.

constexpr int kTimeoutMs = 20000;

PtyOptions onTerminal(const std::string& directory, std::vector<std::string> arguments = {}) {
  PtyOptions options;
  options.arguments = std::move(arguments);
  options.directory = directory;
  return options;
}

// The lines the terminal shows at the end of what `output` drew, without the
// empty ones.
std::vector<std::string> screenLines(const std::string& output) {
  ScreenEmulator screen(ScreenEmulator::Decoding::utf8, ScreenEmulator::LineFeed::down);
  screen.feed(output);
  std::vector<std::string> lines = screen.lines();
  std::erase(lines, "");
  return lines;
}

std::string lastLine(const std::string& output) {
  std::vector<std::string> lines = screenLines(output);
  return lines.empty() ? "" : lines.back();
}

// The number of records a "Stopped:" line says were changed; -1 for any
// other line.
long stoppedCount(const std::string& line) {
  if (line == "Stopped: nothing was changed.") return 0;
  const std::string start = "Stopped: ";
  const std::string end = " records changed; quorl --undo puts them back.";
  if (!line.starts_with(start) || !line.ends_with(end)) return -1;
  std::string count = line.substr(start.size(), line.size() - start.size() - end.size());
  std::erase(count, ',');
  if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(count);
}

// The records of a file of `recordSize`-byte records (the last perhaps a
// short piece) that differ between `a` and `b`, of the same size.
long recordsDiffering(const ByteString& a, const ByteString& b, std::size_t recordSize) {
  long count = 0;
  for (std::size_t at = 0; at < a.size(); at += recordSize) {
    std::size_t size = std::min(recordSize, a.size() - at);
    count += !std::equal(a.begin() + std::ptrdiff_t(at), a.begin() + std::ptrdiff_t(at + size),
                         b.begin() + std::ptrdiff_t(at));
  }
  return count;
}

std::size_t recordSizeOf(const std::string& name) {
  return name.ends_with(".FBE") ? builder::kExtDescRecordSize : builder::kFileListRecordSize;
}

// The files of a base with bytes, the journal and the run log left out: a
// run deletes an empty area file, which an undo does not make again.
Snapshot filesWithBytes(Snapshot files) {
  files = withoutJournal(std::move(files));
  std::erase_if(files, [](const auto& file) { return file.second.empty(); });
  return files;
}

// Ctrl-C typed at a random moment of a run on a terminal, of a run without
// a journal or of a preview: a run stopped so says how many records it
// changed, exit 130, and leaves every file of the base either as it was or
// as a whole run leaves it (each file here is one block of records), so
// that no record is torn; --undo then puts back exactly that many, and the
// base is as before. A preview stopped so says "Stopped." and writes
// nothing. Ctrl-C before the run catches it ends the run as a signal does;
// after the run ended it comes too late.
TEST(InterruptedRunTest, CtrlCAtRandomMomentsStopsCleanlyAndUndoPutsAllBack) {
  builder::FileBase base =
      builder::randomFileBase({.seed = 2026, .areas = 60, .fileListRecords = 400, .extDescRecords = 150});
  TempDir wholeDir;
  builder::writeFileBase(wholeDir.path(), base);
  const Snapshot original = takeSnapshot(wholeDir.path());
  struct Kind {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Kind kinds[] = {{"a run", {}}, {"a run without a journal", {"--no-undo"}}, {"a preview", {"--dry-run"}}};
  // Each kind timed whole on the terminal, to spread its stops.
  std::vector<std::uniform_int_distribution<long>> delays;
  Snapshot whole;
  for (const Kind& kind : kinds) {
    restore(wholeDir.path(), original);
    auto start = std::chrono::steady_clock::now();
    PtyProcess run(builtProgram("quorl"), onTerminal(wholeDir.path(), kind.arguments));
    ASSERT_EQ(run.waitForExit(kTimeoutMs), 0) << run.output();
    auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    delays.emplace_back(0, runTime.count() * 6 / 5);
    if (whole.empty()) whole = filesWithBytes(takeSnapshot(wholeDir.path()));
  }
  ASSERT_NE(whole, filesWithBytes(original));
  const Snapshot before = filesWithBytes(original);

  std::mt19937_64 random(13);
  TempDir dir;
  int stoppedMidway[3] = {0, 0, 0};
  // On a loaded machine a run that starts slowly and ends fast is seldom
  // caught midway: past the first 150 trials, the kinds with too few stops
  // midway go on, up to six times as many trials.
  auto enoughMidway = [&](int kind) { return stoppedMidway[kind] >= 3; };
  for (int trial = 0; trial < 900; ++trial) {
    const int kind = trial % 3;
    if (trial >= 150 && (enoughMidway(0) && enoughMidway(1) && enoughMidway(2))) break;
    if (trial >= 150 && enoughMidway(kind)) continue;
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << kinds[kind].name);
    restore(dir.path(), original);
    std::string output;
    int status = -1;
    {
      PtyProcess run(builtProgram("quorl"), onTerminal(dir.path(), kinds[kind].arguments));
      run.stillRunningAfter(int(delays[std::size_t(kind)](random) / 1000));
      run.send("\x03");
      status = run.waitForExit(kTimeoutMs);
      output = run.output();
    }
    const Snapshot left = filesWithBytes(takeSnapshot(dir.path()));
    long changed = 0;
    for (const auto& [name, bytes] : left) {
      const auto done = whole.find(name);
      ASSERT_TRUE(bytes == before.at(name) || (done != whole.end() && bytes == done->second)) << name << " torn";
      changed += recordsDiffering(bytes, before.at(name), recordSizeOf(name));
    }
    const std::string last = lastLine(output);
    if (status == 0) {
      EXPECT_EQ(last.find("Stopped"), std::string::npos) << output;
      continue;
    }
    ASSERT_EQ(status, 130) << output;
    if (!last.starts_with("Stopped")) {
      // Ended by the signal before the run caught it: before its first write.
      EXPECT_EQ(changed, 0) << output;
      continue;
    }
    if (kind == 2) {
      EXPECT_EQ(last, "Stopped.") << output;
      EXPECT_EQ(left, before);
      stoppedMidway[kind] += output.find("Analyzing") != std::string::npos;
      continue;
    }
    if (kind == 1) {
      const std::string prefix = changed == 0 ? "Stopped: nothing was changed." : "Stopped: ";
      EXPECT_TRUE(last.starts_with(prefix)) << output;
      EXPECT_TRUE(changed == 0 || last.ends_with(" records changed.")) << output;
      stoppedMidway[kind] += changed > 0 && left != whole;
      continue;
    }
    ASSERT_EQ(stoppedCount(last), changed) << output;
    stoppedMidway[kind] += changed > 0 && left != whole;
    ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
    ASSERT_EQ(undo.exitStatus, 0) << undo.output;
    if (changed > 0) {
      const std::string counts = std::to_string(changed) + " of " + std::to_string(changed);
      EXPECT_NE(undo.output.find("Undo: " + counts + " records put back; 0 changed since"), std::string::npos)
          << undo.output;
      EXPECT_NE(undo.output.find("The run it undid did not finish."), std::string::npos) << undo.output;
    } else {
      EXPECT_NE(undo.output.find("Nothing to undo: no QUORL.UND here."), std::string::npos) << undo.output;
    }
    ASSERT_EQ(describeDifferences(filesWithBytes(takeSnapshot(dir.path())), before), "");
  }
  std::printf("stopped midway: %d runs, %d runs without a journal, %d previews\n", stoppedMidway[0],
              stoppedMidway[1], stoppedMidway[2]);
  // Stops that all came before or after the work would prove nothing.
  for (int count : stoppedMidway) EXPECT_GE(count, 3);
}

// Holds a lock for writing on a whole file, as a BBS holds one on the records
// it rewrites, until released.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &range), 0) << path;
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A stop asked for while the run waits for a record lock that another
// program holds: once it gets the lock, the run makes that write, stops
// before the next file and says so, exit 130 after Ctrl-C and 143 after
// SIGTERM, with no key prompt. A second Ctrl-C ends it at once, while it
// still waits. A run that stopped undoes to the base as it was.
TEST(InterruptedRunTest, StopWhileTheRunWaitsForALockEndsRightAfterThatWrite) {
  const builder::FileBase base = fiveDirtyAreas();
  const StopSnapshots snapshots = stopSnapshots();

  enum class Send { ctrlC, sigterm, ctrlCTwice };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Send send;
    // How long the lock is held after the stop was asked for; 0: until the
    // run ends.
    int holdMs;
    int status;
    std::string lastLine;  // none: the process ended by the signal
    const Snapshot& left;
    bool undoes;
    // The failure's line, above its reason on the last line.
    std::string failureLine = "";
    std::vector<std::string> environment = {};
  };
  const Case cases[] = {
      {"Ctrl-C", {}, Send::ctrlC, 300, 130, kStoppedAtThird, snapshots.stoppedAtThird, true},
      {"SIGTERM", {}, Send::sigterm, 300, 143, kStoppedAtThird, snapshots.stoppedAtThird, true},
      {"Ctrl-C, a run without a journal", {"--no-undo"}, Send::ctrlC, 300, 130, "Stopped: 13 records changed.",
       snapshots.stoppedAtThird, false},
      {"Ctrl-C twice", {}, Send::ctrlCTwice, 5000, 130, "", snapshots.heldAtThird, true},
      {"Ctrl-C, then the lock held past the wait", {}, Send::ctrlC, 0, 2,
       "  another program kept these records locked for 10 s", snapshots.heldAtThird, true,
       "Permission denied (writing FILES/AREA3.FB)"},
      {"Ctrl-C, then EIO closing the file written", {}, Send::ctrlC, 300, 2, "  Input/output error",
       snapshots.stoppedAtThird, true, "Device I/O error (closing FILES/AREA3.FB)",
       {"LD_PRELOAD=" + faultShim(), "QUORL_FAULT_CALL=close", "QUORL_FAULT_PATH=AREA3.FB", "QUORL_FAULT_ERRNO=5",
        "ASAN_OPTIONS=verify_asan_link_order=0"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (!row.environment.empty() && !faultShimProblem().empty()) {
      std::printf("Skipped \"%s\": %s\n", row.name, faultShimProblem().c_str());
      continue;
    }
    TempDir dir;
    builder::writeFileBase(dir.path(), base);
    HeldLock lock(dir.file(kLockedFileList));
    PtyOptions options = onTerminal(dir.path(), row.arguments);
    options.environment = row.environment;
    PtyProcess run(builtProgram("quorl"), options);
    ASSERT_TRUE(run.waitFor("AREA3", kTimeoutMs)) << run.output();
    // The file is opened and read; then the run waits for the lock.
    ASSERT_TRUE(run.stillRunningAfter(500)) << run.output();
    auto asked = std::chrono::steady_clock::now();
    if (row.send == Send::sigterm) {
      ::kill(run.pid(), SIGTERM);
    } else {
      run.send("\x03");
    }
    if (row.send == Send::ctrlCTwice) {
      ASSERT_TRUE(run.stillRunningAfter(200)) << run.output();
      run.send("\x03");
      EXPECT_EQ(run.waitForExit(2000), 130) << run.output();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    } else if (row.holdMs > 0) {
      // The stop waits for the write in hand.
      EXPECT_TRUE(run.stillRunningAfter(row.holdMs)) << run.output();
    } else {
      EXPECT_EQ(run.waitForExit(kTimeoutMs), row.status) << run.output();
    }
    lock.release();
    EXPECT_EQ(run.waitForExit(kTimeoutMs), row.status) << run.output();
    if (row.lastLine.empty()) {
      EXPECT_EQ(run.output().find("Stopped"), std::string::npos) << run.output();
    } else {
      std::vector<std::string> lines = screenLines(run.output());
      ASSERT_GE(lines.size(), 2u) << run.output();
      EXPECT_EQ(lines.back(), row.lastLine) << run.output();
      if (!row.failureLine.empty()) {
        EXPECT_EQ(lines[lines.size() - 2], row.failureLine) << run.output();
      }
    }
    EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), row.left), "");
    ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
    EXPECT_EQ(undo.exitStatus, 0) << undo.output;
    if (row.undoes) {
      EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), snapshots.original), "");
    } else {
      EXPECT_NE(undo.output.find("Nothing to undo: no QUORL.UND here."), std::string::npos) << undo.output;
    }
  }
}

}  // namespace
