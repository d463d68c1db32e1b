/*
 * Checks how DOS-style names turn into host paths, and how a session's directory listings keep up
 * with its own changes. The first tests run tables of cases: each row sets the drive variables,
 * resolves a built name with a fresh HostPaths, and compares the path or the failure. The cache
 * tests go through DataFile and one FileSession instead, so that listings taken by one call are
 * still there for the next. Relative names depend on the current directory, so each of these tests
 * moves into its temporary directory before resolving anything.
 */
#include "filebase/host_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "filebase/data_file.h"
#include "tests/test_support.h"

namespace {

using testing_support::fileExists;
using testing_support::ScopedCwd;
using testing_support::TempDir;

// QUORL_DRIVE_C and QUORL_DRIVE_D set (or unset, without a value) for one
// case.
struct ScopedDrives {
  // An empty optional becomes a null pointer, which means unset; an optional holding "" stays a
  // variable that is set but empty, and the rejection test needs that difference.
  ScopedDrives(const std::optional<std::string>& c, const std::optional<std::string>& d)
      : environment{{"QUORL_DRIVE_C", c ? c->c_str() : nullptr}, {"QUORL_DRIVE_D", d ? d->c_str() : nullptr}} {}
  testing_support::ScopedEnvironment environment;
};

// Creates each name under `root`; a name ending in "/" is a directory.
void makeTree(const std::string& root, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::filesystem::path path = std::filesystem::path(root) / name;
    // A name must not be empty, since back() has no byte to look at then.
    if (name.back() == '/') {
      std::filesystem::create_directories(path);
    } else {
      // Parents are made on the way, so "BBS/FILES/GAMES.FB" alone is enough to get both
      // directories.
      std::filesystem::create_directories(path.parent_path());
      testing_support::writeWholeFile(path.string(), bytesOf("x"));
    }
  }
}

// "@" in a case's texts stands for the case's temporary directory.
std::string expand(std::string text, const std::string& root) {
  // Each search starts again at the front, so `root` must hold no "@" itself, or the loop would
  // never end.
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
  return text;
}

TEST(HostPathTest, ResolvesDosNamesAgainstTheDisk) {
  struct Case {
    const char* name;
    std::vector<std::string> onDisk;
    std::string built;
    std::optional<std::string> driveC;
    std::string expected;
  };
  // Rows whose names differ only in case need a case-sensitive file system. In the bytewise row
  // "GAMES.fb" wins at its second byte: "A" is 65, the "a" of "Games.FB" is 97.
  const Case cases[] = {
      {"exact name wins over a smaller other case", {"GAMES.FB", "games.fb"}, "games.fb", {}, "games.fb"},
      {"other case in every component", {"FILES/GAMES.FB"}, "files\\Games.fb", {}, "FILES/GAMES.FB"},
      {"two other cases: bytewise smallest", {"Games.FB", "games.fb", "GAMES.fb"}, "GAMES.FB", {}, "GAMES.fb"},
      {"missing file keeps its built name", {"FILES/"}, "files\\New.FB", {}, "FILES/New.FB"},
      {"missing directory keeps the rest as built", {}, "NOWHERE\\GAMES.FB", {}, "NOWHERE/GAMES.FB"},
      {"backslash and slash mixed, doubled", {"BBS/FILES/GAMES.FB"}, "bbs/files\\\\games.FB", {}, "BBS/FILES/GAMES.FB"},
      {"trailing blank matches a blank", {"GAMES.FB", "games .fb"}, "GAMES .FB", {}, "games .fb"},
      {"trailing blank is not dropped", {"GAMES.FB"}, "GAMES .FB", {}, "GAMES .FB"},
      {"bytes above 127 keep their case", {"\x8E" "X.FB"}, "\x84" "x.fb", {}, "\x84" "x.fb"},
      {"dot-dot stays a step up", {"FILES/", "DATA/FAREAS.DAT"}, "files\\..\\data\\fareas.dat", {},
       "FILES/../DATA/FAREAS.DAT"},
      {"absolute path", {"BBS/FAREAS.DAT"}, "@\\bbs\\fareas.dat", {}, "@/BBS/FAREAS.DAT"},
      {"mapped drive", {"c/BBS/FILES/GAMES.FB"}, "C:\\BBS\\FILES\\games.fb", "@/c", "@/c/BBS/FILES/GAMES.FB"},
      {"lower-case drive letter", {"c/BBS/GAMES.FB"}, "c:\\bbs\\games.fb", "@/c", "@/c/BBS/GAMES.FB"},
      {"drive directory with trailing slashes", {"c/BBS/GAMES.FB"}, "C:/BBS/GAMES.FB", "@/c//", "@/c/BBS/GAMES.FB"},
      {"drive without separator", {"c/FAREAS.DAT"}, "C:fareas.dat", "@/c", "@/c/FAREAS.DAT"},
      {"drive alone", {"c/"}, "C:", "@/c", "@/c"},
      {"colon after two letters is no drive", {"AB:C"}, "ab:c", {}, "AB:C"},
      {"trailing separator kept", {"FILES/"}, "files\\", {}, "FILES/"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A new directory for each row keeps one row's files from matching another's names. The scopes
    // end in reverse order, so the directory is the last to go.
    TempDir dir;
    ScopedCwd cwd(dir.path());
    makeTree(dir.path(), row.onDisk);
    ScopedDrives drives(row.driveC ? std::optional(expand(*row.driveC, dir.path())) : std::nullopt, {});
    EXPECT_EQ(HostPaths().resolve(bytesOf(expand(row.built, dir.path())), FileOperation::opening),
              expand(row.expected, dir.path()));
  }
}

TEST(HostPathTest, RejectsNamesNoFileCanHave) {
  struct Case {
    const char* name;
    std::string built;
    // Only drive D can be set here; C stays unset in every row, so the "C:" row also shows that
    // D's directory does not serve for C.
    std::optional<std::string> driveD;
    const char* message;
  };
  // The NUL row gives its length, 9, because a string built from the pointer alone would end at
  // "GAMES". The long component comes to 303 bytes with its extension.
  const Case cases[] = {
      {"NUL", std::string("GAMES\0.FB", 9), {}, "Bad file name"},
      {"star", "FILES\\*.FB", {}, "Bad file name"},
      {"question mark", "GAME?.FB", {}, "Bad file name"},
      {"component longer than the host allows", "FILES\\" + std::string(300, 'A') + ".FB", {}, "Bad file name"},
      {"unmapped drive", "C:\\BBS\\GAMES.FB", "/tmp", "Device unavailable"},
      {"empty drive variable", "d:\\GAMES.FB", "", "Device unavailable"},
  };
  TempDir dir;
  ScopedCwd cwd(dir.path());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScopedDrives drives({}, row.driveD);
    EXPECT_RUN_FAILURE(HostPaths().resolve(bytesOf(row.built), FileOperation::deleting), row.message);
  }
  // A rejected name must leave nothing behind on the disk.
  EXPECT_TRUE(testing_support::listTree(dir.path()).empty());
}

TEST(HostPathTest, FailureNamesTheBuiltName) {
  ScopedDrives drives({}, {});
  // Caught by hand so that the failure's fields can be compared; the name must come back as built,
  // drive letter and backslashes included.
  try {
    HostPaths().resolve(bytesOf("c:\\bbs\\fareas.dat"), FileOperation::creating);
    ADD_FAILURE() << "an unmapped drive resolved";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.operation, "creating");
    EXPECT_EQ(failure.name, bytesOf("c:\\bbs\\fareas.dat"));
  }
}

// The members' order matters: `cwd` is built from `dir`, and the session starts only once the
// current directory is in place.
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
    // The names all differ, so remembering single answers would not keep the count down. With no
    // listing kept, 200 names of two components would take 400.
    ByteString name = bytesOf("files\\AREA" + std::to_string(area) + ".FBE");
    EXPECT_FALSE(DataFile::openExisting(session, name, Purpose::rewrite));
  }
  EXPECT_EQ(session.hostPaths().listingCount(), 2u);  // the current directory and FILES
  // Looking for a missing file must not create it, even when it is opened for rewriting.
  EXPECT_EQ(testing_support::listTree(dir.path()), (std::vector<std::string>{"FILES/", "FILES/GAMES.FB"}));
}

TEST_F(ListingCacheTest, ListingFollowsWhatTheRunCreatesAndDeletes) {
  makeTree(dir.path(), {"FILES/"});
  // Written directly rather than by makeTree, whose files hold one byte: the deletion below is for
  // an empty file. It also comes before the first resolve, so the first listing already shows it.
  testing_support::writeWholeFile(dir.file("FILES/GAMES.FB"), {});
  EXPECT_EQ(session.hostPaths().resolve(bytesOf("FILES\\games.fb"), FileOperation::opening), "FILES/GAMES.FB");

  // Deleted under another case: the real file goes, and the name no longer
  // matches it.
  std::optional<DataFile> empty = DataFile::openExisting(session, bytesOf("files\\Games.Fb"), Purpose::rewrite);
  ASSERT_TRUE(empty);
  // Taken while the file is still open; the deletion after the close is given it along with the
  // name.
  FileIdentity identity = empty->identity();
  empty->close();
  session.deleteIfStillEmpty(bytesOf("files\\Games.Fb"), identity);
  EXPECT_FALSE(fileExists(dir.file("FILES/GAMES.FB")));
  // A listing that still held the deleted file would answer "FILES/GAMES.FB" here.
  EXPECT_EQ(session.hostPaths().resolve(bytesOf("FILES\\games.fb"), FileOperation::opening), "FILES/games.fb");

  // Created under its built name (as the run log is), then found by another
  // case.
  DataFile::openOrCreate(session, bytesOf("FILES\\new.log")).close();
  EXPECT_TRUE(fileExists(dir.file("FILES/new.log")));
  EXPECT_EQ(session.hostPaths().resolve(bytesOf("FILES\\NEW.LOG"), FileOperation::opening), "FILES/new.log");
  // This must open the existing new.log, not make a second file; the tree compared below would
  // show a NEW.LOG. The DataFile still carries the name it was asked for.
  DataFile file = DataFile::openOrCreate(session, bytesOf("files\\NEW.LOG"));
  EXPECT_EQ(file.name(), bytesOf("files\\NEW.LOG"));
  file.close();
  EXPECT_EQ(testing_support::listTree(dir.path()), (std::vector<std::string>{"FILES/", "FILES/new.log"}));
  // Still two: the deletion and the creation were followed without listing either directory again.
  EXPECT_EQ(session.hostPaths().listingCount(), 2u);
}

}  // namespace
