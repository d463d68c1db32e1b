// End-to-end runs of the built quorl binary over file bases in temporary
// directories: what it shows, what it leaves on disk, and its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/test_support.h"

namespace {

using namespace testing_support;

// In the C locale, which the runs below have: ASCII, the beta its stand-in.
const std::string kBanner =
    "\n"
    "QUORL 0.9-(B)eta Brennick\n"
    "Orvane  13 Jul 1995  File base case tool\n"
    "\n";

struct RunTest : ::testing::Test {
  TempDir dir;

  ProcessResult quorl(const std::vector<std::string>& arguments = {}, int uid = -1) {
    return runProgram(builtProgram("quorl"), arguments, dir.path(), {}, uid);
  }
  void write(const std::string& name, const ByteString& bytes) { writeWholeFile(dir.file(name), bytes); }
  ByteString read(const std::string& name) { return readWholeFile(dir.file(name)); }
};

TEST_F(RunTest, MissingOrEmptyConfigurationIsFatal) {
  ProcessResult missing = quorl();
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.output, kBanner + "quorl !(fatal-01): config.tg missing or is zero length\n");
  EXPECT_TRUE(listTree(dir.path()).empty());

  write("config.tg", {});
  ProcessResult empty = quorl({"-L"});
  EXPECT_EQ(empty.exitStatus, 1);
  EXPECT_EQ(empty.output, missing.output);
  EXPECT_TRUE(listTree(dir.path()).empty());  // deleted, and no run log
}

TEST_F(RunTest, MissingOrEmptyAreaListIsFatal) {
  ByteString config = builder::configFile(bytesOf("DATA/"), bytesOf(""));
  write("config.tg", config);
  std::filesystem::create_directory(dir.file("DATA"));
  const std::string fatal = kBanner + "quorl !(fatal-02): fareas.dat missing or is zero length\n";
  ProcessResult missing = quorl({"-l"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.output, fatal);
  EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"DATA/", "config.tg"}));
  EXPECT_EQ(read("config.tg"), config);

  write("DATA/fareas.dat", {});
  EXPECT_EQ(quorl().output, fatal);
  EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"DATA/", "config.tg"}));
}

TEST_F(RunTest, MissingDataDirectoryIsPathNotFound) {
  write("config.tg", builder::configFile(bytesOf("NOWHERE/"), bytesOf("")));
  ProcessResult run = quorl();
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.output, kBanner + "\nPath not found (creating NOWHERE/fareas.dat)\n");
  EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"config.tg"}));
}

TEST_F(RunTest, WalksEveryAreaAndRecasesItsFiles) {
  builder::FileBase base;
  base.dataPath = bytesOf("");
  base.fileListPath = bytesOf("FILES/");
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE ULTIMATE game.."));
  append(*games.fileList, builder::fileListRecord(bytesOf("TETRIS.ZIP"), bytesOf("tetris clone")));
  games.extDesc = builder::extDescRecord(bytesOf("x"), bytesOf("ALSO FOR vga"));
  builder::AreaFiles empty{bytesOf("Nothing"), bytesOf("EMPTY"), ByteString{}, {}};
  base.areas = {games, empty};
  base.areaListTail = builder::areaRecord(bytesOf("Short"), bytesOf("NOFILES"));
  base.areaListTail.resize(60);  // a short last record that still holds its name
  builder::writeFileBase(dir.path(), base);

  ProcessResult run = quorl();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(read("FILES/GAMES.FB"),
            concat(builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("The Ultimate Game..")),
                   builder::fileListRecord(bytesOf("TETRIS.ZIP"), bytesOf("Tetris Clone"))));
  EXPECT_EQ(read("FILES/GAMES.FBE"), builder::extDescRecord(bytesOf("x"), bytesOf("also For Vga")));
  EXPECT_EQ(listTree(dir.path()),
            (std::vector<std::string>{"FILES/", "FILES/GAMES.FB", "FILES/GAMES.FBE", "config.tg", "fareas.dat"}));
  EXPECT_NE(run.output.find("Processing : FAREAS.DAT\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Done. 3 Records\n"), std::string::npos) << run.output;
}

TEST_F(RunTest, ReadOnlyFileListFailsAtTheFirstWriteBack) {
  builder::FileBase base;
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE ULTIMATE game"));
  base.areas = {games};
  builder::writeFileBase(dir.path(), base);
  ASSERT_EQ(::chmod(dir.file("GAMES.FB").c_str(), 0444), 0);
  ByteString before = read("GAMES.FB");

  // Root is not held back by permission bits, so run as an unprivileged user.
  ProcessResult run = quorl({"-L"}, runningAsRoot() ? unprivilegedUid() : -1);
  EXPECT_EQ(run.exitStatus, 2) << run.output;
  EXPECT_NE(run.output.find("\nPath/File access error (writing GAMES.FB)\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Done."), std::string::npos);
  EXPECT_EQ(read("GAMES.FB"), before);
  EXPECT_FALSE(fileExists(dir.file("QUORL.LOG")));
  EXPECT_EQ(run.output.find("Hit any key"), std::string::npos);  // not on a console: no wait
}

TEST_F(RunTest, LogIsWrittenOnlyWhenAskedFor) {
  builder::FileBase base = builder::randomFileBase({.seed = 7, .areas = 3});
  builder::writeFileBase(dir.path(), base);
  EXPECT_EQ(quorl({"/L", "L"}).exitStatus, 0);
  EXPECT_FALSE(fileExists(dir.file("QUORL.LOG")));
  EXPECT_EQ(quorl({"x-list"}).exitStatus, 0);
  EXPECT_EQ(quorl({"-l"}).exitStatus, 0);
  std::string log(charsOf(read("QUORL.LOG")));
  ASSERT_EQ(log.size() % 2, 0u);
  EXPECT_EQ(log.substr(0, 28), " QUORL 0.9-(\xE1)eta : End Run ");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\r'), 6);
}

}  // namespace
