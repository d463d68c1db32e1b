// End-to-end runs over file bases as they look when copied from a DOS
// machine (backslash paths on drive C:, upper-case names on disk), and the
// command lines that ask for help or the version instead of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/test_support.h"

namespace {

using namespace testing_support;

// In the character set that runProgram gives (the C locale's on a POSIX
// host, where the beta is its stand-in).
const std::string kVersionLine = "QUORL 0.9-(" + betaIn(pipeCharset()) + ")eta\n";
const std::string kBannerStart = "\nQUORL 0.9-(" + betaIn(pipeCharset()) + ")eta Brennick\n";

// The sample base with every path made relative and every name exactly as
// the run builds it: what a run over the DOS copy must end up equal to.
builder::FileBase withNamesAsBuilt(builder::FileBase base) {
  base.dataPath = bytesOf("DATA/");
  base.fileListPath = bytesOf("FILES/");
  return base;
}

// The sample base as copied from drive `letter` instead of C:, and its main
// directory there ("Q:\\BBS\\").
struct SampleOnDrive {
  builder::FileBase base;
  std::string mainDirectory;
};

SampleOnDrive sampleOnDrive(char letter) {
  SampleOnDrive sample{builder::dosSampleBase(), std::string(builder::kSampleMainDirectory)};
  sample.base.dataPath[0] = Byte(letter);
  sample.base.fileListPath[0] = Byte(letter);
  sample.mainDirectory[0] = letter;
  return sample;
}

struct DosBaseTest : ::testing::Test {
  TempDir dir;
  const std::string drive = hostPath(dir.file("C"));

  std::string writeSample() {
    return builder::writeDosFileBase(dir.path(), bytesOf(builder::kSampleMainDirectory), builder::dosSampleBase());
  }
  // The sample on a drive that no variable maps and the host does not have.
  std::string writeUnmappedSample() {
    SampleOnDrive sample = sampleOnDrive(absentDriveLetter());
    return builder::writeDosFileBase(dir.path(), bytesOf(sample.mainDirectory), sample.base);
  }
};

TEST_F(DosBaseTest, RunOverADosCopyRecasesEveryFileAsUnderTheBuiltNames) {
  TempDir plainDir;
  builder::FileBase plain = withNamesAsBuilt(builder::dosSampleBase());
  builder::writeFileBase(plainDir.path(), plain);
  ProcessResult plainRun = runProgram(builtProgram("quorl"), {}, plainDir.path());
  ASSERT_EQ(plainRun.exitStatus, 0) << plainRun.output;

  std::string mainDirectory = writeSample();
  const std::vector<std::string> namesBefore = listTree(dir.path());
  ProcessResult run = runProgram(builtProgram("quorl"), {}, mainDirectory, {"QUORL_DRIVE_C=" + drive});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // The screen the run leaves, in the C locale of runProgram.
  EXPECT_EQ(run.output, kBannerStart + "Orvane  13 Jul 1995  File base case tool\n\n"
                        "Processing : C:\\BBS\\DATA\\FAREAS.DAT\n"
                        "     +---- : Done. 14 Records\n");

  // Nothing created, nothing left behind: the NEWUP area's files were
  // created under their built names and deleted again.
  EXPECT_EQ(listTree(dir.path()), namesBefore);
  for (const builder::AreaFiles& area : plain.areas) {
    std::string stored(charsOf(area.fileName));
    std::string onDisk = stored;
    for (char& c : onDisk) c = char(toAsciiUpper(Byte(c)));
    for (const char* extension : {".FB", ".FBE"}) {
      SCOPED_TRACE(stored + extension);
      std::string dosFile = drive + "/BBS/FILES/" + onDisk + extension;
      std::string plainFile = plainDir.file("FILES/" + stored + extension);
      ASSERT_EQ(fileExists(dosFile), fileExists(plainFile));
      if (!fileExists(dosFile)) continue;
      EXPECT_EQ(readWholeFile(dosFile), readWholeFile(plainFile));
      const std::optional<ByteString>& original = extension == std::string(".FB") ? area.fileList : area.extDesc;
      EXPECT_NE(readWholeFile(dosFile), *original);
    }
  }

}

// A failure in a copied base names the file as the BBS does, and under it
// what the sysop needs to put it right: where that file is on this host and
// why, or how to map the drive.
TEST_F(DosBaseTest, FailuresSayWhatToDo) {
  struct Case {
    const char* name;
    bool mapDrive;
    bool readOnlyUtilities;
    std::string lines;  // the failure's two lines; "@" stands for drive C:'s directory
  };
  // The unmapped drive is one the host does not have either ("C" on a POSIX
  // host, which has no drives); "#" stands for its letter.
  const std::string accessDenied = systemReason(SystemReason::accessDenied);
  const Case cases[] = {
      {"an unmapped drive", false, false,
       "Device unavailable (opening #:\\BBS\\DATA\\fareas.dat)\n"
       "  drive #: is not mapped: set QUORL_DRIVE_# to the directory that holds drive #:\n"},
      {"a file list that may not be written", true, true,
       "Path/File access error (writing C:\\BBS\\FILES\\UTILS.FB)\n"
       "  @/BBS/FILES/UTILS.FB: " + accessDenied + "\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.readOnlyUtilities && !readOnlyFileProblem().empty()) {
      std::printf("Skipped \"%s\": %s\n", row.name, readOnlyFileProblem().c_str());
      continue;
    }
    TempDir base;
    const char letter = row.mapDrive ? 'C' : absentDriveLetter();
    SampleOnDrive sample = sampleOnDrive(letter);
    std::string mainDirectory = builder::writeDosFileBase(base.path(), bytesOf(sample.mainDirectory), sample.base);
    std::string driveC = base.file("C");
    // Root is not held back by permission bits, so run as an unprivileged
    // user, to whom the base belongs but the one file list it may not write.
    int uid = row.readOnlyUtilities && runningAsRoot() ? unprivilegedUid() : -1;
    if (uid >= 0) giveTreeTo(base.path(), uid);
    if (row.readOnlyUtilities) {
      std::filesystem::permissions(driveC + "/BBS/FILES/UTILS.FB", std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::group_read |
                                                                       std::filesystem::perms::others_read);
    }
    std::vector<std::string> environment;
    if (row.mapDrive) environment.push_back("QUORL_DRIVE_C=" + hostPath(driveC));
    ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, mainDirectory, environment, uid);
    EXPECT_EQ(run.exitStatus, 2);
    std::string lines = row.lines;
    if (std::size_t at = lines.find('@'); at != std::string::npos) {
      std::size_t end = lines.find(':', at);
      lines.replace(at, end - at, hostPath(driveC + lines.substr(at + 1, end - at - 1)));
    }
    std::replace(lines.begin(), lines.end(), '#', letter);
    EXPECT_TRUE(run.output.ends_with("\n" + lines)) << run.output;
  }
}

TEST_F(DosBaseTest, UnmappedDriveTouchesNothing) {
  std::string mainDirectory = writeUnmappedSample();
  const auto before = takeSnapshot(dir.path());
  ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, mainDirectory);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(takeSnapshot(dir.path()) == before);
}

// What quorl-mkbase shows, with its lines ended by LF: the C library of a
// Windows host ends them with CR LF.
ProcessResult runTool(const std::vector<std::string>& arguments, const std::string& directory,
                      const std::vector<std::string>& environment = {}) {
  ProcessResult run = runProgram(builtProgram("quorl-mkbase"), arguments, directory, environment);
  for (std::size_t at; (at = run.output.find("\r\n")) != std::string::npos;) run.output.erase(at, 1);
  return run;
}

TEST_F(DosBaseTest, DumpShowsTheDescriptionsBeforeAndAfter) {
  std::string mainDirectory = writeSample();
  std::vector<std::string> drives{"QUORL_DRIVE_C=" + drive};
  ProcessResult before = runTool({"--dump", mainDirectory}, dir.path(), drives);
  ASSERT_EQ(before.exitStatus, 0) << before.output;
  EXPECT_NE(before.output.find("crypt of the lich king v1.4 by GRIMWARE\n"), std::string::npos) << before.output;
  EXPECT_NE(before.output.find("[NEWUP] New Uploads\n  (no files)\n"), std::string::npos) << before.output;
  EXPECT_NE(before.output.find("(short piece: 80 bytes)"), std::string::npos) << before.output;

  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, mainDirectory, drives).exitStatus, 0);
  const auto files = takeSnapshot(dir.path());
  ProcessResult after = runTool({"--dump", mainDirectory}, dir.path(), drives);
  EXPECT_NE(after.output.find("Crypt Of The Lich King V1.4 By Grimware\n"), std::string::npos) << after.output;

  // The dump itself changes nothing, and names what it cannot reach.
  EXPECT_TRUE(takeSnapshot(dir.path()) == files);
  TempDir elsewhere;
  SampleOnDrive sample = sampleOnDrive(absentDriveLetter());
  std::string unmappedMain = builder::writeDosFileBase(elsewhere.path(), bytesOf(sample.mainDirectory), sample.base);
  ProcessResult unmapped = runTool({"--dump", unmappedMain}, elsewhere.path());
  EXPECT_EQ(unmapped.exitStatus, 1);
  EXPECT_NE(unmapped.output.find("Device unavailable"), std::string::npos) << unmapped.output;
}

TEST(CommandLineTest, HelpAndVersionTouchNoFile) {
  struct Case {
    std::vector<std::string> arguments;
    bool help;
  };
  const Case cases[] = {{{"--help"}, true}, {{"-h"}, true}, {{"/?"}, true}, {{"--version"}, false}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.arguments[0]);
    TempDir dir;
    builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 3, .areas = 2}));
    const auto before = takeSnapshot(dir.path());
    ProcessResult run = runProgram(builtProgram("quorl"), row.arguments, dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(takeSnapshot(dir.path()) == before);
    if (!row.help) {
      EXPECT_EQ(run.output, kVersionLine);
      continue;
    }
    EXPECT_EQ(run.output.substr(0, kVersionLine.size()), kVersionLine);
    for (const char* topic : {"Usage: quorl [-L]", "main directory", "QUORL.LOG", "QUORL_DRIVE_X", "C:\\BBS\\FILES\\",
                              "Exit status: 0", "1 when", "2 when"}) {
      EXPECT_NE(run.output.find(topic), std::string::npos) << topic;
    }
    // Apart from the version's beta, printable ASCII and line ends only.
    for (char c : run.output.substr(kVersionLine.size())) {
      EXPECT_TRUE(c == '\n' || (Byte(c) >= 32 && Byte(c) < 127)) << int(Byte(c));
    }
  }
}

TEST(CommandLineTest, AnythingElseIsARun) {
  struct Case {
    std::vector<std::string> arguments;
    bool logged;
  };
  const Case cases[] = {
      {{"--help", "-L"}, true}, {{"--list"}, true},   {{"--HELP"}, false},   {{"-H"}, false},
      {{"--version "}, false},  {{"help"}, false},    {{"/?", "x"}, false},  {{"-h-l"}, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.arguments[0] + (row.arguments.size() > 1 ? " " + row.arguments[1] : ""));
    TempDir dir;
    builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 3, .areas = 2}));
    ProcessResult run = runProgram(builtProgram("quorl"), row.arguments, dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.substr(0, kBannerStart.size()), kBannerStart);
    EXPECT_NE(run.output.find("Done."), std::string::npos);
    EXPECT_EQ(fileExists(dir.file("QUORL.LOG")), row.logged);
  }
}

}  // namespace
