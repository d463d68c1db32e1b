// What a POSIX host lets us show of failed output and failure lines: the key
// prompt that a failed output does not bring on a terminal, and where failure
// lines go when standard output is not a terminal (the fault shim fails a
// write, the shell redirects).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// The start of a shell command that runs quorl as "$0": in a cross build
// under its emulator.
std::string shellExec() {
  std::string exec = "exec ";
  for (const std::string& word : programEmulator()) exec += "'" + word + "' ";
  return exec;
}

// On a terminal, with standard output on a full device: the keep list's
// failure shows on the screen (standard error), and no key is waited for.
TEST(StandardOutputTest, FailedListOnATerminalWaitsForNoKey) {
  TempDir dir;
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 12, .areas = 3}));
  const std::string exec = shellExec();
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
    const std::string exec = shellExec();
    ProcessResult run =
        runProgram("/bin/sh", {"-c", exec + "\"$0\" >out 2>&1", builtProgram("quorl")}, dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    const std::string out(charsOf(readWholeFile(dir.file("out"))));
    EXPECT_NE(out.find(fatal), std::string::npos) << out;
    EXPECT_EQ(out.find(fatal), out.rfind(fatal)) << out;
  }
}

}  // namespace
