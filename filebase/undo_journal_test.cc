#include "filebase/undo_journal.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "text/hash64.h"

namespace {

using namespace testing_support;

constexpr std::size_t kRecord = 145;

struct UndoJournalTest : ::testing::Test {
  TempDir dir;
  ScopedCwd here{dir.path()};
  FileSession session;
  FileIdentity identity{7, 42, 1};

  // `count` records of `kRecord` bytes, record i filled with `i + salt`.
  static ByteString records(std::size_t count, Byte salt) {
    ByteString bytes(count * kRecord);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = Byte(i / kRecord + salt);
    return bytes;
  }
  JournalContents readBack() {
    std::optional<DataFile> file = DataFile::openExisting(session, bytesOf(kJournalName), Purpose::read);
    EXPECT_TRUE(file);
    return readJournal(*file);
  }
};

TEST_F(UndoJournalTest, KeepsOnlyTheChangedRunsOfEachWrite) {
  ByteString before = records(6, 0);
  ByteString after = before;
  // Records 1, 2 and the short last piece change; 0, 3 and 4 are written
  // unchanged between them.
  after[1 * kRecord + 20] ^= 0x20;
  after[2 * kRecord + 30] ^= 0x20;
  before.resize(5 * kRecord + 17);
  after.resize(before.size());
  after[5 * kRecord + 16] ^= 0x20;
  {
    UndoJournal journal(session, JournalUse::keep);
    journal.keepWrite(bytesOf("FILES/GAMES.FB"), identity, 10 * kRecord, kRecord, before, after);
    EXPECT_EQ(journal.keptRecords(), 3u);
    journal.markComplete(ClockReading{}, {9, 3});
  }
  std::optional<DataFile> file = DataFile::openExisting(session, bytesOf(kJournalName), Purpose::read);
  ASSERT_TRUE(file);
  JournalContents contents = readJournal(*file);
  EXPECT_TRUE(contents.complete);
  EXPECT_FALSE(contents.undone);
  ASSERT_EQ(contents.files.size(), 1u);
  EXPECT_EQ(contents.files[0].name, bytesOf("FILES/GAMES.FB"));
  EXPECT_EQ(contents.files[0].identity, journalIdentityOf(identity));
  EXPECT_EQ(contents.files[0].recordSize, kRecord);
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.recordCount, 3u);

  struct Expected {
    std::size_t firstRecord;
    std::size_t records;
    std::size_t oldSize;
  } expected[] = {{1, 2, 2 * kRecord}, {5, 1, 17}};
  for (std::size_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    const JournalEntry& entry = contents.entries[index];
    const Expected& row = expected[index];
    EXPECT_EQ(entry.offset, std::int64_t((10 + row.firstRecord) * kRecord));
    EXPECT_EQ(entry.recordCount, row.records);
    EXPECT_EQ(entry.oldSize, row.oldSize);
    EntryBytes bytes = readEntry(*file, contents, entry);
    const std::size_t start = row.firstRecord * kRecord;
    EXPECT_EQ(bytes.oldBytes, ByteString(before.begin() + std::ptrdiff_t(start),
                                         before.begin() + std::ptrdiff_t(start + row.oldSize)));
    for (std::size_t record = 0; record < row.records; ++record) {
      std::size_t at = start + record * kRecord;
      EXPECT_EQ(bytes.newHashes[record], hash64(Bytes(after).subspan(at, std::min(kRecord, after.size() - at))));
    }
  }
}

// At most 1.25 times the bytes of the changed records, plus 64 KiB: in
// stretches that changed throughout, and where one record in a thousand
// changed, each in a write of its own.
TEST_F(UndoJournalTest, StaysWithinItsSize) {
  struct Case {
    const char* name;
    std::size_t writes;
    std::size_t recordsPerWrite;
  } cases[] = {{"every record", 40, 7000}, {"one record a write", 20000, 1}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ByteString before = records(row.recordsPerWrite, 0);
    const ByteString after = records(row.recordsPerWrite, 1);
    std::uint64_t changedBytes = 0;
    {
      UndoJournal journal(session, JournalUse::keep);
      for (std::size_t write = 0; write < row.writes; ++write) {
        // Another file every 500 writes, as the areas go by.
        FileIdentity file{1, write / 500, 0};
        journal.keepWrite(bytesOf("FILES/AREA" + std::to_string(write / 500) + ".FB"), file,
                          std::int64_t(write % 500 * 1000 * kRecord), kRecord, before, after);
        changedBytes += before.size();
      }
      journal.markComplete(ClockReading{}, {});
    }
    const std::uint64_t size = readWholeFile(dir.file("QUORL.UND")).size();
    EXPECT_LE(double(size), 1.25 * double(changedBytes) + 65536.0) << size << " for " << changedBytes;
    EXPECT_EQ(readBack().recordCount, row.writes * row.recordsPerWrite);
  }
}

// The journal of the run before is replaced only by a write that changes a
// byte (one that writes records back as they were changes nothing to undo);
// with --no-undo it is emptied then, and no journal is kept.
TEST_F(UndoJournalTest, AJournalIsReplacedOnlyByAWrite) {
  const ByteString older = bytesOf("the journal of the run before");
  const ByteString before = records(1, 0);
  const ByteString after = records(1, 1);
  for (JournalUse use : {JournalUse::keep, JournalUse::emptyOnly}) {
    SCOPED_TRACE(use == JournalUse::keep ? "keep" : "empty only");
    writeWholeFile(dir.file("QUORL.UND"), older);
    UndoJournal journal(session, use);
    journal.keepWrite(bytesOf("FILES/A.FB"), identity, 0, kRecord, before, before);
    journal.markComplete(ClockReading{}, {});
    journal.flushQuietly();
    EXPECT_EQ(readWholeFile(dir.file("QUORL.UND")), older);
    journal.keepWrite(bytesOf("FILES/A.FB"), identity, 0, kRecord, before, after);
    journal.markComplete(ClockReading{}, {});
    session.closeAll();
    if (use == JournalUse::keep) {
      EXPECT_EQ(readBack().recordCount, 1u);
    } else {
      EXPECT_TRUE(readWholeFile(dir.file("QUORL.UND")).empty());
    }
    session.closeAll();
  }
}

}  // namespace
