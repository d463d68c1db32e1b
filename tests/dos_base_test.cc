// End-to-end runs over file bases as they look when copied from a DOS
// machine (backslash paths on drive C:, upper-case names on disk), and what
// each command line asks for: a run, a preview, the usage or the version, or
// a refusal.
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

  // Nothing created but the run's undo journal, nothing left behind: the
  // NEWUP area's files were created under their built names and deleted
  // again.
  std::vector<std::string> namesAfter = namesBefore;
  namesAfter.push_back("C/BBS/QUORL.UND");
  std::sort(namesAfter.begin(), namesAfter.end());
  EXPECT_EQ(listTree(dir.path()), namesAfter);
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

// What quorl-mkbase shows, its lines ended by LF on every host.
ProcessResult runTool(const std::vector<std::string>& arguments, const std::string& directory,
                      const std::vector<std::string>& environment = {}) {
  ProcessResult run = runProgram(builtProgram("quorl-mkbase"), arguments, directory, environment);
  run.output = withLineFeeds(run.output);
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

// What each command line does. The old rule stays (a word that holds "-L",
// in either case, asks for the run log; any other word is the sysop's own),
// and on top of it the four options count wherever they stand, "-h" and "/?"
// only alone, and any other word that starts with "--" and holds no "-L" is
// refused before anything is opened.
TEST(CommandLineTest, EachCommandLineDoesWhatItAsks) {
  enum class Outcome { help, version, refused, run, loggedRun, preview, diff };
  struct Case {
    std::vector<std::string> arguments;
    Outcome outcome;
    // A refused line: the word as standard error shows it. A preview: whether
    // it says that it wrote no log.
    std::string refusedAs = {};
    bool logIgnored = false;
  };
  const Case cases[] = {
      {{"--help"}, Outcome::help},
      {{"-h"}, Outcome::help},
      {{"/?"}, Outcome::help},
      {{"--help", "-L"}, Outcome::help},
      {{"nightly", "--help"}, Outcome::help},
      {{"--version", "--help"}, Outcome::help},
      {{"--verbose", "--help"}, Outcome::help},
      {{"--diff", "--help"}, Outcome::help},
      {{"--version"}, Outcome::version},
      {{"-L", "--version"}, Outcome::version},
      {{"--dry-run", "--version"}, Outcome::version},
      {{"--version", "--verbose"}, Outcome::version},
      {{"--verbose"}, Outcome::refused, "--verbose"},
      {{"-L", "--verbose"}, Outcome::refused, "--verbose"},
      {{"--dry-run", "--verbose"}, Outcome::refused, "--verbose"},
      {{"--HELP"}, Outcome::refused, "--HELP"},
      {{"--Dry-Run"}, Outcome::refused, "--Dry-Run"},
      {{"--version "}, Outcome::refused, "--version "},
      {{"--"}, Outcome::refused, "--"},
      {{"--one", "--two"}, Outcome::refused, "--one"},
      // Control bytes, a UTF-8 letter and a backslash, escaped.
      {{"--x\x1b[2J\x9b\xc3\xa9\\\x7f"}, Outcome::refused, "--x\\x1B[2J\\x9B\\xC3\\xA9\\\\\\x7F"},
      {{}, Outcome::run},
      {{"help"}, Outcome::run},
      {{"-help"}, Outcome::run},
      {{"-H"}, Outcome::run},
      {{"-v"}, Outcome::run},
      {{"/?", "x"}, Outcome::run},
      {{"-h", "-h"}, Outcome::run},
      {{"/L", "L"}, Outcome::run},
      {{"nightly"}, Outcome::run},
      {{"-L"}, Outcome::loggedRun},
      {{"-l"}, Outcome::loggedRun},
      {{"/l", "-l"}, Outcome::loggedRun},
      {{"x-list"}, Outcome::loggedRun},
      {{"-h-l"}, Outcome::loggedRun},
      {{"--list"}, Outcome::loggedRun},
      {{"--LOG"}, Outcome::loggedRun},
      {{"--dry-run"}, Outcome::preview},
      {{"nightly", "--dry-run", "-h"}, Outcome::preview},
      {{"--dry-run", "-L"}, Outcome::preview, "", true},
      {{"--list", "--dry-run"}, Outcome::preview, "", true},
      {{"--diff"}, Outcome::diff},
      {{"--dry-run", "--diff"}, Outcome::diff},
      {{"--diff", "--dry-run", "-l"}, Outcome::diff, "", true},
  };
  // The fault shim, where the host has one, tells whether config.tg was
  // opened at all; elsewhere only the files are compared.
  const std::string fault = faultShim();
  if (fault.empty()) std::printf("Not checked that nothing is opened: %s\n", faultShimProblem().c_str());
  for (const Case& row : cases) {
    std::string line;
    for (const std::string& word : row.arguments) line += "[" + word + "]";
    SCOPED_TRACE(line);
    TempDir dir;
    builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 3, .areas = 2, .oddShapes = false}));
    const Snapshot before = takeSnapshot(dir.path());
    const bool touchesNothing =
        row.outcome == Outcome::help || row.outcome == Outcome::version || row.outcome == Outcome::refused;
    // Where nothing may be opened, opening config.tg would fail, and the
    // shim's report tells whether it was tried.
    TempDir reportDir;
    std::vector<std::string> environment;
    if (touchesNothing && !fault.empty()) {
      environment = {"LD_PRELOAD=" + fault, "QUORL_FAULT_CALL=open", "QUORL_FAULT_PATH=config.tg",
                     "QUORL_FAULT_ERRNO=13", "QUORL_FAULT_REPORT=" + reportDir.file("report"),
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    }
    ProcessResult run = runProgramWithErrorsApart(builtProgram("quorl"), row.arguments, dir.path(), environment);
    if (touchesNothing) {
      if (!fault.empty()) {
        EXPECT_EQ(charsOf(readWholeFile(reportDir.file("report"))), "fired=0 open=0 writes=0\n");
      }
      EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
    }
    switch (row.outcome) {
      case Outcome::help:
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output.substr(0, kVersionLine.size()), kVersionLine);
        for (const char* topic : {"Usage: quorl [-L]", "quorl [--undo] --dry-run | --diff", "quorl --undo", "main directory", "QUORL.LOG",
                                  "QUORL_DRIVE_X", "C:\\BBS\\FILES\\", "Exit status: 0", "1 when", "2 when",
                                  "64 when"}) {
          EXPECT_NE(run.output.find(topic), std::string::npos) << topic;
        }
        // Apart from the version's beta, printable ASCII and line ends only.
        for (char c : run.output.substr(kVersionLine.size())) {
          EXPECT_TRUE(c == '\n' || (Byte(c) >= 32 && Byte(c) < 127)) << int(Byte(c));
        }
        break;
      case Outcome::version:
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output, kVersionLine);
        break;
      case Outcome::refused:
        EXPECT_EQ(run.exitStatus, 64);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "quorl: unknown option '" + row.refusedAs + "' (see quorl --help)\n");
        break;
      case Outcome::run:
      case Outcome::loggedRun: {
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output.substr(0, kBannerStart.size()), kBannerStart);
        EXPECT_NE(run.output.find("Done."), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Preview"), std::string::npos) << run.output;
        Snapshot after = takeSnapshot(dir.path());
        ByteString log = after["QUORL.LOG"];
        after.erase("QUORL.LOG");
        EXPECT_NE(describeDifferences(after, before), "");
        if (row.outcome == Outcome::run) {
          EXPECT_FALSE(fileExists(dir.file("QUORL.LOG")));
          break;
        }
        // One entry of three lines, each ended by CR LF.
        std::string text(charsOf(log));
        EXPECT_TRUE(text.starts_with(" QUORL 0.9-(\xE1)eta : End Run ")) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
        break;
      }
      case Outcome::preview:
      case Outcome::diff: {
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
        EXPECT_EQ(run.output.substr(0, kBannerStart.size()), kBannerStart);
        std::string summary = "Done. 60 Records\nPreview: ";
        std::size_t end = run.output.find(summary);
        ASSERT_NE(end, std::string::npos) << run.output;
        std::string last = run.output.substr(run.output.find('\n', end + summary.size()) + 1);
        EXPECT_EQ(last, row.logIgnored ? "-L ignored: a preview writes no entry to QUORL.LOG.\n" : "");
        // The listing's rows lie between the area-list line and the summary.
        std::string listing = run.output.substr(0, end);
        EXPECT_EQ(listing.find("\n  record 1\n- ") != std::string::npos, row.outcome == Outcome::diff) << run.output;
        break;
      }
    }
  }
}

}  // namespace
