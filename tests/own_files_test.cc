// QUORL.UND and QUORL.LOG are QUORL's own files: a name of either that is a
// hard link to a file elsewhere would have a run, maybe root's from cron,
// write over that file, cut it or append to it. Such a name is refused at its
// open, before anything is written through it, by every kind of run that
// writes it, and the file elsewhere keeps every byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

TEST(OwnFilesTest, HardLinkedJournalOrLogIsRefusedAndTheFileElsewhereKeepsItsBytes) {
  const ByteString secret = bytesOf("root:x:0:0:root:/root:/bin/bash\n");
  struct Case {
    const char* name;
    const char* linked;  // the name made a hard link to the file elsewhere
    std::vector<std::string> arguments;
    // Makes what the file elsewhere holds; a run before it, if any, is made
    // in `dir` first.
    std::function<ByteString(const TempDir& dir)> target;
    // Whether the command opens the name at all: a run without the journal
    // leaves QUORL.UND alone, whatever it is.
    bool opened = true;
  };
  auto fixed = [&](const TempDir&) { return secret; };
  // A real journal of a run over the base, moved out of it: an undo that
  // took it would write the base and mark that file.
  auto journalOfARun = [](const TempDir& dir) {
    ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path());
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    ByteString journal = readWholeFile(dir.file("QUORL.UND"));
    fs::remove(dir.file("QUORL.UND"));
    return journal;
  };
  const Case cases[] = {
      {"a run's journal", "QUORL.UND", {}, fixed},
      {"the journal a run without one leaves alone", "QUORL.UND", {"--no-undo"}, fixed, false},
      {"the journal an undo reads and marks", "QUORL.UND", {"--undo"}, journalOfARun},
      {"the journal an undo's preview reads", "QUORL.UND", {"--undo", "--dry-run"}, journalOfARun},
      {"the run log", "QUORL.LOG", {"-L"}, fixed},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 31, .areas = 3}));
    const ByteString target = row.target(dir);
    TempDir outside;
    writeWholeFile(outside.file("target"), target);
    fs::create_hard_link(outside.file("target"), dir.file(row.linked));
    const Snapshot before = withoutJournal(takeSnapshot(dir.path()));

    ProcessResult run = runProgram(builtProgram("quorl"), row.arguments, dir.path());
    if (!row.opened) {
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_EQ(readWholeFile(outside.file("target")), target);
      continue;
    }
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    const std::string failure = "\nPath/File access error (opening " + std::string(row.linked) +
                                ")\n  it has other names (hard links); QUORL writes only a file of its own\n";
    EXPECT_NE(run.output.find(failure), std::string::npos) << run.output;
    EXPECT_EQ(readWholeFile(outside.file("target")), target);
    EXPECT_EQ(readWholeFile(dir.file(row.linked)), target);
    // The journal is met before the first write, the log after the last:
    // the base is either as it was or as a whole run leaves it.
    if (std::string(row.linked) == "QUORL.UND") {
      EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), before), "");
    }
  }
}

}  // namespace
