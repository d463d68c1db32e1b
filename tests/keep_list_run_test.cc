// Runs with a QUORL.KEP beside config.tg: the listed words keep their case,
// in a run and in a preview; a file that is no usable list, or cannot be
// read, ends the run before anything is changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "host/host_file.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// The sample base as copied from DOS, with `keepList` as its QUORL.KEP, named
// `keepName` on disk. Returns the BBS's main directory.
std::string writeSampleWithKeepList(const TempDir& dir, const std::string& keepName, Bytes keepList) {
  std::string mainDirectory =
      builder::writeDosFileBase(dir.path(), bytesOf(builder::kSampleMainDirectory), builder::dosSampleBase());
  writeWholeFile(mainDirectory + "/" + keepName, keepList);
  return mainDirectory;
}

const std::string kKeepList =
    "; what this BBS writes in capitals\r\n"
    "BBS\r\n"
    "  ANSI\t\r\n"
    "EGA/VGA\r\n"
    "\r\n"
    "COMMAND.COM\n"
    "II\n"
    "4MB\n"
    "W/ZMODEM\n"
    "bbs\n";  // the first of two equal entries counts

TEST(KeepListRunTest, SampleBaseKeepsTheListedWords) {
  TempDir dir;
  // Found by the name rules of every other file: here in lower case.
  std::string mainDirectory = writeSampleWithKeepList(dir, "quorl.kep", bytesOf(kKeepList));
  std::vector<std::string> drive{"QUORL_DRIVE_C=" + hostPath(dir.file("C"))};
  ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, mainDirectory, drive);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("Done. 17 Records\n"), std::string::npos) << run.output;
  ProcessResult dump = runProgram(builtProgram("quorl-mkbase"), {"--dump", mainDirectory}, dir.path(), drive);
  EXPECT_EQ(withLineFeeds(dump.output),
            "config.tg: data path C:\\BBS\\DATA\\, file-list path C:\\BBS\\FILES\\\n"
            "[GAMES] Games & Entertainment\n"
            "  .FB   STARFL2.ZIP  Starfall II: Siege Of The Outer Moons - Shareware\n"
            "  .FB   CRYPT14.ZIP  Crypt Of The Lich King V1.4 By Grimware\n"
            "  .FB   TANKS12.ZIP  Artillery Duel V1.2 - The Mother Of All Tank Games\n"
            "  .FB   BLOCKS.ZIP   Falling Blocks For EGA/VGA, Sound Blaster\n"
            "  .FBE  STARFL2.ZIP  needs A 386 With 4MB Ram. Registered Version Has 3 More Episodes.\n"
            "  .FBE  TANKS12.ZIP  Up To 10 Players, Hot-Seat Or Modem, With A Weapons Shop.\n"
            "[Comms] Communications\n"
            "  .FB   BAUDTRM3.ZIP Baudterm 3.0 Comm Program W/ZMODEM & Scripts\n"
            "  .FB   NETMLR21.ZIP Netmailer 2.1 - Front End Mailer For Echomail\n"
            "  .FB   DIALR45.ZIP  Dialer 4.5 - Don't Forget To Register!\n"
            "[UTILS] Utilities\n"
            "  .FB   SQZ204.EXE   Squeeze 2.04 - The Fast Archiver, Self-Extracting\n"
            "  .FB   SHELL55.ZIP  Pro-Shell 5.5 COMMAND.COM Replacement\n"
            "  .FB   VIEW90.ZIP   View V9.0 Text File Browser With Search, Print And Hex Mode - By A   "
            "(short piece: 80 bytes)\n"
            "  .FBE  SHELL55.ZIP  aliases, Command History And A Better Dir. Read Shell.Doc\n"
            "[NEWUP] New Uploads\n"
            "  (no files)\n"
            "[SYSOP] Sysop Only\n"
            "  .FB   BBSKIT.ZIP   BBS Door Kit - Menus, Bulletins And ANSI Screens\n"
            "  .FB   ANSIED.ZIP   ANSI Editor For BBS Menus And Bulletins, With Mouse Support\n"
            "  .FB   NODELST.ZIP  BBS Nodelist Door - Callers Add Their Own Board And Number\n"
            "  .FB   ANSIART.ZIP  ANSI Art Pack And 40 Screens For Your BBS\n");
  // The list is never written, and a second run changes nothing.
  EXPECT_EQ(charsOf(readWholeFile(mainDirectory + "/quorl.kep")), kKeepList);
  const Snapshot after = takeSnapshot(dir.path());
  ProcessResult preview = runProgram(builtProgram("quorl"), {"--dry-run"}, mainDirectory, drive);
  EXPECT_TRUE(preview.output.ends_with("Preview: 0 of 17 records would change; nothing was written.\n"))
      << preview.output;
  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, mainDirectory, drive).exitStatus, 0);
  Snapshot again = takeSnapshot(dir.path());
  again.erase("C/BBS/QUORL.LOG");
  Snapshot expected = after;
  expected.erase("C/BBS/QUORL.LOG");
  EXPECT_EQ(describeDifferences(again, expected), "");
}

// The preview shows the texts as a run with the list makes them.
TEST(KeepListRunTest, PreviewShowsTheKeptWords) {
  TempDir dir;
  std::string mainDirectory = writeSampleWithKeepList(dir, "QUORL.KEP", bytesOf(kKeepList));
  ProcessResult diff = runProgram(builtProgram("quorl"), {"--diff"}, mainDirectory, {"QUORL_DRIVE_C=" + hostPath(dir.file("C"))});
  EXPECT_EQ(diff.exitStatus, 0);
  EXPECT_NE(diff.output.find("- BBS DOOR KIT - menus, bulletins AND ANSI screens\n"
                             "+ BBS Door Kit - Menus, Bulletins And ANSI Screens\n"),
            std::string::npos)
      << diff.output;
  EXPECT_TRUE(diff.output.ends_with("Preview: 17 of 17 records would change; nothing was written.\n"));
}

// A list that cannot be used ends the run before any area file is opened,
// naming the line; nothing is changed and no log is written.
TEST(KeepListRunTest, ListThatCannotBeUsedEndsTheRunBeforeAnyChange) {
  std::string tooMany;
  for (int i = 0; i < 10001; ++i) tooMany += "WORD" + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string list;
    std::string lines;  // the failure's two lines
  };
  const Case cases[] = {
      {"an entry too long", "BBS\n; fine\n" + std::string(244, 'X') + "\n",
       "Bad keep list (reading QUORL.KEP line 3)\n  entry longer than 243 bytes\n"},
      {"a NUL byte", std::string("BBS\r\nAN\0SI\r\n", 11), "Bad keep list (reading QUORL.KEP line 2)\n  NUL byte\n"},
      {"more than 10,000 entries", tooMany, "Bad keep list (reading QUORL.KEP line 10001)\n  more than 10,000 entries\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string mainDirectory = writeSampleWithKeepList(dir, "QUORL.KEP", bytesOf(row.list));
    const Snapshot before = takeSnapshot(dir.path());
    ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, mainDirectory, {"QUORL_DRIVE_C=" + hostPath(dir.file("C"))});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(run.output.ends_with("\n" + row.lines)) << run.output;
    EXPECT_EQ(run.output.find("Processing"), std::string::npos);
    EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
  }
}

TEST(KeepListRunTest, ListThatCannotBeReadIsARunFailure) {
  struct Case {
    const char* name;
    // Makes QUORL.KEP so; the reason when the host cannot, empty when it did.
    std::string (*make)(const std::string& path);
    bool unprivileged;
    std::string lines;
  };
  // The reason QUORL gives for a link, in the host's words for its links.
  const std::string linkReason = host_file::reasonFor(HostError{HostError::Kind::symbolicLink, 0});
  const Case cases[] = {
      {"a directory of that name",
       [](const std::string& path) {
         std::filesystem::create_directory(path);
         return std::string();
       },
       false, "Path/File access error (opening QUORL.KEP)\n  not a regular file\n"},
      {"a link",
       [](const std::string& path) {
         std::string target = std::filesystem::path(path).parent_path().string() + "/WORDS.TXT";
         writeWholeFile(target, bytesOf("BBS\n"));
         return makeSymbolicLink(target, path);
       },
       false,
       "Path/File access error (opening QUORL.KEP)\n  " + linkReason + "\n"},
      {"a file that may not be read",
       [](const std::string& path) {
         writeWholeFile(path, bytesOf("BBS\n"));
         return makeUnreadable(path);
       },
       true, "Path/File access error (opening QUORL.KEP)\n  " + systemReason(SystemReason::accessDenied) + "\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string mainDirectory =
        builder::writeDosFileBase(dir.path(), bytesOf(builder::kSampleMainDirectory), builder::dosSampleBase());
    if (std::string unmade = row.make(mainDirectory + "/QUORL.KEP"); !unmade.empty()) {
      std::printf("Skipped \"%s\": %s\n", row.name, unmade.c_str());
      continue;
    }
    const Snapshot before = takeSnapshot(dir.path());
    // Root is not held back by permission bits, so run as an unprivileged user.
    int uid = row.unprivileged && runningAsRoot() ? unprivilegedUid() : -1;
    ProcessResult run =
        runProgram(builtProgram("quorl"), {}, mainDirectory, {"QUORL_DRIVE_C=" + hostPath(dir.file("C"))}, uid);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(run.output.ends_with("\n" + row.lines)) << run.output;
    EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
  }
}

}  // namespace
