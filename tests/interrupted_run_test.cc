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

#include "tools/file_base_snapshot.h"
#include "tests/test_support.h"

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
  while (kills < kKills) {
    ++trials;
    restore(dir.path(), original);
    int inARow = std::min(killsInARow(random), kKills - kills);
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

}  // namespace
