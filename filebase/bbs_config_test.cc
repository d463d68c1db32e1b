/*
 * Runs the two readers of the file base's location over real files written to a temporary
 * directory, so the reads and their end-of-file behaviour are the real ones. The cases centre on
 * where a file or record breaks off, because a cut string must come back as the bytes that are
 * there and not as a failure.
 */
#include "filebase/bbs_config.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using testing_support::ScopedCwd;
using testing_support::TempDir;

// Members are destroyed in reverse order, so `session` closes what is still open before `cwd` and
// `dir` go.
struct BbsConfigTest : ::testing::Test {
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  FileSession session;

  // Replaces config.tg on each call, so one test can try several contents; the open uses the bare
  // name and so relies on `cwd`.
  BbsPaths pathsFrom(const ByteString& config) {
    testing_support::writeWholeFile(dir.file("config.tg"), config);
    DataFile file = DataFile::openOrCreate(session, bytesOf("config.tg"));
    return readBbsPaths(file);
  }
};

// The trailing space and the 0xFF byte would show any trimming or text conversion.
TEST_F(BbsConfigTest, PathsAreTakenExactlyAsStored) {
  ByteString data = bytesOf("C:\\BBS\\data\\ ");
  ByteString list = bytesOf("d:\\files\\");
  list.push_back(0xFF);
  BbsPaths paths = pathsFrom(builder::configFile(data, list, 0xA5));
  EXPECT_EQ(paths.dataPath, data);
  EXPECT_EQ(paths.fileListPath, list);
  EXPECT_EQ(pathsFrom(builder::configFile({}, {})).fileListPath, ByteString{});
}

TEST_F(BbsConfigTest, ShortConfigurationFiles) {
  ByteString full = builder::configFile(bytesOf("DATAPATH\\"), bytesOf("LISTPATH\\"), 'q');
  struct Case {
    std::size_t length;
    const char* dataPath;
    const char* fileListPath;
  };
  // The lengths sit around the two length bytes, at offsets 2 and 804: 7 bytes leave offsets 3 to
  // 6, "DATA", and 810 leave 805 to 809, "LISTP".
  const Case cases[] = {
      {1, "", ""},            // no length byte for either path
      {3, "", ""},            // a length byte, but none of the path's bytes
      {7, "DATA", ""},        // the first path cut at the end of the file
      {804, "DATAPATH\\", ""}, // no length byte for the second path
      {810, "DATAPATH\\", "LISTP"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.length);
    BbsPaths paths = pathsFrom(ByteString(full.begin(), full.begin() + std::ptrdiff_t(row.length)));
    EXPECT_EQ(paths.dataPath, bytesOf(row.dataPath));
    EXPECT_EQ(paths.fileListPath, bytesOf(row.fileListPath));
  }
}

TEST_F(BbsConfigTest, AreaRecordsWholeShortAndNameless) {
  ByteString list = builder::areaRecord(bytesOf("Games"), bytesOf("games "));
  ByteString second = builder::areaRecord(bytesOf("Util"), bytesOf(std::string(255, 'U')));
  append(list, second);
  append(list, Bytes(second).first(100));  // a short record whose name is cut at its end
  testing_support::writeWholeFile(dir.file("fareas.dat"), list);

  DataFile file = DataFile::openOrCreate(session, bytesOf("fareas.dat"));
  AreaEntry games = readAreaEntry(file);
  EXPECT_EQ(games.fileName, bytesOf("games "));
  EXPECT_EQ(games.recordLength, 411);
  EXPECT_TRUE(games.hasName);
  // 255 is the most a length byte can count; the next read must still start at the following
  // record.
  EXPECT_EQ(readAreaEntry(file).fileName, bytesOf(std::string(255, 'U')));
  AreaEntry cut = readAreaEntry(file);
  EXPECT_EQ(cut.recordLength, 100);
  // The name starts at offset 42, after its length byte at 41, so 100 bytes hold 58 of its 255.
  EXPECT_EQ(cut.fileName, bytesOf(std::string(100 - 42, 'U')));
  EXPECT_EQ(file.position(), file.size());

  // A last record too short for the name's length byte has no name.
  ByteString shortList = builder::areaRecord(bytesOf("Games"), bytesOf("GAMES"));
  // 41 bytes end at offset 40, just before the length byte.
  append(shortList, Bytes(second).first(41));
  testing_support::writeWholeFile(dir.file("short.dat"), shortList);
  DataFile shortFile = DataFile::openOrCreate(session, bytesOf("short.dat"));
  EXPECT_TRUE(readAreaEntry(shortFile).hasName);
  AreaEntry nameless = readAreaEntry(shortFile);
  EXPECT_EQ(nameless.recordLength, 41);
  EXPECT_FALSE(nameless.hasName);
  EXPECT_TRUE(nameless.fileName.empty());
}

}  // namespace
