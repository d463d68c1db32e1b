// The run's names matched through its DataFiles: the listings a session
// takes of each directory, and how they follow what the run creates and
// deletes.
#include <gtest/gtest.h>

#include <optional>

#include "filebase/data_file.h"
#include "tests/test_support.h"

namespace {

using testing_support::fileExists;
using testing_support::hostPath;
using testing_support::makeTree;
using testing_support::ScopedCwd;
using testing_support::TempDir;

struct ListingCacheTest : ::testing::Test {
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  FileSession session;
};

// Every area file is looked for in its directory; a base of many areas must
// not list a directory for each.
TEST_F(ListingCacheTest, EachDirectoryIsListedOnce) {
  makeTree(dir.path(), {"FILES/GAMES.FB"});
  for (int area = 0; area < 200; ++area) {
    ByteString name = bytesOf("files\\AREA" + std::to_string(area) + ".FBE");
    EXPECT_FALSE(DataFile::openExisting(session, name, Purpose::rewrite));
  }
  EXPECT_EQ(session.hostPaths().listingCount(), 2u);  // the current directory and FILES
  EXPECT_EQ(testing_support::listTree(dir.path()), (std::vector<std::string>{"FILES/", "FILES/GAMES.FB"}));
}

TEST_F(ListingCacheTest, ListingFollowsWhatTheRunCreatesAndDeletes) {
  makeTree(dir.path(), {"FILES/"});
  testing_support::writeWholeFile(dir.file("FILES/GAMES.FB"), {});
  EXPECT_EQ(session.hostPaths().resolve(bytesOf("FILES\\games.fb"), FileOperation::opening), hostPath("FILES/GAMES.FB"));

  // Deleted under another case: the real file goes, and the name no longer
  // matches it.
  std::optional<DataFile> empty = DataFile::openExisting(session, bytesOf("files\\Games.Fb"), Purpose::rewrite);
  ASSERT_TRUE(empty);
  FileIdentity identity = empty->identity();
  empty->close();
  session.deleteIfStillEmpty(bytesOf("files\\Games.Fb"), identity);
  EXPECT_FALSE(fileExists(dir.file("FILES/GAMES.FB")));
  EXPECT_EQ(session.hostPaths().resolve(bytesOf("FILES\\games.fb"), FileOperation::opening), hostPath("FILES/games.fb"));

  // Created under its built name (as the run log is), then found by another
  // case.
  DataFile::openOrCreate(session, bytesOf("FILES\\new.log")).close();
  EXPECT_TRUE(fileExists(dir.file("FILES/new.log")));
  EXPECT_EQ(session.hostPaths().resolve(bytesOf("FILES\\NEW.LOG"), FileOperation::opening), hostPath("FILES/new.log"));
  DataFile file = DataFile::openOrCreate(session, bytesOf("files\\NEW.LOG"));
  EXPECT_EQ(file.name(), bytesOf("files\\NEW.LOG"));
  file.close();
  EXPECT_EQ(testing_support::listTree(dir.path()), (std::vector<std::string>{"FILES/", "FILES/new.log"}));
  EXPECT_EQ(session.hostPaths().listingCount(), 2u);
}

}  // namespace
