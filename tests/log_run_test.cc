// The run log as the built quorl writes it: the entry of each logged run, and
// the log's failures, which come after the summary has been shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "runlog/run_log.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

struct LogRunTest : ::testing::Test {
  TempDir dir;

  ProcessResult quorl(const std::vector<std::string>& arguments, int uid = -1) {
    return runProgram(builtProgram("quorl"), arguments, dir.path(), {}, uid);
  }
  std::string log() { return std::string(charsOf(readWholeFile(dir.file("QUORL.LOG")))); }
};

// The number the summary shows, as its text between "Done." and "Records".
std::string summaryCount(const std::string& output) {
  std::size_t done = output.rfind("Done.");
  std::size_t records = output.find("Records\n", done);
  if (done == std::string::npos || records == std::string::npos) return "";
  return output.substr(done + 5, records - done - 5);
}

TEST_F(LogRunTest, EachLoggedRunAppendsOneEntry) {
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 11, .areas = 4}));
  std::string dateBefore = logDate(readLocalClock());
  ProcessResult first = quorl({"-L"});
  ProcessResult second = quorl({"x", "X-LIST"});
  std::string dateAfter = logDate(readLocalClock());
  ASSERT_EQ(first.exitStatus, 0) << first.output;
  ASSERT_EQ(second.exitStatus, 0) << second.output;

  std::string text = log();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 6u) << text;
  const ProcessResult* runs[] = {&first, &second};
  for (int entry = 0; entry < 2; ++entry) {
    SCOPED_TRACE(entry);
    const std::string& head = lines[std::size_t(entry * 3)];
    ASSERT_EQ(head.size(), 49u) << head;
    EXPECT_EQ(head.substr(0, 28), " QUORL 0.9-(\xE1)eta : End Run ");
    std::string date = head.substr(28, 10);
    EXPECT_TRUE(date == dateBefore || date == dateAfter) << date;
    EXPECT_EQ(head.substr(38, 3), " @ ");
    const std::string time = head.substr(41);
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) EXPECT_TRUE(time[i] >= '0' && time[i] <= '9') << time;
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    // The log counts what the summary showed.
    EXPECT_EQ(lines[std::size_t(entry * 3 + 1)], summaryCount(runs[entry]->output) + "Records Processed");
    EXPECT_EQ(lines[std::size_t(entry * 3 + 2)], " ");
  }
}

// A log that cannot be written ends the run as a failure after the summary.
TEST_F(LogRunTest, LogFailuresComeAfterTheSummary) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    bool unprivileged;  // permission bits do not hold root back
    std::string message;
  };
  const std::string oldLog = " QUORL 0.9-(\xE1)eta : End Run 01-01-1996 @ 00:00:00\r\n 0 Records Processed\r\n \r\n";
  const Case cases[] = {
      {"a directory named QUORL.LOG",
       [](const TempDir& d) { std::filesystem::create_directory(d.file("QUORL.LOG")); }, false,
       "\nPath/File access error (opening QUORL.LOG)\n  not a regular file\n"},
      {"a read-only log",
       [&](const TempDir& d) {
         writeWholeFile(d.file("QUORL.LOG"), bytesOf(oldLog));
         namespace fs = std::filesystem;
         fs::permissions(d.file("QUORL.LOG"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       true, "\nPath/File access error (writing QUORL.LOG)\n  " + systemReason(SystemReason::accessDenied) + "\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.unprivileged && !readOnlyFileProblem().empty()) {
      std::printf("Skipped \"%s\": %s\n", row.name, readOnlyFileProblem().c_str());
      continue;
    }
    TempDir base;
    // Areas without files, so that an unprivileged run gets as far as the log.
    builder::FileBase fileBase;
    fileBase.areas = {{bytesOf("Games"), bytesOf("GAMES"), {}, {}}, {bytesOf("Texts"), bytesOf("TEXTS"), {}, {}}};
    builder::writeFileBase(base.path(), fileBase);
    row.prepare(base);
    int uid = row.unprivileged && runningAsRoot() ? unprivilegedUid() : -1;
    ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, base.path(), {}, uid);
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    std::size_t summary = run.output.find("Done. 0 Records\n");
    std::size_t failure = run.output.find(row.message);
    EXPECT_NE(summary, std::string::npos) << run.output;
    EXPECT_NE(failure, std::string::npos) << run.output;
    EXPECT_LT(summary, failure);
    EXPECT_EQ(run.output.substr(failure + row.message.size()), "");  // nothing after, no prompt
    if (row.unprivileged) {
      EXPECT_EQ(charsOf(readWholeFile(base.file("QUORL.LOG"))), oldLog);
    }
    // No file was made for the areas, which have none; nothing else appeared.
    std::vector<std::string> left = listTree(base.path());
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[1], "config.tg");
    EXPECT_EQ(left[2], "fareas.dat");
  }
}

}  // namespace
