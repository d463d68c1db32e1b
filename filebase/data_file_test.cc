#include "filebase/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/test_support.h"

namespace {

using testing_support::fileExists;
using testing_support::ScopedCwd;
using testing_support::TempDir;

struct DataFileTest : ::testing::Test {
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  FileSession session;

  void makeFile(const std::string& name, std::size_t size) {
    ByteString bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = Byte(i * 31);
    testing_support::writeWholeFile(dir.file(name), bytes);
  }
};

TEST_F(DataFileTest, MissingFileIsCreatedEmpty) {
  {
    DataFile file = DataFile::openOrCreate(session, bytesOf("NEW.FB"));
    EXPECT_EQ(file.size(), 0);
    EXPECT_EQ(file.position(), 0);
    EXPECT_EQ(file.access(), FileAccess::readWrite);
    EXPECT_TRUE(fileExists(dir.file("NEW.FB")));
    EXPECT_EQ(session.openFileCount(), 1u);
    file.close();
    file.close();  // a second close does nothing
    EXPECT_EQ(session.openFileCount(), 0u);
  }
  session.deleteFile(bytesOf("NEW.FB"));
  EXPECT_FALSE(fileExists(dir.file("NEW.FB")));
}

TEST_F(DataFileTest, ReadsGiveWhatIsLeftAndMovePosition) {
  makeFile("A.DAT", 500);
  DataFile file = DataFile::openOrCreate(session, bytesOf("A.DAT"));
  EXPECT_EQ(file.read(411).size(), 411u);
  EXPECT_EQ(file.position(), 411);
  ByteString rest = file.read(411);
  ASSERT_EQ(rest.size(), 89u);
  EXPECT_EQ(rest[0], Byte(411 * 31));
  EXPECT_EQ(file.position(), 500);
  EXPECT_TRUE(file.read(411).empty());
  EXPECT_EQ(file.position(), 500);
  EXPECT_TRUE(file.read(0).empty());
  EXPECT_EQ(file.position(), 500);
  file.seek(805);  // past the end is allowed and reads nothing
  EXPECT_EQ(file.position(), 804);
  EXPECT_TRUE(file.read(1).empty());
}

TEST_F(DataFileTest, WriteBackOverTheBytesJustRead) {
  makeFile("B.DAT", 600);
  DataFile file = DataFile::openOrCreate(session, bytesOf("B.DAT"));
  file.seek(291);
  ByteString record = file.read(145);
  EXPECT_EQ(file.position(), 435);
  for (Byte& b : record) b = 'z';
  file.writeAt(file.position() - 144, record);
  EXPECT_EQ(file.position(), 435);
  EXPECT_EQ(file.size(), 600);
  file.writeAt(10, {});  // nothing written, position kept
  EXPECT_EQ(file.position(), 435);
  file.close();
  ByteString bytes = testing_support::readWholeFile(dir.file("B.DAT"));
  EXPECT_EQ(bytes[289], Byte(289 * 31));
  EXPECT_EQ(bytes[290], 'z');
  EXPECT_EQ(bytes[434], 'z');
  EXPECT_EQ(bytes[435], Byte(435 * 31));
}

TEST_F(DataFileTest, BadRecordNumbers) {
  makeFile("C.DAT", 10);
  DataFile file = DataFile::openOrCreate(session, bytesOf("C.DAT"));
  EXPECT_RUN_FAILURE(file.writeAt(0, {}), "Bad record number");
  EXPECT_RUN_FAILURE(file.writeAt(-5, bytesOf("x")), "Bad record number");
  EXPECT_RUN_FAILURE(file.seek(0), "Bad record number");
  EXPECT_RUN_FAILURE(file.writeAt(DataFile::kLargestPosition, bytesOf("xy")), "Bad record number");
  file.seek(DataFile::kLargestPosition + 1);  // the last possible position, nothing beyond it
  EXPECT_EQ(file.position(), DataFile::kLargestPosition);
  EXPECT_RUN_FAILURE(file.seek(DataFile::kLargestPosition + 2), "Bad record number");
  EXPECT_EQ(file.size(), 10);  // nothing was written by the failed calls
}

TEST_F(DataFileTest, FileLargerThanTheLargestPositionIsRefused) {
  DataFile file = DataFile::openOrCreate(session, bytesOf("HUGE.FB"));
  ASSERT_EQ(::ftruncate(file.descriptor(), off_t(DataFile::kLargestPosition) + 1), 0);  // sparse
  EXPECT_RUN_FAILURE(file.size(), "Bad record number");
  file.seek(DataFile::kLargestPosition);
  EXPECT_EQ(file.read(1).size(), 1u);  // the 2,147,483,647th byte
  EXPECT_RUN_FAILURE(file.read(1), "Bad record number");
  file.close();
  // Opened at that length, the size kept from the opening fails the same way.
  DataFile again = DataFile::openOrCreate(session, bytesOf("HUGE.FB"));
  EXPECT_RUN_FAILURE(again.sizeAtOpening(), "Bad record number");
}

TEST_F(DataFileTest, SizeAtOpeningStaysWhileTheFileGrows) {
  makeFile("D.DAT", 290);
  DataFile file = DataFile::openOrCreate(session, bytesOf("D.DAT"));
  file.writeAt(291, bytesOf("more"));
  EXPECT_EQ(file.sizeAtOpening(), 290);
  EXPECT_EQ(file.size(), 294);
}

TEST_F(DataFileTest, OpenAndDeleteFailures) {
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, bytesOf("NO/SUCH/DIR.FB")), "Path not found");
  EXPECT_FALSE(fileExists(dir.file("NO")));
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, bytesOf("WILD*.FB")), "Bad file name");
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, bytesOf("WHAT?.FB")), "Bad file name");
  const ByteString withNul = {'A', 0, 'B', '.', 'F', 'B'};
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, withNul), "Bad file name");
  EXPECT_FALSE(fileExists(dir.file("A")));  // never cut at the NUL
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, bytesOf(std::string(300, 'N'))), "Bad file name");
  EXPECT_RUN_FAILURE(session.deleteFile(bytesOf("GONE.FB")), "File not found");
  EXPECT_RUN_FAILURE(session.deleteFile(bytesOf("GONE*.FB")), "Bad file name");

  ASSERT_EQ(::mkdir(dir.file("ADIR.FB").c_str(), 0755), 0);
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, bytesOf("ADIR.FB")), "Path/File access error");
  ASSERT_EQ(::mkfifo(dir.file("PIPE.FB").c_str(), 0644), 0);
  EXPECT_RUN_FAILURE(DataFile::openOrCreate(session, bytesOf("PIPE.FB")), "Path/File access error");
  EXPECT_EQ(session.openFileCount(), 0u);

  makeFile("HELD.FB", 3);
  DataFile held = DataFile::openOrCreate(session, bytesOf("HELD.FB"));
  EXPECT_RUN_FAILURE(session.deleteFile(bytesOf("HELD.FB")), "File already open");
  EXPECT_TRUE(fileExists(dir.file("HELD.FB")));
}

TEST_F(DataFileTest, CloseAllClosesEveryOpenFile) {
  DataFile first = DataFile::openOrCreate(session, bytesOf("ONE"));
  DataFile second = DataFile::openOrCreate(session, bytesOf("TWO"));
  EXPECT_EQ(session.openFileCount(), 2u);
  session.closeAll();
  EXPECT_EQ(session.openFileCount(), 0u);
  EXPECT_FALSE(first.isOpen());
  EXPECT_FALSE(second.isOpen());
}

}  // namespace
