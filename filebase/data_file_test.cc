/*
 * Runs DataFile and FileSession against real files in a temporary directory that is also the
 * current directory, so a bare name such as "A.DAT" reaches the file just made there. A test
 * usually writes a file of known bytes, opens it through the fixture's session, works on it by
 * position, and then compares positions, sizes, the session's open-file count or the bytes on
 * disk. Refused calls are checked by their failure message, and where it matters also by what they
 * left unchanged.
 */
#include "filebase/data_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/test_support.h"

namespace {

using testing_support::fileExists;
using testing_support::ScopedCwd;
using testing_support::TempDir;

// The order of the members matters: `cwd` is built from `dir`, and destruction runs backwards, so
// the session closes its files before the directory is left and removed. DataFiles local to a test
// body go before all three, as they must, because each points to the session.
struct DataFileTest : ::testing::Test {
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  FileSession session;

  // Byte i holds the low eight bits of i * 31. As 31 is odd, the pattern repeats only after 256
  // bytes, so a read or write that is off by one shows: byte 289 is 255 and byte 290 is 30. Size 0
  // makes an empty file.
  void makeFile(const std::string& name, std::size_t size) {
    ByteString bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = Byte(i * 31);
    testing_support::writeWholeFile(dir.file(name), bytes);
  }
  // A missing file becomes an exception here, so a test stops at the open instead of using an
  // empty optional.
  DataFile open(const std::string& name, Purpose purpose = Purpose::rewrite) {
    std::optional<DataFile> file = DataFile::openExisting(session, bytesOf(name), purpose);
    if (!file) throw std::runtime_error(name + " is missing");
    // DataFile cannot be copied. The move leaves the optional's DataFile closed, and the file
    // stays among the session's open files.
    return std::move(*file);
  }
};

TEST_F(DataFileTest, MissingFileIsNothingAndStaysMissing) {
  EXPECT_FALSE(DataFile::openExisting(session, bytesOf("NEW.FB"), Purpose::rewrite));
  EXPECT_FALSE(DataFile::openExisting(session, bytesOf("new.fb"), Purpose::read));
  // Neither purpose may create the file it failed to find.
  EXPECT_TRUE(testing_support::listTree(dir.path()).empty());
  EXPECT_EQ(session.openFileCount(), 0u);

  // A missing directory is no missing file.
  EXPECT_RUN_FAILURE(DataFile::openExisting(session, bytesOf("NO/SUCH/DIR.FB"), Purpose::rewrite), "Path not found");
  EXPECT_FALSE(fileExists(dir.file("NO")));
}

TEST_F(DataFileTest, ReadsGiveWhatIsLeftAndMovePosition) {
  makeFile("A.DAT", 500);
  DataFile file = open("A.DAT");
  EXPECT_EQ(file.access(), FileAccess::readWrite);
  EXPECT_EQ(file.position(), 0);
  EXPECT_EQ(file.read(411).size(), 411u);
  EXPECT_EQ(file.position(), 411);
  // 411 of the 500 bytes are gone, so the same request now gives the last 89, beginning with the
  // byte at 0-based index 411.
  ByteString rest = file.read(411);
  ASSERT_EQ(rest.size(), 89u);
  EXPECT_EQ(rest[0], Byte(411 * 31));
  EXPECT_EQ(file.position(), 500);
  EXPECT_TRUE(file.read(411).empty());
  EXPECT_EQ(file.position(), 500);
  EXPECT_TRUE(file.read(0).empty());
  EXPECT_EQ(file.position(), 500);
  file.seek(805);  // past the end is allowed and reads nothing
  // `seek` takes a 1-based position while `position()` counts the bytes before it, hence 804 for
  // 805.
  EXPECT_EQ(file.position(), 804);
  EXPECT_TRUE(file.read(1).empty());
  file.close();
  file.close();  // a second close does nothing
  EXPECT_EQ(session.openFileCount(), 0u);
}

TEST_F(DataFileTest, WriteBackOverTheBytesJustRead) {
  makeFile("B.DAT", 600);
  DataFile file = open("B.DAT");
  file.seek(291);
  ByteString record = file.read(145);
  EXPECT_EQ(file.position(), 435);
  for (Byte& b : record) b = 'z';
  // After reading bytes 291 to 435 the position is 435, and 435 - 144 = 291 is the 1-based start
  // of the record again.
  file.writeAt(file.position() - 144, record);
  EXPECT_EQ(file.position(), 435);
  EXPECT_EQ(file.size(), 600);
  file.writeAt(10, {});  // nothing written, position kept
  EXPECT_EQ(file.position(), 435);
  file.close();
  ByteString bytes = testing_support::readWholeFile(dir.file("B.DAT"));
  // The bytes on both sides of the record, 0-based 289 and 435, must keep their pattern.
  EXPECT_EQ(bytes[289], Byte(289 * 31));
  EXPECT_EQ(bytes[290], 'z');
  EXPECT_EQ(bytes[434], 'z');
  EXPECT_EQ(bytes[435], Byte(435 * 31));
}

TEST_F(DataFileTest, BadRecordNumbers) {
  makeFile("C.DAT", 10);
  DataFile file = open("C.DAT");
  // The position is checked even when there is nothing to write.
  EXPECT_RUN_FAILURE(file.writeAt(0, {}), "Bad record number");
  EXPECT_RUN_FAILURE(file.writeAt(-5, bytesOf("x")), "Bad record number");
  EXPECT_RUN_FAILURE(file.seek(0), "Bad record number");
  // The first byte would still fit at 2,147,483,647, but the second would lie one beyond.
  EXPECT_RUN_FAILURE(file.writeAt(DataFile::kLargestPosition, bytesOf("xy")), "Bad record number");
  file.seek(DataFile::kLargestPosition + 1);  // the last possible position, nothing beyond it
  EXPECT_EQ(file.position(), DataFile::kLargestPosition);
  EXPECT_RUN_FAILURE(file.seek(DataFile::kLargestPosition + 2), "Bad record number");
  EXPECT_EQ(file.size(), 10);  // nothing was written by the failed calls
}

TEST_F(DataFileTest, FileLargerThanTheLargestPositionIsRefused) {
  makeFile("HUGE.FB", 0);
  // One byte too many: the open still succeeds, and the failure comes from the calls that would
  // have to report the size or pass the limit.
  std::filesystem::resize_file(dir.file("HUGE.FB"), std::uintmax_t(DataFile::kLargestPosition) + 1);  // sparse
  DataFile file = open("HUGE.FB");
  EXPECT_RUN_FAILURE(file.size(), "Bad record number");
  EXPECT_RUN_FAILURE(file.sizeAtOpening(), "Bad record number");
  file.seek(DataFile::kLargestPosition);
  EXPECT_EQ(file.read(1).size(), 1u);  // the 2,147,483,647th byte
  // The position is now 2,147,483,647 and one more byte exists, so this fails instead of reading
  // nothing as at a normal end of file.
  EXPECT_RUN_FAILURE(file.read(1), "Bad record number");
}

TEST_F(DataFileTest, SizeAtOpeningStaysWhileTheFileGrows) {
  makeFile("D.DAT", 290);
  DataFile file = open("D.DAT");
  // Position 291 is just past the 290 bytes, so this appends.
  file.writeAt(291, bytesOf("more"));
  EXPECT_EQ(file.sizeAtOpening(), 290);
  EXPECT_EQ(file.size(), 294);
}

// What stands under a data file's name and cannot be one: each fails at the
// open, and nothing behind a link is ever reached. The links and the FIFO are
// left out, with the reason shown, where the host cannot make them.
TEST_F(DataFileTest, OnlyRegularFilesOpenAndNoLinkIsFollowed) {
  using testing_support::makeFifo;
  using testing_support::makeSymbolicLink;
  // The link's target must exist, or a refusal of LINK.FB would not show that links themselves are
  // refused.
  makeFile("TARGET", 40);
  std::filesystem::create_directory(dir.file("ADIR.FB"));
  std::filesystem::create_directory(dir.file("REAL"));
  makeFile("REAL/IN.FB", 3);
  struct Case {
    const char* name;
    const char* message;
    std::string unmade;  // why the host could not make it; empty when it did
  };
  // Building this table also makes the links and the FIFO on disk, so it has to come after TARGET.
  const Case cases[] = {
      {"LINK.FB", "Path/File access error", makeSymbolicLink("TARGET", dir.file("LINK.FB"))},
      {"DANGLING.FB", "Path/File access error", makeSymbolicLink("NOWHERE", dir.file("DANGLING.FB"))},
      {"ADIR.FB", "Path/File access error", ""},
      {"PIPE.FB", "Path/File access error", makeFifo(dir.file("PIPE.FB"))},
      {"WILD*.FB", "Bad file name", ""},
      {"WHAT?.FB", "Bad file name", ""},
  };
  for (Purpose purpose : {Purpose::rewrite, Purpose::read}) {
    for (const Case& row : cases) {
      SCOPED_TRACE(row.name);
      if (!row.unmade.empty()) {
        // Each row comes round once for each purpose; the skip is reported only the first time.
        if (purpose == Purpose::rewrite) std::printf("Skipped %s: %s\n", row.name, row.unmade.c_str());
        continue;
      }
      EXPECT_RUN_FAILURE(DataFile::openExisting(session, bytesOf(row.name), purpose), row.message);
    }
  }
  const ByteString withNul = {'A', 0, 'B', '.', 'F', 'B'};
  EXPECT_RUN_FAILURE(DataFile::openExisting(session, withNul, Purpose::rewrite), "Bad file name");
  EXPECT_RUN_FAILURE(DataFile::openExisting(session, bytesOf(std::string(300, 'N')), Purpose::rewrite),
                     "Bad file name");
  EXPECT_EQ(session.openFileCount(), 0u);
  // The loop above has already required the failure itself; only its detail is looked at here.
  if (cases[0].unmade.empty()) {
    try {
      DataFile::openExisting(session, bytesOf("LINK.FB"), Purpose::rewrite);
    } catch (const RunFailure& failure) {
      EXPECT_TRUE(charsOf(failure.detail).starts_with("a symbolic link")) << charsOf(failure.detail);
      EXPECT_TRUE(charsOf(failure.detail).ends_with(", which QUORL never opens a data file through"));
    }
  }
  // A directory on the way may be a link: areas on another disk are common.
  std::string unmade = makeSymbolicLink("REAL", dir.file("LINKED"));
  if (!unmade.empty()) {
    std::printf("Skipped the linked directory: %s\n", unmade.c_str());
    return;
  }
  EXPECT_EQ(open("LINKED/IN.FB").size(), 3);
}

// An empty file goes only while it is still the file the run found empty.
TEST_F(DataFileTest, EmptyFileIsDeletedOnlyWhileItIsStillThatEmptyFile) {
  struct Case {
    const char* name;
    // Run between the close and the deletion, in place of another program.
    void (*meanwhile)(const std::string& path);
    bool deleted;
  };
  const Case cases[] = {
      {"still empty", [](const std::string&) {}, true},
      {"filled by another program", [](const std::string& path) { builder::writeWholeFile(path, bytesOf("x")); },
       false},
      {"replaced by another empty file",
       [](const std::string& path) {
         std::filesystem::remove(path);
         builder::writeWholeFile(path, {});
       },
       false},
      {"gone already", [](const std::string& path) { std::filesystem::remove(path); }, false},
      {"replaced by a directory",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       false},
  };
  int number = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Each row gets a name of its own, EMPTY1.FB onwards, so nothing a row leaves behind can reach
    // the next.
    std::string name = "EMPTY" + std::to_string(++number) + ".FB";
    makeFile(name, 0);
    DataFile file = open(name);
    // Taken before the close, and the file is closed before the deletion, which refuses a file
    // that the run still holds open.
    FileIdentity identity = file.identity();
    file.close();
    row.meanwhile(dir.file(name));
    // Looked up after `meanwhile`, so the "gone already" row expects no file although nothing was
    // deleted by the session.
    bool existed = fileExists(dir.file(name));
    session.deleteIfStillEmpty(bytesOf(name), identity);
    EXPECT_EQ(fileExists(dir.file(name)), existed && !row.deleted);
  }

  makeFile("HELD.FB", 0);
  DataFile held = open("HELD.FB");
  EXPECT_RUN_FAILURE(session.deleteIfStillEmpty(bytesOf("HELD.FB"), held.identity()), "File already open");
  EXPECT_TRUE(fileExists(dir.file("HELD.FB")));
}

TEST_F(DataFileTest, RunLogIsCreatedWhenMissing) {
  {
    // The inner scope closes the log before its existence is checked.
    DataFile log = DataFile::openOrCreate(session, bytesOf("QUORL.LOG"));
    EXPECT_EQ(log.size(), 0);
    EXPECT_EQ(log.access(), FileAccess::readWrite);
  }
  EXPECT_TRUE(fileExists(dir.file("QUORL.LOG")));
}

TEST_F(DataFileTest, RunLogIsNeverOpenedThroughALink) {
  makeFile("ELSEWHERE", 5);
  std::string unmade = testing_support::makeSymbolicLink("ELSEWHERE", dir.file("LINKED.LOG"));
  if (!unmade.empty()) GTEST_SKIP() << unmade;
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, bytesOf("LINKED.LOG")), "Path/File access error");
  // Creating through this link would make NOT-THERE, which the check below rules out.
  ASSERT_EQ(testing_support::makeSymbolicLink("NOT-THERE", dir.file("DANGLING.LOG")), "");
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, bytesOf("DANGLING.LOG")), "Path/File access error");
  EXPECT_FALSE(fileExists(dir.file("NOT-THERE")));
  EXPECT_EQ(testing_support::readWholeFile(dir.file("ELSEWHERE")).size(), 5u);
}

// A record lock that another holder keeps is waited for; one that stays
// held ends the wait with the sharing conflict's message. The other holder
// here is a second open of the same file, whose locks conflict as another
// program's do.
TEST_F(DataFileTest, RangeLocksWaitForOtherHoldersAndGiveUp) {
  // Two records of 145 bytes: 1 to 145 and 146 to 290.
  makeFile("LOCKED.FB", 290);
  DataFile file = open("LOCKED.FB");
  DataFile other = open("LOCKED.FB");
  {
    DataFile::RangeLock first = file.lockForWriting(1, 145);
    auto start = std::chrono::steady_clock::now();
    DataFile::RangeLock beside = other.lockForWriting(146, 145);  // other bytes: no wait
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // Bytes 100 to 119 lie inside the first record, so a partial overlap is enough to conflict. The
  // lock is declared after the files because it keeps a file's handle and must go before that file
  // closes.
  DataFile::RangeLock held = other.lockForWriting(100, 20);
  auto start = std::chrono::steady_clock::now();
  EXPECT_RUN_FAILURE(file.lockForWriting(1, 145), "Permission denied");
  // The failure may come only after the full wait, so this test takes at least that long.
  EXPECT_GE(std::chrono::steady_clock::now() - start, DataFile::kLockWait);
}

TEST_F(DataFileTest, CloseAllClosesEveryOpenFile) {
  makeFile("ONE", 1);
  makeFile("TWO", 2);
  DataFile first = open("ONE");
  DataFile second = open("TWO", Purpose::read);
  EXPECT_EQ(second.access(), FileAccess::readOnly);
  EXPECT_EQ(session.openFileCount(), 2u);
  session.closeAll();
  EXPECT_EQ(session.openFileCount(), 0u);
  // The DataFile objects themselves must know they are closed, since their destructors still run
  // after `closeAll`.
  EXPECT_FALSE(first.isOpen());
  EXPECT_FALSE(second.isOpen());
}

}  // namespace
