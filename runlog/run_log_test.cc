/*
 * Checks the run log in two stages: first the pure functions that decide whether a log is wanted
 * and build the bytes of an entry, then the append itself against real files. The file tests share
 * a fixture that makes a temporary directory the current one, so the relative name QUORL.LOG lands
 * there. An append goes through a FileSession, which keeps the log open until closeAll, so
 * contents are read back only after that call. One fixed clock reading and one expected entry
 * serve most of these tests and have to agree with each other.
 */
#include "runlog/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/test_support.h"

namespace {

using testing_support::readWholeFile;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::writeWholeFile;

TEST(RunLogTest, LogIsAskedForByDashLAnywhere) {
  struct Case {
    std::vector<const char*> arguments;
    bool requested;
  };
  // The rows with "-" and "L" as separate words expect false: joining the words must not bring the
  // two characters together. A slash or a bare L does not count either.
  const Case cases[] = {
      {{"-L"}, true},       {{"-l"}, true},   {{"x-list"}, true}, {{"a", "b", "--list"}, true},
      {{"/L"}, false},      {{"L"}, false},   {{}, false},        {{"-", "L"}, false},
      {{"  -", "l"}, false},
  };
  for (const Case& row : cases) {
    std::vector<ByteString> arguments;
    for (const char* argument : row.arguments) arguments.push_back(bytesOf(argument));
    EXPECT_EQ(logRequested(commandText(arguments)), row.requested) << charsOf(commandText(arguments));
  }
}

// Fifty hundredths or more round up to the next second, and the carry runs through minutes and
// hours: 9:59:59.50 becomes 10:00:00. Only a carry past midnight is held back, since the date is
// not advanced with it.
TEST(RunLogTest, TimeIsRoundedByTheHundredthsWithinTheDay) {
  struct Case {
    ClockReading clock;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {{1996, 7, 4, 21, 15, 41, 73}, "07-04-1996", "21:15:42"},
      {{1996, 7, 4, 21, 15, 41, 49}, "07-04-1996", "21:15:41"},
      {{2026, 12, 31, 9, 59, 59, 50}, "12-31-2026", "10:00:00"},
      {{2026, 3, 9, 12, 34, 58, 50}, "03-09-2026", "12:34:59"},
      {{2026, 1, 2, 0, 0, 0, 0}, "01-02-2026", "00:00:00"},
      // The last half second of the day stays on the day of the date.
      {{2026, 12, 31, 23, 59, 59, 49}, "12-31-2026", "23:59:59"},
      {{2026, 12, 31, 23, 59, 59, 50}, "12-31-2026", "23:59:59"},
      {{2026, 12, 31, 23, 59, 59, 99}, "12-31-2026", "23:59:59"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.time);
    EXPECT_EQ(logDate(row.clock), row.date);
    EXPECT_EQ(logTime(row.clock), row.time);
  }
}

// The 73 hundredths round 41 seconds up, which is why the entry below ends its time in 42.
const ClockReading kClock{1996, 7, 4, 21, 15, 41, 73};
const std::string kEntry =
    " QUORL 0.9-(\xE1)eta : End Run 07-04-1996 @ 21:15:42\r\n 1523 Records Processed\r\n \r\n";

TEST(RunLogTest, EntryOfTheExampleRun) {
  EXPECT_EQ(runEntry(bytesOf("QUORL"), bytesOf("0.9-(\xE1)eta"), 1523, kClock), bytesOf(kEntry));
  // Cutting after the first line feed leaves the count line and the blank line, the part that a
  // count of zero could alter.
  EXPECT_EQ(charsOf(runEntry(bytesOf("QUORL"), bytesOf("0.9-(\xE1)eta"), 0, kClock)).substr(kEntry.find('\n') + 1),
            " 0 Records Processed\r\n \r\n");
}

struct LogFileTest : ::testing::Test {
  TempDir dir;
  // Declared after dir because it needs the path, and so destroyed before the directory is.
  ScopedCwd cwd{dir.path()};
  FileSession session;

  void appendEntry() {
    RunLog log;
    log.appendRunEntry(session, bytesOf("QUORL.LOG"), bytesOf("QUORL"), bytesOf("0.9-(\xE1)eta"), 1523, kClock);
    session.closeAll();
  }
};

// Where the entry goes in a log that is already there: after its end, or
// over the first DOS end-of-file mark among its last 128 bytes, without ever
// shortening the file.
TEST_F(LogFileTest, EntryGoesAtTheEndOrOverTheMark) {
  // The entry is 79 bytes long. Written over a mark with 120 bytes behind it, it replaces the mark
  // and 78 of them, so 42 remain and the file keeps its length of 421.
  const std::size_t entrySize = kEntry.size();
  struct Case {
    const char* name;
    std::optional<std::string> before;  // no value: no log yet
    std::string after;
  };
  const std::string old = "older entry\r\n";
  const Case cases[] = {
      {"no log yet", std::nullopt, kEntry},
      {"an empty log", "", kEntry},
      {"a log without a mark", old, old + kEntry},
      {"a mark at the very end", old + "\x1a", old + kEntry},
      {"a mark followed by more bytes than the entry", std::string(300, 'o') + "\x1a" + std::string(120, 't'),
       std::string(300, 'o') + kEntry + std::string(120 - (entrySize - 1), 't')},
      {"a mark followed by fewer bytes than the entry", old + "\x1a" + "tail", old + kEntry},
      {"the first of two marks", old + "\x1a" + "a\x1a" + "b", old + kEntry},
      {"a mark at the 128th byte from the end", "x\x1a" + std::string(127, 't'),
       "x" + kEntry + std::string(127 - (entrySize - 1), 't')},
      {"a mark at the 129th byte from the end stays", "\x1a" + std::string(128, 'f'),
       "\x1a" + std::string(128, 'f') + kEntry},
      {"a log shorter than 128 bytes is searched from its start", "\x1a" + old, kEntry},
      {"bytes 0x00 and 0xFF before the mark stay", std::string("\0\xff", 2) + "\x1a",
       std::string("\0\xff", 2) + kEntry},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The rows share one directory, so the log of the row before has to go first; removing a file
    // that is not there is no error.
    std::filesystem::remove(dir.file("QUORL.LOG"));
    if (row.before) writeWholeFile(dir.file("QUORL.LOG"), bytesOf(*row.before));
    appendEntry();
    EXPECT_EQ(charsOf(readWholeFile(dir.file("QUORL.LOG"))), row.after);
  }
}

TEST_F(LogFileTest, TwoRunsLeaveTwoEntries) {
  appendEntry();
  // This call uses a new RunLog, so the place after the first entry has to come from the file
  // itself.
  appendEntry();
  EXPECT_EQ(charsOf(readWholeFile(dir.file("QUORL.LOG"))), kEntry + kEntry);
}

// The entry is held by the run's open files until the run's end closes it.
TEST_F(LogFileTest, LogStaysOpenUntilTheRunCloses) {
  RunLog log;
  log.appendRunEntry(session, bytesOf("QUORL.LOG"), bytesOf("QUORL"), bytesOf("0.9-(\xE1)eta"), 1, kClock);
  EXPECT_EQ(session.openFileCount(), 1u);
  session.closeAll();
  EXPECT_EQ(session.openFileCount(), 0u);
}

TEST_F(LogFileTest, DirectoryNamedLikeTheLogIsAnAccessError) {
  std::filesystem::create_directory(dir.file("QUORL.LOG"));
  RunLog log;
  EXPECT_RUN_FAILURE(
      log.appendRunEntry(session, bytesOf("QUORL.LOG"), bytesOf("QUORL"), bytesOf("0.9-(\xE1)eta"), 1, kClock),
      "Path/File access error");
  // The failed append must leave the directory in place, neither removed nor replaced by a file.
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("QUORL.LOG")));
}

}  // namespace
