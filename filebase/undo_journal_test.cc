/*
 * Drives an undo journal through whole runs in a temporary directory: open it, hand it the bytes
 * before and after a write, mark the run complete, then read the file back from disk. Four things
 * are checked: what a run records, how large the file grows, which runs survive later ones, and
 * what is refused. The tests share one file session, which they close between runs and before the
 * journal file is removed or looked for on disk.
 */
#include "filebase/undo_journal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "filebase/case_flips.h"
#include "tests/test_support.h"
#include "text/hash64.h"

namespace {

using namespace testing_support;

constexpr std::size_t kRecord = 145;

// The order of the members matters: `here` is built from `dir`, so `dir` must be declared first,
// and destruction runs the other way, ending the session before the directory. The tests open the
// journal by its bare name but measure it under `dir`, so both must mean the same place.
struct UndoJournalTest : ::testing::Test {
  TempDir dir;
  ScopedCwd here{dir.path()};
  FileSession session;
  FileIdentity identity{7, 42, 1};

  // `count` records of `kRecord` bytes, each a text in capitals, record i
  // starting with its number.
  static ByteString records(std::size_t count) {
    ByteString bytes;
    for (std::size_t i = 0; i < count; ++i) {
      ByteString record(kRecord, Byte(' '));
      std::string text = std::to_string(i) + " A DESCRIPTION IN CAPITALS, AS UPLOADED BY SOMEONE";
      // The copy has no bounds check of its own. The text is 50 characters plus the digits of i,
      // so even record 6999 ends at byte 14 + 54 = 68, well inside the record.
      std::copy(text.begin(), text.end(), record.begin() + 14);
      append(bytes, record);
    }
    return bytes;
  }
  static ByteString titled(ByteString bytes) {
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      // The test of the previous byte sees changes already made in this pass, so a run of capitals
      // alternates: DESCRIPTION becomes DeScRiPtIoN. A lone capital such as the A stays, and only
      // letter case ever differs from the input.
      if (isAsciiUpper(bytes[i]) && isAsciiUpper(bytes[i - 1])) bytes[i] = toAsciiLower(bytes[i]);
    }
    return bytes;
  }
  JournalLayout layout() {
    std::optional<DataFile> file = DataFile::openExisting(session, bytesOf(kJournalName), Purpose::read);
    EXPECT_TRUE(file);
    return readJournalLayout(*file);
  }
};

TEST_F(UndoJournalTest, KeepsTheChangedRecordsOfEachWrite) {
  ByteString before = records(6);
  ByteString after = before;
  // Records 1, 2 and the short last piece change; 0, 3 and 4 are written
  // unchanged between them.
  after[1 * kRecord + 20] ^= 0x20;
  after[2 * kRecord + 30] ^= 0x20;
  before.resize(5 * kRecord + 40);
  after.resize(before.size());
  // Byte 39 is the L of CAPITALS and the very last byte of the buffer, so a comparison that stops
  // early or skips a partial record would miss it.
  after[5 * kRecord + 39] ^= 0x20;
  const ClockReading started{2026, 12, 31, 23, 59, 58, 0};
  {
    UndoJournal journal(session, JournalUse::keep, Letters::cp437, started);
    // The write starts at record 10 of the file, so offsets in the file and in the buffer differ:
    // the kept records must report 1595, 1740 and 2175, not 145, 290 and 725.
    journal.keepWrite(bytesOf("FILES/GAMES.FB"), identity, 10 * kRecord, kRecord, before, after);
    EXPECT_EQ(journal.keptRecords(), 3u);
    journal.markComplete(ClockReading{}, {9, 3, 1 << 20});
  }
  std::optional<DataFile> file = DataFile::openExisting(session, bytesOf(kJournalName), Purpose::read);
  ASSERT_TRUE(file);
  JournalLayout contents = readJournalLayout(*file);
  ASSERT_EQ(contents.runs.size(), 1u);
  const JournalRun& run = contents.runs[0];
  EXPECT_EQ(run.ending, RunEnd::complete);
  EXPECT_FALSE(run.undone);
  EXPECT_EQ(run.letters, Letters::cp437);
  EXPECT_EQ(runTime(run.started), "12-31-2026 23:59:58");
  EXPECT_EQ(run.recordCount, 3u);

  JournalRunReader reader(*file, run);
  ASSERT_EQ(reader.next(), JournalRunReader::Kind::file);
  EXPECT_EQ(reader.file().name, bytesOf("FILES/GAMES.FB"));
  EXPECT_EQ(reader.file().identity, journalIdentityOf(identity));
  EXPECT_EQ(reader.file().recordSize, kRecord);
  ASSERT_EQ(reader.next(), JournalRunReader::Kind::entry);
  // An assertion that stops the test, because the loop below indexes records 0 to 2.
  ASSERT_EQ(reader.records().size(), 3u);
  const std::size_t expected[][2] = {{1, kRecord}, {2, kRecord}, {5, 40}};
  for (std::size_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    const JournalRecord& record = reader.records()[index];
    const std::size_t at = expected[index][0] * kRecord;
    EXPECT_EQ(record.offset, std::int64_t(10 * kRecord + at));
    EXPECT_EQ(record.size, expected[index][1]);
    EXPECT_EQ(record.newHash, hash64(Bytes(after).subspan(at, record.size)));
    ByteString back(after.begin() + std::ptrdiff_t(at), after.begin() + std::ptrdiff_t(at + record.size));
    // Flips run backwards in time: applied to the bytes as written, they must give the bytes from
    // before the write.
    ASSERT_TRUE(applyFlips(record.flips, Letters::cp437, back.data(), back.size(), 0, back.size(), 0, back.size()));
    EXPECT_EQ(back, ByteString(before.begin() + std::ptrdiff_t(at), before.begin() + std::ptrdiff_t(at + record.size)));
  }
  EXPECT_EQ(reader.next(), JournalRunReader::Kind::end);
}

// Within the share of the changed records' bytes that the format is made
// for, plus the frames: records in capitals recased throughout, and one
// record in a thousand, each in a write of its own.
TEST_F(UndoJournalTest, StaysWithinItsSize) {
  struct Case {
    const char* name;
    std::size_t writes;
    std::size_t recordsPerWrite;
    // Largest journal size as a part of the bytes changed, before 4096 bytes of allowance. The
    // second case changes 2000 * 145 = 290,000 bytes, so its journal may take 101,500 + 4096 =
    // 105,596.
    double share;
  } cases[] = {{"every record", 40, 7000, 0.15}, {"one record a write", 2000, 1, 0.35}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ByteString before = records(row.recordsPerWrite);
    const ByteString after = titled(before);
    std::uint64_t changedBytes = 0;
    {
      UndoJournal journal(session, JournalUse::keep, Letters::ascii, ClockReading{});
      for (std::size_t write = 0; write < row.writes; ++write) {
        // Another file every 500 writes, as the areas go by.
        FileIdentity file{1, write / 500, 0};
        // Writes start 1000 records apart, so those of 7000 records overlap within the file. The
        // journal still counts a record once for every write that changes it, which gives 280,000
        // in the first case.
        journal.keepWrite(bytesOf("FILES/AREA" + std::to_string(write / 500) + ".FB"), file,
                          std::int64_t(write % 500 * 1000 * kRecord), kRecord, before, after);
        changedBytes += before.size();
      }
      journal.markComplete(ClockReading{}, {0, 0, std::uint64_t(1) << 40});
    }
    const std::uint64_t size = readWholeFile(dir.file("QUORL.UND")).size();
    EXPECT_LE(double(size), row.share * double(changedBytes) + 4096.0) << size << " for " << changedBytes;
    EXPECT_EQ(layout().runs.at(0).recordCount, row.writes * row.recordsPerWrite);
    // The next case must start without a journal, since it measures the whole file and looks at
    // run 0.
    session.closeAll();
    std::filesystem::remove(dir.file("QUORL.UND"));
  }
}

// Runs follow each other; a run that changes nothing, and one without a
// journal, add nothing; a run after an undo drops the runs undone.
TEST_F(UndoJournalTest, RunsFollowEachOtherAndOnlyChangesAddOne) {
  const ByteString before = records(3);
  const ByteString after = titled(before);
  // The hour serves as the run's label, by which the checks below tell which runs are left.
  auto run = [&](JournalUse use, bool changes, int hour) {
    UndoJournal journal(session, use, Letters::ascii, ClockReading{2027, 1, 2, hour, 0, 0, 0});
    journal.keepWrite(bytesOf("FILES/A.FB"), identity, 0, kRecord, before, changes ? after : before);
    journal.markComplete(ClockReading{}, {3, 3, 1 << 20});
    session.closeAll();
  };
  run(JournalUse::keep, true, 1);
  run(JournalUse::keep, false, 2);
  run(JournalUse::none, true, 3);
  run(JournalUse::keep, true, 4);
  JournalLayout kept = layout();
  // Hour 2 changed nothing and hour 3 kept no journal, which leaves hours 1 and 4.
  ASSERT_EQ(kept.runs.size(), 2u);
  EXPECT_EQ(kept.runs[0].started.hour, 1);
  EXPECT_EQ(kept.runs[1].started.hour, 4);
  EXPECT_NE(kept.runs[0].key, kept.runs[1].key);
  {
    std::optional<DataFile> file = DataFile::openExisting(session, bytesOf(kJournalName), Purpose::rewrite);
    markUndone(*file, kept, kept.runs[1], ClockReading{}, 3, 0);
    session.closeAll();
  }
  // The mark is read back from the file, as `kept` still holds the layout from before it.
  kept = layout();
  session.closeAll();
  ASSERT_EQ(kept.runs.size(), 2u);
  EXPECT_TRUE(kept.runs[1].undone);
  EXPECT_FALSE(kept.runs[0].undone);
  run(JournalUse::keep, true, 5);
  kept = layout();
  // Still two: the run of hour 5 takes the place of the undone run of hour 4, while hour 1 stays.
  ASSERT_EQ(kept.runs.size(), 2u);
  EXPECT_EQ(kept.runs[1].started.hour, 5);
  EXPECT_FALSE(kept.runs[1].undone);
}

// The oldest runs go beyond 64 runs, or beyond the bytes of the base's area
// files; the runs kept read back whole, also once moved to the front.
TEST_F(UndoJournalTest, OldestRunsGoBeyondTheBound) {
  const ByteString before = records(20);
  const ByteString after = titled(before);
  std::size_t dropped = 0;
  std::size_t keptRuns = 0;
  auto run = [&](int number, std::uint64_t bound) {
    // The seconds field carries the run's number, so the first run left shows how many went.
    UndoJournal journal(session, JournalUse::keep, Letters::ascii, ClockReading{2027, 1, 1, 0, 0, number, 0});
    journal.keepWrite(bytesOf("FILES/A.FB"), identity, 0, kRecord, before, after);
    journal.markComplete(ClockReading{}, {20, 20, bound});
    dropped = journal.runsDropped();
    keptRuns = journal.runsKept();
    session.closeAll();
  };
  for (int number = 0; number < 64; ++number) run(number, 1 << 30);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(keptRuns, 64u);
  run(64, 1 << 30);
  EXPECT_EQ(dropped, 1u);
  JournalLayout kept = layout();
  session.closeAll();
  ASSERT_EQ(kept.runs.size(), 64u);
  EXPECT_EQ(kept.runs.front().started.second, 1);
  // A bound of little more than three runs' bytes.
  const std::uint64_t runBytes = std::uint64_t(kept.runs[1].start - kept.runs[0].start);
  // Room for three and a half runs. With runs 1 to 64 in the file, adding run 65 makes 65, of
  // which 62 go and 63, 64 and 65 stay.
  run(65, 3 * runBytes + runBytes / 2);
  EXPECT_EQ(dropped, 62u);
  EXPECT_EQ(keptRuns, 3u);
  kept = layout();
  session.closeAll();
  ASSERT_EQ(kept.runs.size(), 3u);
  EXPECT_EQ(kept.runs.front().started.second, 63);
  // Measures the file itself, so dropped runs must give up their bytes and not merely vanish from
  // the layout.
  EXPECT_LE(readWholeFile(dir.file("QUORL.UND")).size(), 32 + 4 * runBytes);
  for (const JournalRun& each : kept.runs) EXPECT_EQ(each.recordCount, 20u);
}

// A change of anything but letter case cannot be undone by flips: it is
// refused before its write, and nothing of it reaches the journal.
TEST_F(UndoJournalTest, ChangeOfMoreThanCaseIsRefused) {
  const ByteString before = records(2);
  ByteString after = titled(before);
  // Record 1 gets a byte that no case change explains, while record 0 differs in case alone; the
  // write is refused as a whole.
  after[kRecord + 20] = Byte('#');
  UndoJournal journal(session, JournalUse::keep, Letters::ascii, ClockReading{});
  JournalFileSlot slot = journal.openFile(bytesOf("FILES/A.FB"), identity, kRecord);
  // Starts with bytes in it, so that a partial result appended before the refusal would show.
  ByteString encoded = bytesOf("kept");
  EXPECT_THROW(journal.encodeWrite(slot, 0, before, after, encoded), RunFailure);
  EXPECT_EQ(encoded, bytesOf("kept"));
  EXPECT_THROW(journal.keepWrite(bytesOf("FILES/A.FB"), identity, 0, kRecord, before, after), RunFailure);
  session.closeAll();
  // Holds only if neither opening the file slot nor the refused writes create the journal on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.file("QUORL.UND")));
}

}  // namespace
