#include "driver/run_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// A base whose one area, and the area's files on disk, are named `name`.
builder::FileBase baseWithArea(const std::string& name) {
  builder::FileBase base;
  base.fileListPath = bytesOf("FILES/");
  builder::AreaFiles area{bytesOf("Games"), bytesOf(name), {}, {}};
  area.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE ULTIMATE game"));
  area.extDesc = builder::extDescRecord(bytesOf("DOOM.ZIP"), bytesOf("BY ID software"));
  base.areas = {area};
  return base;
}

// Two runs in one process over bases that differ only in the case of the
// area's name: the second finds its own files, whatever the first listed,
// opened or cleaned.
TEST(RunDriverTest, EachRunStartsFromNothing) {
  std::FILE* null = std::fopen(kNullDevice, "wb");
  ASSERT_NE(null, nullptr);
  for (const char* name : {"games", "GAMES", "Games"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    builder::writeFileBase(dir.path(), baseWithArea(name));
    ExitStatus status;
    {
      ScopedCwd cwd(dir.path());
      Console console(::fileno(null), ConsoleMode::stream);
      status = runQuorl({}, console);
    }
    EXPECT_EQ(status, kExitSuccess);
    EXPECT_EQ(readWholeFile(dir.file("FILES/" + std::string(name) + ".FB")),
              builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("The Ultimate Game")));
    EXPECT_EQ(readWholeFile(dir.file("FILES/" + std::string(name) + ".FBE")),
              builder::extDescRecord(bytesOf("DOOM.ZIP"), bytesOf("by Id Software")));
  }
  std::fclose(null);
}

// Each command line a sysop can give comes to one kind of run, and each
// kind says the same about writing, listing, suggesting and undoing as the
// words did.
TEST(RunDriverTest, CommandLineWordsComeToOneKindOfRun) {
  struct Case {
    std::vector<const char*> words;
    RunKind kind;
    bool writes, lists, suggests, undoesLastRun;
  };
  const Case cases[] = {
      {{}, RunKind::run, true, false, false, false},
      {{"--dry-run"}, RunKind::preview, false, false, false, false},
      {{"--diff"}, RunKind::diff, false, true, false, false},
      {{"--dry-run", "--diff"}, RunKind::diff, false, true, false, false},
      {{"--suggest-keep"}, RunKind::suggest, false, false, true, false},
      {{"--suggest-keep", "--diff"}, RunKind::suggestWithDiff, false, true, true, false},
      {{"--suggest-keep", "--undo"}, RunKind::suggest, false, false, true, false},
      {{"--undo"}, RunKind::undo, true, false, false, true},
      {{"--undo", "--dry-run"}, RunKind::undoPreview, false, false, false, true},
      {{"--undo", "--diff"}, RunKind::undoDiff, false, true, false, true},
      {{"--no-undo", "-L"}, RunKind::run, true, false, false, false},
  };
  for (const Case& row : cases) {
    std::vector<ByteString> words;
    std::string shown;
    for (const char* word : row.words) {
      words.push_back(bytesOf(word));
      shown += std::string(word) + " ";
    }
    SCOPED_TRACE(shown);
    const CommandLine line = parseCommandLine(words);
    const RunKind kind = runKindOf(line.mode, line.suggestKeep, line.action);
    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(writesBase(kind), row.writes);
    EXPECT_EQ(listsChanges(kind), row.lists);
    EXPECT_EQ(suggestsKeepList(kind), row.suggests);
    EXPECT_EQ(undoes(kind), row.undoesLastRun);
  }
}

}  // namespace
