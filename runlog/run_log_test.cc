#include "runlog/run_log.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using testing_support::readWholeFile;
using testing_support::ScopedCwd;
using testing_support::TempDir;

TEST(RunLogTest, LogIsAskedForByDashLAnywhere) {
  struct Case {
    std::vector<const char*> arguments;
    bool requested;
  };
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
      {{2026, 12, 31, 23, 59, 59, 50}, "12-31-2026", "23:59:59"},
      {{2026, 1, 2, 0, 0, 0, 0}, "01-02-2026", "00:00:00"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(logDate(row.clock), row.date);
    EXPECT_EQ(logTime(row.clock), row.time);
  }
}

TEST(RunLogTest, EntriesAreAppendedAfterTheEndMark) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ClockReading clock{1996, 7, 4, 21, 15, 41, 73};
  const std::string entry =
      " QUORL 0.9-(\xE1)eta : End Run 07-04-1996 @ 21:15:42\r\n 1523 Records Processed\r\n \r\n";
  const ByteString name = bytesOf("0.9-(\xE1)eta");
  {
    RunLog log;
    log.appendRunEntry(bytesOf("QUORL.LOG"), bytesOf("QUORL"), name, 1523, clock);
    log.appendRunEntry(bytesOf("QUORL.LOG"), bytesOf("QUORL"), name, 1523, clock);
    closeAll();
  }
  EXPECT_EQ(readWholeFile(dir.file("QUORL.LOG")), bytesOf(entry + entry));

  // A mark within the last 128 bytes takes the entry; what followed it and
  // is longer than the entry stays after it.
  std::string old = std::string(300, 'o') + "\x1a" + std::string(120, 't');
  testing_support::writeWholeFile(dir.file("MARKED.LOG"), bytesOf(old));
  {
    RunLog log;
    log.appendRunEntry(bytesOf("MARKED.LOG"), bytesOf("QUORL"), name, 1523, clock);
    closeAll();
  }
  EXPECT_EQ(readWholeFile(dir.file("MARKED.LOG")), bytesOf(std::string(300, 'o') + entry + std::string(120 - (entry.size() - 1), 't')));

  // A mark further back than 128 bytes is left alone.
  std::string far = "\x1a" + std::string(200, 'f');
  testing_support::writeWholeFile(dir.file("FAR.LOG"), bytesOf(far));
  {
    RunLog log;
    log.appendRunEntry(bytesOf("FAR.LOG"), bytesOf("QUORL"), name, 0, clock);
    closeAll();
  }
  ByteString farAfter = readWholeFile(dir.file("FAR.LOG"));
  EXPECT_EQ(ByteString(farAfter.begin(), farAfter.begin() + 201), bytesOf(far));
  EXPECT_EQ(std::string(charsOf(farAfter).substr(201 + entry.find('\n') + 1)), " 0 Records Processed\r\n \r\n");
}

}  // namespace
