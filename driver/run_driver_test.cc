#include "driver/run_driver.h"

#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
