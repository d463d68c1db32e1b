// quorl --suggest-keep over whole bases: standard output holds the suggested
// keep list alone, the screen goes to standard error, nothing is written, and
// the list is a QUORL.KEP that a run and a second suggestion take as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <string>
#include <variant>
#include <vector>

#include "tests/test_support.h"
#include "text/keep_list.h"

#ifndef _WIN32
#include <unistd.h>

#include "tests/pty_harness.h"
#endif

namespace {

using namespace testing_support;

// The sample's list: BBS and ANSI as its uploaders keep them in capitals, in
// the texts that mix the cases; the BBS that starts "BBS DOOR KIT" stands
// beside capitals alone and gives no vote. `AND` and `WITH` in capitals in
// some texts are as often in lower case in others, and a run already writes
// `A` as it stands.
const std::string kSampleList =
    "; QUORL.KEP suggested from 17 informative texts of 17\n"
    "; 3 of 4 texts, e.g. BBS DOOR KIT - menus, bulle...\n"
    "BBS\n"
    "; 2 of 3 texts, e.g. ... - menus, bulletins AND ANSI screens\n"
    "ANSI\n";

// The screen of a preview of the sample into a pipe, the version's beta in
// the pipe's character set.
const std::string kSampleScreen =
    "\nQUORL 0.9-(" + betaIn(pipeCharset()) + ")eta Brennick\nOrvane  13 Jul 1995  File base case tool\n\n"
    "Processing : C:\\BBS\\DATA\\FAREAS.DAT\n"
    "     +---- : Done. 17 Records\n"
    "Preview: 17 of 17 records would change; nothing was written.\n";

struct SuggestKeepTest : ::testing::Test {
  TempDir dir;
  std::string mainDirectory =
      builder::writeDosFileBase(dir.path(), bytesOf(builder::kSampleMainDirectory), builder::dosSampleBase());
  std::vector<std::string> drive{"QUORL_DRIVE_C=" + hostPath(dir.file("C"))};
};

// Into a pipe: the list alone on standard output, the preview's screen on
// standard error, nothing written; saved as QUORL.KEP, a run keeps BBS and
// ANSI as written, and a second suggestion with it in place has nothing to
// add. With -L the screen says that no log entry is written.
TEST_F(SuggestKeepTest, SampleListIsExactAndARunKeepsItsWords) {
  const Snapshot before = takeSnapshot(dir.path());
  ProcessResult suggested = runProgramWithErrorsApart(builtProgram("quorl"), {"--suggest-keep"}, mainDirectory, drive);
  EXPECT_EQ(suggested.exitStatus, 0);
  EXPECT_EQ(suggested.output, kSampleList);
  EXPECT_EQ(suggested.errors, kSampleScreen);
  EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");

  ProcessResult withLog = runProgramWithErrorsApart(builtProgram("quorl"), {"-L", "--suggest-keep"}, mainDirectory, drive);
  EXPECT_EQ(withLog.exitStatus, 0);
  EXPECT_EQ(withLog.output, kSampleList);
  EXPECT_EQ(withLog.errors, kSampleScreen + "-L ignored: a preview writes no entry to QUORL.LOG.\n");
  EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");

  writeWholeFile(mainDirectory + "/QUORL.KEP", bytesOf(suggested.output));
  ProcessResult again = runProgramWithErrorsApart(builtProgram("quorl"), {"--suggest-keep"}, mainDirectory, drive);
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.output, "; QUORL.KEP suggested from 17 informative texts of 17\n");

  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, mainDirectory, drive).exitStatus, 0);
  ProcessResult dump = runProgram(builtProgram("quorl-mkbase"), {"--dump", mainDirectory}, dir.path(), drive);
  const std::string text = withLineFeeds(dump.output);
  for (const char* line : {"BBSKIT.ZIP   BBS Door Kit - Menus, Bulletins And ANSI Screens\n",
                           "ANSIED.ZIP   ANSI Editor For BBS Menus And Bulletins, With Mouse Support\n",
                           "ANSIART.ZIP  ANSI Art Pack And 40 Screens For Your BBS\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

// The word counts anywhere, with the other preview words: with --dry-run
// it is the same, with --diff the listing goes to standard error too. A
// word that is not quite it is refused before anything is opened.
TEST_F(SuggestKeepTest, TheWordWithTheOtherPreviewWords) {
  ProcessResult previewed = runProgramWithErrorsApart(builtProgram("quorl"), {"--dry-run", "nightly", "--suggest-keep"},
                                                      mainDirectory, drive);
  EXPECT_EQ(previewed.exitStatus, 0);
  EXPECT_EQ(previewed.output, kSampleList);
  EXPECT_EQ(previewed.errors, kSampleScreen);
  ProcessResult listed = runProgramWithErrorsApart(builtProgram("quorl"), {"--suggest-keep", "--diff"}, mainDirectory, drive);
  EXPECT_EQ(listed.exitStatus, 0);
  EXPECT_EQ(listed.output, kSampleList);
  EXPECT_NE(listed.errors.find("SYSOP: C:\\BBS\\FILES\\SYSOP.FB\n  record 1\n"), std::string::npos) << listed.errors;
  EXPECT_TRUE(listed.errors.ends_with(kSampleScreen.substr(kSampleScreen.find(" Done."))));
  for (const char* word : {"--SUGGEST-KEEP", "--suggest-keeps", "--suggest"}) {
    ProcessResult refused = runProgramWithErrorsApart(builtProgram("quorl"), {word}, mainDirectory, drive);
    EXPECT_EQ(refused.exitStatus, 64) << word;
    EXPECT_EQ(refused.output, "") << word;
  }
}

// On random bases in mixed case (empty files, short pieces, control bytes,
// length bytes past the record), the list is a QUORL.KEP that the keep
// list's reader takes, and with it in place a second suggestion, over the
// same unchanged base, suggests none of its words.
TEST(SuggestKeepPropertyTest, ListIsAKeepListThatLeavesNothingToSuggest) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    TempDir dir;
    builder::RandomOptions options;
    options.seed = seed;
    options.areas = 1 + int(seed % 5);
    options.fileListRecords = int(5 + seed * 7);
    options.extDescRecords = int(seed * 3);
    builder::writeFileBase(dir.path(), builder::randomFileBase(options));
    const Snapshot before = takeSnapshot(dir.path());
    ProcessResult first = runProgramWithErrorsApart(builtProgram("quorl"), {"--suggest-keep"}, dir.path());
    ASSERT_EQ(first.exitStatus, 0) << first.errors;
    std::variant<KeepList, KeepListProblem> parsed = KeepList::parse(bytesOf(first.output));
    ASSERT_TRUE(std::holds_alternative<KeepList>(parsed)) << first.output;
    const KeepList& list = std::get<KeepList>(parsed);
    if (seed == 1) {
      EXPECT_GT(list.size(), 0u) << first.output;
    }
    EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");

    writeWholeFile(dir.file("QUORL.KEP"), bytesOf(first.output));
    ProcessResult second = runProgramWithErrorsApart(builtProgram("quorl"), {"--suggest-keep"}, dir.path());
    ASSERT_EQ(second.exitStatus, 0) << second.errors;
    std::variant<KeepList, KeepListProblem> again = KeepList::parse(bytesOf(second.output));
    ASSERT_TRUE(std::holds_alternative<KeepList>(again)) << second.output;
    EXPECT_EQ(second.output.substr(0, second.output.find('\n')), first.output.substr(0, first.output.find('\n')));
    const KeepList& secondList = std::get<KeepList>(again);
    for (std::size_t i = 0; i < secondList.size(); ++i) {
      for (std::size_t j = 0; j < list.size(); ++j) {
        EXPECT_FALSE(std::ranges::equal(secondList.entry(i), list.entry(j))) << charsOf(list.entry(j));
      }
    }
  }
}

// A failure goes to standard error, in the screen's form, with the status
// of a preview; standard output holds nothing, so that `> QUORL.KEP` is
// left empty rather than holding a message.
TEST(SuggestKeepFailureTest, FailuresGoToStandardErrorWithAPreviewsStatus) {
  {
    TempDir dir;
    ProcessResult run = runProgramWithErrorsApart(builtProgram("quorl"), {"--suggest-keep"}, dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("\n\nquorl !(fatal-01): config.tg missing or is zero length\n  looked for config.tg in "),
              std::string::npos)
        << run.errors;
  }
  {
    TempDir dir;
    builder::writeFileBase(dir.path(), builder::randomFileBase({}));
    writeWholeFile(dir.file("QUORL.KEP"), bytesOf(std::string("BBS\nAN\0SI\n", 10)));
    const Snapshot before = takeSnapshot(dir.path());
    ProcessResult run = runProgramWithErrorsApart(builtProgram("quorl"), {"--suggest-keep"}, dir.path());
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(run.errors.ends_with("\nBad keep list (reading QUORL.KEP line 2)\n  NUL byte\n")) << run.errors;
    EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
  }
}

// quorl --suggest-keep started in `directory` by the system's shell, with
// standard output sent to the file `outputName` there, as a sysop types it.
ProcessResult suggestInto(const std::string& outputName, const std::string& directory,
                          const std::vector<std::string>& environment) {
#ifdef _WIN32
  const char* shell = std::getenv("ComSpec");
  return runProgram(shell != nullptr ? shell : "C:\\windows\\system32\\cmd.exe",
                    {"/c", builtProgram("quorl") + " --suggest-keep >" + outputName}, directory, environment);
#else
  // A cross build's quorl is started by its emulator.
  std::string exec = "exec ";
  for (const std::string& word : programEmulator()) exec += "'" + word + "' ";
  return runProgram("/bin/sh", {"-c", exec + "\"$0\" --suggest-keep >'" + outputName + "'", builtProgram("quorl")},
                    directory, environment);
#endif
}

// `quorl --suggest-keep > QUORL.KEP` run a second time: the shell has emptied
// the sysop's list before QUORL starts. Whatever name reached the file (the
// name rules find quorl.kep as QUORL.KEP; a link to it), the run writes
// nothing and fails; into any other file the list is written as usual.
TEST_F(SuggestKeepTest, StandardOutputThatIsTheKeepListIsRefused) {
  const std::string list = "; the sysop's own\nBBS\n";
  struct Target {
    const char* name;
    const char* keepName;     // the keep list's name on disk
    const char* outputName;   // the name standard output is sent to
    std::string_view link;    // "hard", "symbolic" or none
    bool refused;
  };
  const Target targets[] = {
      {"the list by its name", "QUORL.KEP", "QUORL.KEP", "", true},
      {"the list found without regard to case", "quorl.kep", "quorl.kep", "", true},
      {"a hard link to the list", "QUORL.KEP", "SAVED.KEP", "hard", true},
      {"a symbolic link to the list", "QUORL.KEP", "LIST.LNK", "symbolic", true},
      {"another file beside the list", "QUORL.KEP", "QUORL.NEW", "", false},
  };
  const std::string refusal =
      "File already open (writing QUORL.KEP)  standard output is QUORL.KEP itself: the shell emptied it before "
      "QUORL could read it; write to another file and add what you want with >>";
  for (const Target& target : targets) {
#ifdef _WIN32
    // Wine makes no links.
    if (!target.link.empty()) continue;
#endif
    SCOPED_TRACE(target.name);
    const std::string keepPath = mainDirectory + "/" + target.keepName;
    const std::string outputPath = mainDirectory + "/" + target.outputName;
    const Snapshot before = takeSnapshot(dir.path());
    writeWholeFile(keepPath, bytesOf(list));
#ifndef _WIN32
    if (target.link == "hard") {
      ASSERT_EQ(::link(keepPath.c_str(), outputPath.c_str()), 0);
    } else if (target.link == "symbolic") {
      ASSERT_EQ(makeSymbolicLink(target.keepName, outputPath), "");
    }
#endif
    ProcessResult run = suggestInto(target.outputName, mainDirectory, drive);
    std::string screen = run.output;
    std::erase(screen, '\n');
    if (target.refused) {
      EXPECT_EQ(run.exitStatus, 2);
      EXPECT_TRUE(screen.ends_with(refusal)) << run.output;
      // The shell's emptying alone: QUORL wrote nothing.
      EXPECT_EQ(readWholeFile(keepPath).size(), 0u);
    } else {
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_EQ(screen.find("File already open"), std::string::npos) << run.output;
      EXPECT_TRUE(charsOf(readWholeFile(outputPath)).starts_with("; QUORL.KEP suggested from 17 informative texts"));
      EXPECT_EQ(charsOf(readWholeFile(keepPath)), list);
    }
    std::filesystem::remove(outputPath);
    std::filesystem::remove(keepPath);
    // Nothing else was written.
    EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
  }
}

#ifndef _WIN32
// A list that does not reach standard output whole is a failure: a cut list
// kept as QUORL.KEP would look like a whole one. The screen, on standard
// error, ends with the failure lines; no key is waited for.
TEST_F(SuggestKeepTest, ListThatCannotBeWrittenIsARunFailure) {
  // A cross build's quorl is started by its emulator.
  std::string exec = "exec ";
  for (const std::string& word : programEmulator()) exec += "'" + word + "' ";
  ProcessResult run =
      runProgram("/bin/sh", {"-c", exec + "\"$0\" --suggest-keep >/dev/full", builtProgram("quorl")}, mainDirectory, drive);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(run.output.ends_with("nothing was written.\nDisk full (writing standard output)\n  No space left on device\n"))
      << run.output;
}

// Typed at a terminal with standard output into a file: the screen is live
// on the terminal (the progress line redrawn in place) and the file holds
// the list alone. With standard output on the terminal and standard error
// into a file, the terminal shows the list alone, as the screen shows text,
// and the file holds the screen's final rows.
TEST_F(SuggestKeepTest, OnATerminalStandardOutputHoldsTheListAlone) {
  {
    PtyOptions options;
    options.arguments = {"--suggest-keep"};
    options.directory = mainDirectory;
    options.environment = drive;
    options.outputToFile = dir.file("QUORL.KEP");
    PtyProcess run(builtProgram("quorl"), options);
    EXPECT_EQ(run.waitForExit(20000), 0) << run.output();
    EXPECT_EQ(charsOf(readWholeFile(dir.file("QUORL.KEP"))), kSampleList);
    EXPECT_NE(run.output().find("\x1b[29GSYSOP"), std::string::npos) << run.output();
    EXPECT_NE(run.output().find("Preview: 17 of 17 records would change"), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("; QUORL.KEP"), std::string::npos) << run.output();
  }
  {
    PtyOptions options;
    options.arguments = {"--suggest-keep"};
    options.directory = mainDirectory;
    options.environment = drive;
    options.translateLineEnds = false;
    options.errorsToFile = dir.file("screen.txt");
    PtyProcess run(builtProgram("quorl"), options);
    EXPECT_EQ(run.waitForExit(20000), 0) << run.output();
    std::string expected;
    for (char c : kSampleList) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(run.output(), expected);
    // The terminal's locale is UTF-8, and so are the screen's rows in the file.
    std::string screen = kSampleScreen;
    screen.replace(screen.find("(" + betaIn(pipeCharset()) + ")"), betaIn(pipeCharset()).size() + 2, "(\xC3\x9F)");
    screen.replace(screen.find("+----"), 5, "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80");
    EXPECT_EQ(charsOf(readWholeFile(dir.file("screen.txt"))), screen);
  }
}
#endif

}  // namespace
