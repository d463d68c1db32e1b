// End-to-end runs over file bases as they look when copied from a DOS
// machine (backslash paths on drive C:, upper-case names on disk), and what
// each command line asks for: a run, a preview, the usage or the version, or
// a refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/test_support.h"
#include "text/case_cleaner.h"
#include "text/cp437.h"

namespace {

using namespace testing_support;

// In the character set that runProgram gives (the C locale's on a POSIX
// host, where the beta is its stand-in).
const std::string kVersionLine = "QUORL 0.9-(" + betaIn(pipeCharset()) + ")eta\n";
const std::string kBannerStart = "\nQUORL 0.9-(" + betaIn(pipeCharset()) + ")eta Brennick\n";
// --version's text, in the form that packaging tools read.
const std::string kVersionText =
    "quorl 0.9\n"
    "QUORL Brennick, the file base case tool for Telegard 3.00 BBSes\n"
    "Copyright (c) 2026 QUORL developers; MIT License, with no warranty.\n";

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
                        "     +---- : Done. 17 Records\n"
                        "Changed: 17 of 17 records; quorl --undo puts them back.\n");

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

// What each command line does: each word is an option of QUORL's own, -L or
// -l, a help word, a refused word (any other "--" word, any other "-" or "/"
// with one character), or the sysop's own, which starts nothing and asks for
// the run log when it holds "-L". A refused line opens nothing.
TEST(CommandLineTest, EachCommandLineDoesWhatItAsks) {
  enum class Outcome { help, version, refused, colourRefused, run, loggedRun, preview, diff };
  struct Case {
    std::vector<std::string> arguments;
    Outcome outcome;
    // A refused line: the word as standard error shows it. A preview: whether
    // it says that it wrote no log.
    std::string refusedAs = {};
    bool logIgnored = false;
  };
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  const Case cases[] = {
      {{"--help"}, Outcome::help},
      {{"-h"}, Outcome::help},
      {{"-?"}, Outcome::help},
      {{"/?"}, Outcome::help},
      {{"-h", "-L"}, Outcome::help},
      {{"-h", "-h"}, Outcome::help},
      {{"/?", "x"}, Outcome::help},
      {{"nightly", "--dry-run", "-h"}, Outcome::help},
      {{"--help", "-L"}, Outcome::help},
      {{"nightly", "--help"}, Outcome::help},
      {{"--version", "--help"}, Outcome::help},
      {{"--verbose", "--help"}, Outcome::help},
      {{"-x", "-?"}, Outcome::help},
      {{"--diff", "--help"}, Outcome::help},
      // Windows programs take /h and /help too, in either case; elsewhere
      // "/h" is a mistyped option and "/help" a word of the sysop's.
      {{"/h"}, kWindows ? Outcome::help : Outcome::refused, "/h"},
      {{"/H"}, kWindows ? Outcome::help : Outcome::refused, "/H"},
      {{"/help"}, kWindows ? Outcome::help : Outcome::run},
      {{"/HELP", "-L"}, kWindows ? Outcome::help : Outcome::loggedRun},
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
      // A "--" word that holds "-L" is refused all the same.
      {{"--list"}, Outcome::refused, "--list"},
      {{"--LOG"}, Outcome::refused, "--LOG"},
      {{"--log"}, Outcome::refused, "--log"},
      {{"--dry-run-L"}, Outcome::refused, "--dry-run-L"},
      {{"--lettres=cp437"}, Outcome::refused, "--lettres=cp437"},
      {{"--leters=cp437"}, Outcome::refused, "--leters=cp437"},
      {{"--list", "--dry-run"}, Outcome::refused, "--list"},
      // A short option that QUORL does not have.
      {{"-n"}, Outcome::refused, "-n"},
      {{"-x"}, Outcome::refused, "-x"},
      {{"-d"}, Outcome::refused, "-d"},
      {{"-u"}, Outcome::refused, "-u"},
      {{"-v"}, Outcome::refused, "-v"},
      {{"-V"}, Outcome::refused, "-V"},
      {{"-H"}, Outcome::refused, "-H"},
      {{"/q"}, Outcome::refused, "/q"},
      {{"/L"}, Outcome::refused, "/L"},
      {{"-L", "/l"}, Outcome::refused, "/l"},
      {{"nightly", "-n", "-L"}, Outcome::refused, "-n"},
      // Control bytes, a UTF-8 letter and a backslash, escaped.
      {{"--x\x1b[2J\x9b\xc3\xa9\\\x7f"}, Outcome::refused, "--x\\x1B[2J\\x9B\\xC3\\xA9\\\\\\x7F"},
      {{"-\x1b"}, Outcome::refused, "-\\x1B"},
      {{}, Outcome::run},
      {{"help"}, Outcome::run},
      {{"-help"}, Outcome::run},
      {{"-"}, Outcome::run},
      {{"/"}, Outcome::run},
      {{"nightly"}, Outcome::run},
      {{"-L"}, Outcome::loggedRun},
      {{"-l"}, Outcome::loggedRun},
      {{"-l", "-L"}, Outcome::loggedRun},
      {{"x-list"}, Outcome::loggedRun},
      {{"X-LIST"}, Outcome::loggedRun},
      {{"-h-l"}, Outcome::loggedRun},
      {{"/-L"}, Outcome::loggedRun},
      {{"--dry-run"}, Outcome::preview},
      {{"--dry-run", "-L"}, Outcome::preview, "", true},
      {{"x-list", "--dry-run"}, Outcome::preview, "", true},
      {{"--diff"}, Outcome::diff},
      {{"--dry-run", "--diff"}, Outcome::diff},
      {{"--diff", "--dry-run", "-l"}, Outcome::diff, "", true},
      // Into a pipe, the listing's colours change nothing but the listing.
      {{"--diff", "--color=never"}, Outcome::diff},
      {{"--color=always", "--diff"}, Outcome::diff},
      {{"--diff", "--color"}, Outcome::diff},
      {{"--color", "--color=never", "--diff"}, Outcome::diff},
      {{"--color=auto", "--dry-run"}, Outcome::preview},
      {{"--color=always", "--color=never"}, Outcome::run},
      {{"--color"}, Outcome::run},
      {{"--color=bogus", "--diff"}, Outcome::colourRefused},
      {{"--color="}, Outcome::colourRefused},
      {{"--color=ALWAYS"}, Outcome::colourRefused},
      {{"--color=always "}, Outcome::colourRefused},
      {{"--color=-L"}, Outcome::colourRefused},
      {{"--colour=always"}, Outcome::refused, "--colour=always"},
      {{"--colors"}, Outcome::refused, "--colors"},
      // "--letters=" takes one of its two values.
      {{"--letters=ascii"}, Outcome::run},
      {{"--letters=cp437"}, Outcome::run},
      {{"--letters=cp437", "--letters=ascii", "nightly"}, Outcome::run},
      {{"-L", "--letters=cp437"}, Outcome::loggedRun},
      {{"--letters=cp437", "--dry-run"}, Outcome::preview},
      {{"--letters=ascii", "--dry-run", "-l"}, Outcome::preview, "", true},
      {{"--diff", "--letters=cp437"}, Outcome::diff},
      {{"--letters=cp437", "--help"}, Outcome::help},
      {{"--letters=cp437", "--version"}, Outcome::version},
      {{"--Letters=cp437"}, Outcome::refused, "--Letters=cp437"},
      {{"--letters=CP437"}, Outcome::refused, "--letters=CP437"},
      {{"--letters=latin1", "-L"}, Outcome::refused, "--letters=latin1"},
      {{"--dry-run", "--letters="}, Outcome::refused, "--letters="},
      {{"--letters"}, Outcome::refused, "--letters"},
      {{"--letters", "cp437"}, Outcome::refused, "--letters"},
      {{"--letters=cp437 "}, Outcome::refused, "--letters=cp437 "},
      {{"--letters=ascii", "--letters=utf-8"}, Outcome::refused, "--letters=utf-8"},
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
    const bool touchesNothing = row.outcome == Outcome::help || row.outcome == Outcome::version ||
                                row.outcome == Outcome::refused || row.outcome == Outcome::colourRefused;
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
        for (const char* topic : {"Usage: quorl [-L]", "quorl --dry-run | --diff", "quorl --undo | --undo=all",
                                  "--forget-undo", "REWRITES THE BASE", "--suggest-keep [--letters=cp437] > QUORL.NEW",
                                  "; File names", "T of U", "--color[=auto|always|never]", "NO_COLOR", "-L, -l",
                                  "-h, -? or /?", "refused: nothing is opened", "X-LIST",
                                  "main directory", "QUORL.LOG", "QUORL_DRIVE_X", kUnsetDriveHelp, "C:\\BBS",
                                  "Exit status: 0", "1 when", "2 when", "64 when", "141 when"}) {
          EXPECT_NE(run.output.find(topic), std::string::npos) << topic;
        }
        // Apart from the version's beta and the letters of --letters=cp437,
        // printable ASCII and line ends only.
        {
          UsageText usage = splitUsage(run.output.substr(kVersionLine.size()), pipeCharset());
          EXPECT_TRUE(usage.showsExample) << run.output;
          for (char c : usage.withoutLetters) {
            EXPECT_TRUE(c == '\n' || (Byte(c) >= 32 && Byte(c) < 127)) << int(Byte(c));
          }
        }
        break;
      case Outcome::version:
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output, kVersionText);
        break;
      case Outcome::refused:
        EXPECT_EQ(run.exitStatus, 64);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "quorl: unknown option '" + row.refusedAs + "'; quorl --help lists the options\n");
        break;
      case Outcome::colourRefused:
        EXPECT_EQ(run.exitStatus, 64);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "quorl: --color takes auto, always or never\n");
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
        EXPECT_EQ(listing.find("\n  record 1\n") != std::string::npos, row.outcome == Outcome::diff) << run.output;
        // Colours only where they were asked for, and only in the listing.
        // The last colour word counts.
        std::string colour = "--color=auto";
        for (const std::string& word : row.arguments) {
          if (word.starts_with("--color")) colour = word;
        }
        const bool coloured = row.outcome == Outcome::diff && (colour == "--color=always" || colour == "--color");
        EXPECT_EQ(listing.find("\x1b[31m- ") != std::string::npos, coloured) << run.output;
        EXPECT_EQ(run.output.substr(end).find('\x1b'), std::string::npos) << run.output;
        break;
      }
    }
  }
}

// With --letters=cp437 a run, a preview and the listing recase CP437's pairs
// and the keep list compares them without case; without it, or with
// --letters=ascii, every byte from 128 stays as it is. The first .FBE text
// fills its record and ends in a letter, so the next one starts inside a word.
TEST(LettersTest, RunAndPreviewRecaseThePairsOnlyWithCp437) {
  auto cp437 = [](std::u16string_view text) { return cp437BytesOf(text).value(); };
  builder::FileBase base;
  base.dataPath = bytesOf("DATA/");
  base.fileListPath = bytesOf("FILES/");
  builder::AreaFiles area{bytesOf("Deutsch"), bytesOf("DEUTSCH"), ByteString{}, ByteString{}};
  append(*area.fileList, builder::fileListRecord(bytesOf("UEBER.ZIP"), cp437(u"ÜBERSETZUNG FÜR DOS")));
  append(*area.fileList, builder::fileListRecord(bytesOf("MOEBEL.ZIP"), cp437(u"Möbel-Katalog")));
  ByteString full = cp437(u"GRAFIK FÜR ");
  full.resize(243, 'x');
  append(*area.extDesc, builder::extDescRecord(bytesOf("MOEBEL.ZIP"), full));
  append(*area.extDesc, builder::extDescRecord(bytesOf("MOEBEL.ZIP"), cp437(u"ÜBER ALLES, ÉCOLE")));
  base.areas = {area};
  struct Case {
    std::vector<std::string> arguments;
    std::u16string_view description1;
    std::u16string_view description2;
    std::u16string_view fullStart;
    std::u16string_view extended2;
  };
  const Case cases[] = {
      {{}, u"Übersetzung FÜr Dos", u"Möbel-Katalog", u"grafik FÜr ", u"Über Alles, École"},
      {{"--letters=ascii"}, u"Übersetzung FÜr Dos", u"Möbel-Katalog", u"grafik FÜr ", u"Über Alles, École"},
      {{"--letters=cp437"}, u"Übersetzung Für Dos", u"MÖBEL-Katalog", u"grafik Für ", u"über Alles, École"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.arguments.empty() ? "no option" : row.arguments[0]);
    TempDir dir;
    builder::writeFileBase(dir.path(), base);
    writeWholeFile(dir.file("QUORL.KEP"), cp437(u"MÖBEL\r\n"));
    const Snapshot before = takeSnapshot(dir.path());

    // The listing names the second description only where a run changes it.
    std::vector<std::string> diffArguments = row.arguments;
    diffArguments.push_back("--diff");
    ProcessResult diff = runProgram(builtProgram("quorl"), diffArguments, dir.path());
    ASSERT_EQ(diff.exitStatus, 0) << diff.output;
    EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
    const bool cp437Run = !row.arguments.empty() && row.arguments[0] == "--letters=cp437";
    EXPECT_EQ(diff.output.find("  record 2\n- M") != std::string::npos, cp437Run) << diff.output;
    EXPECT_NE(diff.output.find("Preview: " + std::string(cp437Run ? "4" : "3") + " of 4 records would change"),
              std::string::npos)
        << diff.output;

    ProcessResult run = runProgram(builtProgram("quorl"), row.arguments, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_FALSE(fileExists(dir.file("QUORL.LOG")));
    ByteString fileList = readWholeFile(dir.file("FILES/DEUTSCH.FB"));
    ByteString extDesc = readWholeFile(dir.file("FILES/DEUTSCH.FBE"));
    ASSERT_EQ(fileList.size(), 2 * builder::kFileListRecordSize);
    ASSERT_EQ(extDesc.size(), 2 * builder::kExtDescRecordSize);
    auto bytesAt = [](const ByteString& file, std::size_t at, std::size_t size) {
      return ByteString(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + size));
    };
    EXPECT_EQ(ByteString(builder::lengthPrefixedAt(fileList, builder::kDescriptionLengthOffset).begin(),
                         builder::lengthPrefixedAt(fileList, builder::kDescriptionLengthOffset).end()),
              cp437(row.description1));
    Bytes second = builder::lengthPrefixedAt(fileList, builder::kFileListRecordSize + builder::kDescriptionLengthOffset);
    EXPECT_EQ(ByteString(second.begin(), second.end()), cp437(row.description2));
    EXPECT_EQ(bytesAt(extDesc, builder::kTextOffset, row.fullStart.size()), cp437(row.fullStart));
    EXPECT_EQ(bytesAt(extDesc, builder::kExtDescRecordSize + builder::kTextOffset, row.extended2.size()),
              cp437(row.extended2));
  }
}

// Random bases in which one text in three holds CP437's accented letters,
// with either letters: a run gives what cleaning every area's files record
// by record, the flag carried from text to text, gives.
TEST(LettersTest, RandomBasesMatchCleaningRecordByRecord) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const builder::FileBase base = builder::randomFileBase(
        {.seed = seed, .areas = 6, .fileListRecords = 400, .extDescRecords = 300, .accentedTextsOneIn = 3});
    for (Letters letters : {Letters::ascii, Letters::cp437}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (letters == Letters::ascii ? " ascii" : " cp437"));
      TempDir dir;
      builder::writeFileBase(dir.path(), base);
      Snapshot expected = takeSnapshot(dir.path());
      CaseCleaner cleaner(letters);
      for (const builder::AreaFiles& area : base.areas) {
        const std::string stem = std::string(charsOf(base.fileListPath)) + std::string(charsOf(area.fileName));
        for (std::size_t recordSize : {builder::kFileListRecordSize, builder::kExtDescRecordSize}) {
          const std::string name = stem + (recordSize == builder::kFileListRecordSize ? ".FB" : ".FBE");
          if (expected.count(name) == 0) continue;
          ByteString& file = expected[name];
          if (file.empty()) {
            expected.erase(name);  // a run deletes an empty area file
            continue;
          }
          for (std::size_t at = 0; at + builder::kTextOffset < file.size(); at += recordSize) {
            Byte* text = file.data() + at + builder::kTextOffset;
            std::size_t size = std::min(recordSize, file.size() - at) - builder::kTextOffset;
            if (recordSize == builder::kFileListRecordSize) {
              cleaner.cleanDescriptionInPlace(text, std::min<std::size_t>(text[-1], size));
            } else {
              cleaner.cleanExtendedTextInPlace(text, size);
            }
          }
        }
      }
      std::vector<std::string> arguments;
      if (letters == Letters::cp437) arguments.push_back("--letters=cp437");
      ProcessResult run = runProgram(builtProgram("quorl"), arguments, dir.path());
      ASSERT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), expected), "");
    }
  }
}

}  // namespace
