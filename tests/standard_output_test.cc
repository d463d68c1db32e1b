// What quorl does when standard output cannot take what it writes: a reader
// that went away (a pipe with no reader) and a full device (/dev/full), for
// each kind of output; and where failure lines go when standard output is
// not a terminal.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

enum class Output { closedPipe, fullDevice };

struct Outcome {
  int exitStatus = -1;
  std::string errors;
};

// Runs quorl in `directory` with standard input on the null device, standard
// output on `output` and standard error into a file, read back.
Outcome runInto(Output output, const std::vector<std::string>& arguments, const std::string& directory) {
  TempDir scratch;
  const std::string errorsFile = scratch.file("errors");
  int outputFd = -1;
  if (output == Output::closedPipe) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // No reader anywhere, before the program starts: its first write fails.
    ::close(fds[0]);
    outputFd = fds[1];
  } else {
    outputFd = ::open("/dev/full", O_WRONLY);
  }
  const std::string program = builtProgram("quorl");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(outputFd, 1);
    int errorsFd = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errorsFd, 2);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"}) ::unsetenv(name);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execProgram(program, argv);
    ::_exit(127);
  }
  ::close(outputFd);
  int status = 0;
  ::waitpid(child, &status, 0);
  Outcome outcome;
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.errors = std::string(charsOf(readWholeFile(errorsFile)));
  return outcome;
}

const std::string kDiskFullLines = "Disk full (writing standard output)\n  No space left on device\n";

// A closed pipe stops a preview, the listing, the keep list, the usage and
// the version at once, silently, with 141; a full device stops them with the
// failure lines on standard error and 2. A run goes on to its end without
// its screen: every record is recased as by a run into a working pipe, and
// it exits 0 for a reader gone, 2 with the failure lines for a full device.
TEST(StandardOutputTest, FailedOutputStopsWhatOnlyShowsAndLetsARunEnd) {
  const builder::FileBase base = builder::randomFileBase({.seed = 11, .areas = 40});
  TempDir reference;
  builder::writeFileBase(reference.path(), base);
  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, reference.path()).exitStatus, 0);
  const Snapshot recased = withoutJournal(takeSnapshot(reference.path()));

  struct Case {
    std::vector<std::string> arguments;
    bool rewrites;
  };
  const Case cases[] = {
      {{"--dry-run"}, false}, {{"--diff"}, false},   {{"--suggest-keep"}, false}, {{"--help"}, false},
      {{"--version"}, false}, {{"-L"}, true},        {{}, true},
  };
  for (const Case& row : cases) {
    for (Output output : {Output::closedPipe, Output::fullDevice}) {
      std::string line;
      for (const std::string& word : row.arguments) line += word + " ";
      SCOPED_TRACE(line + (output == Output::closedPipe ? "into a closed pipe" : "into /dev/full"));
      TempDir dir;
      builder::writeFileBase(dir.path(), base);
      const Snapshot before = takeSnapshot(dir.path());
      Outcome run = runInto(output, row.arguments, dir.path());
      const bool suggest = row.arguments == std::vector<std::string>{"--suggest-keep"};
      // The keep list's screen is on standard error, and it is whole there.
      std::string errors = run.errors;
      if (suggest) {
        EXPECT_TRUE(errors.starts_with("\nQUORL 0.9-(B)eta")) << errors;
        const std::string previewEnd = "nothing was written.\n";
        ASSERT_NE(errors.find(previewEnd), std::string::npos) << errors;
        errors = errors.substr(errors.find(previewEnd) + previewEnd.size());
      }
      if (output == Output::closedPipe) {
        EXPECT_EQ(run.exitStatus, row.rewrites ? 0 : 141);
        EXPECT_EQ(errors, "");
      } else {
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(errors, kDiskFullLines);
      }
      Snapshot after = withoutJournal(takeSnapshot(dir.path()));
      if (row.rewrites) {
        after.erase("QUORL.LOG");
        EXPECT_EQ(describeDifferences(after, recased), "");
      } else {
        EXPECT_EQ(describeDifferences(after, withoutJournal(before)), "");
      }
    }
  }
}

// On a terminal, with standard output on a full device: the keep list's
// failure shows on the screen (standard error), and no key is waited for.
TEST(StandardOutputTest, FailedListOnATerminalWaitsForNoKey) {
  TempDir dir;
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 12, .areas = 3}));
  std::string exec = "exec ";
  for (const std::string& word : programEmulator()) exec += "'" + word + "' ";
  PtyOptions settings;
  settings.directory = dir.path();
  settings.arguments = {"-c", exec + "\"$0\" --suggest-keep >/dev/full", builtProgram("quorl")};
  PtyProcess run("/bin/sh", settings);
  EXPECT_EQ(run.waitForExit(10000), 2) << run.output();
  EXPECT_NE(run.output().find("Disk full (writing standard output)"), std::string::npos) << run.output();
  EXPECT_EQ(run.output().find("Hit any key"), std::string::npos) << run.output();
}

// A failure's lines and a fatal message reach standard error as well when
// standard output is a pipe or a file; once when both are the one file.
TEST(StandardOutputTest, FailuresReachStandardErrorOnceWhereverOutputGoes) {
  const std::string fatal = "quorl !(fatal-01): config.tg missing or is zero length\n  looked for config.tg in ";
  {
    TempDir dir;
    ProcessResult run = runProgramWithErrorsApart(builtProgram("quorl"), {"--diff"}, dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.output.find("\n\n" + fatal), std::string::npos) << run.output;
    EXPECT_TRUE(run.errors.starts_with(fatal)) << run.errors;
    EXPECT_EQ(run.errors.find("QUORL 0.9"), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 2) << run.errors;
  }
  if (!faultShim().empty()) {
    // A run failure: the disk fails a write of a file list.
    TempDir dir;
    builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 11, .areas = 5}));
    ProcessResult run = runProgramWithErrorsApart(
        builtProgram("quorl"), {}, dir.path(),
        {"LD_PRELOAD=" + faultShim(), "QUORL_FAULT_CALL=pwrite", "QUORL_FAULT_PATH=.FB", "QUORL_FAULT_ERRNO=5",
         "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(run.exitStatus, 2) << run.output << run.errors;
    EXPECT_TRUE(run.errors.starts_with("Device I/O error (writing ")) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 2) << run.errors;
    EXPECT_TRUE(run.output.ends_with("\n" + run.errors)) << run.output << run.errors;
  }
  {
    // `> out 2>&1`: the file holds the fatal lines once.
    TempDir dir;
    std::string exec = "exec ";
    for (const std::string& word : programEmulator()) exec += "'" + word + "' ";
    ProcessResult run =
        runProgram("/bin/sh", {"-c", exec + "\"$0\" >out 2>&1", builtProgram("quorl")}, dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    const std::string out(charsOf(readWholeFile(dir.file("out"))));
    EXPECT_NE(out.find(fatal), std::string::npos) << out;
    EXPECT_EQ(out.find(fatal), out.rfind(fatal)) << out;
  }
}

}  // namespace
