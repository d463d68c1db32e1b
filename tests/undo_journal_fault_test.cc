// A journal that cannot be kept stops the run where that happened, said in
// three lines; a journal that could not be started stops it before its first
// change; a killed run leaves the runs before it, and itself, undoable. What
// needs a POSIX host: an unprivileged user, the fault shim, symbolic links
// and kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "filebase/undo_journal.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

const std::string kAdvice = "\n  free some space and run again, or put back what was done with quorl --undo\n";

std::vector<std::string> faultAt(int nth, int error) {
  return {"LD_PRELOAD=" + builtProgram("libquorl_fault_shim.so"), "QUORL_FAULT_CALL=pwrite",
          "QUORL_FAULT_PATH=QUORL.UND", "QUORL_FAULT_NTH=" + std::to_string(nth), "QUORL_FAULT_TIMES=0",
          "QUORL_FAULT_ERRNO=" + std::to_string(error), "ASAN_OPTIONS=verify_asan_link_order=0"};
}

TEST(UndoJournalFaultTest, JournalThatCannotBeStartedStopsTheRunBeforeItsFirstChange) {
  const builder::FileBase base = builder::randomFileBase({.seed = 8, .areas = 5});
  struct Case {
    const char* name;
    // Makes the journal impossible in `dir`; returns the uid to run as.
    std::function<int(const TempDir& dir)> prepare;
    std::vector<std::string> environment;
    std::string failureLine;
  } cases[] = {
      {"a read-only directory",
       [](const TempDir& dir) {
         int uid = runningAsRoot() ? unprivilegedUid() : int(::getuid());
         if (runningAsRoot()) giveTreeTo(dir.path(), uid);
         ::chmod(dir.path().c_str(), 0555);
         return runningAsRoot() ? uid : -1;
       },
       {},
       "\nPath/File access error (creating QUORL.UND)\n  "},
      {"a full disk",
       [](const TempDir&) { return -1; },
       faultAt(1, ENOSPC),
       "\nDisk full (writing QUORL.UND)\n  "},
      {"a link",
       [](const TempDir& dir) {
         EXPECT_EQ(makeSymbolicLink(dir.file("elsewhere"), dir.file("QUORL.UND")), "");
         return -1;
       },
       {},
       " QUORL.UND)\n  "},
      {"a directory",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("QUORL.UND"));
         return -1;
       },
       {},
       " QUORL.UND)\n  "},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    builder::writeFileBase(dir.path(), base);
    builder::writeWholeFile(dir.file("elsewhere"), bytesOf("not a journal"));
    const Snapshot before = takeSnapshot(dir.path());
    int uid = row.prepare(dir);
    ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, dir.path(), row.environment, uid);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_NE(run.output.find(row.failureLine), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with(kAdvice)) << run.output;
    Snapshot left = takeSnapshot(dir.path());
    std::erase_if(left, [](const auto& file) { return file.first == "QUORL.UND" && file.second.empty(); });
    EXPECT_EQ(describeDifferences(left, before), "");
  }
}

// The disk fills up midway: what the run changed up to there is in the
// journal, and the undo gives back the base as it was.
TEST(UndoJournalFaultTest, JournalFailingMidwayKeepsWhatWasChanged) {
  const builder::FileBase base = builder::randomFileBase({.seed = 9, .areas = 12, .oddShapes = false});
  for (int nth : {2, 4, 7}) {
    SCOPED_TRACE(nth);
    TempDir dir;
    builder::writeFileBase(dir.path(), base);
    const Snapshot before = takeSnapshot(dir.path());
    ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path(), faultAt(nth, ENOSPC));
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_TRUE(run.output.ends_with("\nDisk full (writing QUORL.UND)\n  No space left on device" + kAdvice))
        << run.output;
    EXPECT_NE(withoutJournal(takeSnapshot(dir.path())), before);
    ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
    EXPECT_EQ(undo.exitStatus, 0) << undo.output;
    EXPECT_TRUE(undo.output.ends_with(" 0 changed since and were left as they are.\n"
                                      "The run it undid did not finish.\n"))
        << undo.output;
    EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), before), "");
  }
}

// The disk fills up during a second run, after the BBS added records: the
// first run's frames stay as they were, and once the run is made again, as
// the hint says, --undo=all gives back the base as before the first, with
// the BBS's records as it wrote them.
TEST(UndoJournalFaultTest, FullDiskInALaterRunKeepsTheRunsBefore) {
  TempDir dir;
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 4, .areas = 12, .oddShapes = false}));
  Snapshot expected = withoutJournal(takeSnapshot(dir.path()));
  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
  const ByteString firstRun = readWholeFile(dir.file("QUORL.UND"));
  // The BBS's uploads of the day, in capitals.
  const ByteString upload = builder::fileListRecord(bytesOf("NEW.ZIP"), bytesOf("AN UPLOAD OF TODAY"));
  for (auto& [name, bytes] : withoutJournal(takeSnapshot(dir.path()))) {
    if (!name.ends_with(".FB")) continue;
    ByteString grown = bytes;
    writeWholeFile(dir.file(name), append(grown, upload));
    append(expected[name], upload);
  }
  ProcessResult failed = runProgram(builtProgram("quorl"), {}, dir.path(), faultAt(2, ENOSPC));
  EXPECT_EQ(failed.exitStatus, 2) << failed.output;
  EXPECT_TRUE(failed.output.ends_with("\nDisk full (writing QUORL.UND)\n  No space left on device" + kAdvice))
      << failed.output;
  const ByteString afterFailure = readWholeFile(dir.file("QUORL.UND"));
  ASSERT_GT(afterFailure.size(), firstRun.size());
  EXPECT_TRUE(std::equal(firstRun.begin() + 32, firstRun.end(), afterFailure.begin() + 32));
  ProcessResult again = runProgram(builtProgram("quorl"), {}, dir.path());
  EXPECT_EQ(again.exitStatus, 0) << again.output;
  ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo=all"}, dir.path());
  EXPECT_EQ(undo.exitStatus, 0) << undo.output;
  EXPECT_TRUE(undo.output.ends_with(" 0 changed since and were left as they are.\n"
                                    "The run it undid did not finish.\n"))
      << undo.output;
  std::size_t runsUndone = 0;
  for (std::size_t at = 0; (at = undo.output.find("Undoing the run of ", at)) != std::string::npos; ++at) ++runsUndone;
  EXPECT_EQ(runsUndone, 3u) << undo.output;
  EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), expected), "");
}

// An undo that cannot mark its run undone still says what it put back, then
// the failure; the next undo finds those records back.
TEST(UndoJournalFaultTest, UndoOnAFullDiskSaysWhatItPutBack) {
  TempDir dir;
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 5, .areas = 6, .oddShapes = false}));
  const Snapshot before = withoutJournal(takeSnapshot(dir.path()));
  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
  ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path(), faultAt(1, ENOSPC));
  EXPECT_EQ(undo.exitStatus, 2) << undo.output;
  const std::size_t putBack = undo.output.find(" changed since and were left as they are.\n");
  const std::size_t failure = undo.output.find("\nDisk full (writing QUORL.UND)\n");
  EXPECT_NE(putBack, std::string::npos) << undo.output;
  EXPECT_NE(failure, std::string::npos) << undo.output;
  EXPECT_LT(putBack, failure) << undo.output;
  EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), before), "");
  ProcessResult again = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
  EXPECT_EQ(again.exitStatus, 0) << again.output;
  EXPECT_NE(again.output.find(" records put back; 0 changed since"), std::string::npos) << again.output;
  ProcessResult third = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
  EXPECT_TRUE(third.output.ends_with("\nNothing to undo: every run kept in QUORL.UND is undone.\n")) << third.output;
}

// A run killed at a random moment, then the run made again: --undo=all
// gives back the base as before the first, the empty area files the runs
// deleted too; the record a kill cut off at a page comes back as well.
TEST(UndoJournalFaultTest, KilledRunThenARunAgainUndoAllGivesTheBaseBefore) {
  const builder::FileBase base =
      builder::randomFileBase({.seed = 2026, .areas = 20, .fileListRecords = 400, .extDescRecords = 200});
  TempDir dir;
  builder::writeFileBase(dir.path(), base);
  const Snapshot original = takeSnapshot(dir.path());
  auto restore = [&] {
    for (const auto& [name, bytes] : takeSnapshot(dir.path())) {
      if (original.count(name) == 0) ::unlink(dir.file(name).c_str());
    }
    for (const auto& [name, bytes] : original) builder::writeWholeFile(dir.file(name), bytes);
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937_64 random(26);
  // The kills close in on the moments the run writes: a kill that came
  // before its first write moves the earliest delay up to it, one after its
  // end the latest down (where the program starts slowly, as under an
  // emulator, most of a run is its start).
  long earliest = 0;
  long latest = runTime.count() * 6 / 5;
  int killedMidway = 0;
  for (int trial = 0; trial < 80 && (trial < 12 || killedMidway < 3); ++trial) {
    SCOPED_TRACE(trial);
    restore();
    if (latest - earliest < runTime.count() / 50) {
      earliest = 0;
      latest = runTime.count() * 6 / 5;
    }
    const long delay = std::uniform_int_distribution<long>(earliest, latest)(random);
    pid_t child = startQuietly(builtProgram("quorl"), {}, dir.path());
    ::usleep(useconds_t(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool killed = WIFSIGNALED(status);
    const bool changed = withoutJournal(takeSnapshot(dir.path())) != original;
    if (killed && changed) ++killedMidway;
    if (!killed) latest = delay;
    if (killed && !changed) earliest = delay;
    ProcessResult again = runProgram(builtProgram("quorl"), {}, dir.path());
    ASSERT_EQ(again.exitStatus, 0) << again.output;
    ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo=all"}, dir.path());
    ASSERT_EQ(undo.exitStatus, 0) << undo.output;
    ASSERT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), original), "") << undo.output;
  }
  EXPECT_GE(killedMidway, 3);
}

// A journal of a gigabyte, one run's entries for a file of the base: --undo
// reads it in a bounded amount of memory. (The entries lie past the file's
// end, so that each is met and left alone quickly.)
TEST(UndoJournalFaultTest, GigabyteJournalIsUndoneInBoundedMemory) {
  TempDir dir;
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 6, .areas = 2, .oddShapes = false}));
  {
    ScopedCwd here(dir.path());
    FileSession session;
    std::optional<DataFile> area = DataFile::openExisting(session, bytesOf("FILES/AREA1.FB"), Purpose::read);
    ASSERT_TRUE(area);
    UndoJournal journal(session, JournalUse::keep, Letters::ascii, ClockReading{});
    ByteString before;
    for (int record = 0; record < 7000; ++record) {
      append(before, builder::fileListRecord(bytesOf("FILE.ZIP"), bytesOf("A DESCRIPTION IN CAPITALS THAT A RUN RECASED")));
    }
    ByteString after = before;
    for (std::size_t at = 1; at < after.size(); ++at) {
      if (isAsciiUpper(after[at]) && isAsciiUpper(after[at - 1]) && at % 145 > 14) after[at] = toAsciiLower(after[at]);
    }
    JournalFileSlot slot = journal.openFile(bytesOf("FILES/AREA1.FB"), area->identity(), 145);
    ByteString encoded;
    const std::uint64_t records = journal.encodeWrite(slot, (std::int64_t(1) << 30) / 145 * 145, before, after, encoded);
    ASSERT_EQ(records, 7000u);
    for (std::uint64_t written = 0; written < (std::uint64_t(1) << 30); written += encoded.size()) {
      journal.appendWrite(slot, encoded, records);
    }
    journal.markComplete(ClockReading{}, {0, 0, std::uint64_t(1) << 40});
    session.closeAll();
  }
  ASSERT_GE(std::filesystem::file_size(dir.file("QUORL.UND")), std::uintmax_t(1) << 30);
  ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
  EXPECT_EQ(undo.exitStatus, 0) << undo.output;
  EXPECT_NE(undo.output.find(" records put back; "), std::string::npos) << undo.output;
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer keeps what is freed in quarantine: no bound holds
  // under it.)
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 32 * 1024) << "KiB at most";
#endif
}

// On a base of 20,000 areas, each of one record that the run changes, the
// undo takes time in proportion to the areas and the entries: the median of
// three undos within twice the median run (and a margin for a busy machine).
TEST(UndoJournalFaultTest, TwentyThousandAreasUndoInTheTimeOfARun) {
  builder::FileBase base;
  base.dataPath = bytesOf("DATA/");
  base.fileListPath = bytesOf("FILES/");
  for (int number = 0; number < 20000; ++number) {
    std::string name = "A" + std::to_string(number);
    base.areas.push_back({bytesOf(name), bytesOf(name),
                          builder::fileListRecord(bytesOf("FILE.ZIP"), bytesOf("AN UPLOAD IN CAPITALS")), std::nullopt});
  }
  TempDir dir;
  builder::writeFileBase(dir.path(), base);
  const Snapshot original = takeSnapshot(dir.path());
  std::vector<double> runs;
  std::vector<double> undos;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
    auto middle = std::chrono::steady_clock::now();
    ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
    auto end = std::chrono::steady_clock::now();
    ASSERT_EQ(undo.exitStatus, 0) << undo.output;
    ASSERT_NE(undo.output.find("Undo: 20000 of 20000 records put back"), std::string::npos) << undo.output;
    runs.push_back(std::chrono::duration<double>(middle - start).count());
    undos.push_back(std::chrono::duration<double>(end - middle).count());
  }
  EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), withoutJournal(original)), "");
  std::sort(runs.begin(), runs.end());
  std::sort(undos.begin(), undos.end());
  EXPECT_LT(undos[1], 3 * runs[1]) << "undo " << undos[1] << " s, run " << runs[1] << " s";
  std::printf("20,000 areas: run %.3f s, undo %.3f s\n", runs[1], undos[1]);
}

}  // namespace
