// End-to-end runs of the built quorl binary over file bases in temporary
// directories: what it shows, what it leaves on disk, and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "tests/test_support.h"

namespace {

using namespace testing_support;

// In the character set that the runs below have (the C locale's on a POSIX
// host: ASCII, the beta its stand-in).
const std::string kBanner =
    "\n"
    "QUORL 0.9-(" + betaIn(pipeCharset()) + ")eta Brennick\n"
    "Orvane  13 Jul 1995  File base case tool\n"
    "\n";

namespace fs = std::filesystem;

void makeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

struct RunTest : ::testing::Test {
  TempDir dir;

  ProcessResult quorl(const std::vector<std::string>& arguments = {}, int uid = -1) {
    return runProgram(builtProgram("quorl"), arguments, dir.path(), {}, uid);
  }
  void write(const std::string& name, const ByteString& bytes) { writeWholeFile(dir.file(name), bytes); }
  ByteString read(const std::string& name) { return readWholeFile(dir.file(name)); }
};

// A missing or empty config.tg or area list ends the run with its fatal
// message and where it looked: nothing is created, an empty file is deleted, nothing else is
// touched, and no log is written even when asked for. That holds in a
// directory the user may not write as well, as a cron job started in the
// wrong directory meets it.
TEST_F(RunTest, MissingOrEmptyConfigurationOrAreaListIsFatal) {
  // Standard error is the pipe of standard output: the lines come once.
  const std::string fatal01 = kBanner + "quorl !(fatal-01): config.tg missing or is zero length\n"
                                        "  looked for config.tg in DIR; start QUORL in the BBS's main directory\n";
  const std::string fatal02 = kBanner + "quorl !(fatal-02): fareas.dat missing or is zero length\n"
                                        "  looked for fareas.dat as DATA/fareas.dat (DIR" +
                              hostPath("/DATA/fareas.dat") + ")\n";
  const ByteString config = builder::configFile(bytesOf("DATA/"), bytesOf(""));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<ByteString>>> files;  // no bytes: a directory
    bool readOnlyDirectory;
    std::string output;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"no config.tg", {}, false, fatal01, {}},
      {"no config.tg, in a directory that may not be written", {}, true, fatal01, {}},
      {"an empty config.tg", {{"config.tg", ByteString{}}}, false, fatal01, {}},
      {"no area list", {{"config.tg", config}, {"DATA", std::nullopt}}, false, fatal02, {"DATA/", "config.tg"}},
      {"no area list, in directories that may not be written",
       {{"config.tg", config}, {"DATA", std::nullopt}},
       true,
       fatal02,
       {"DATA/", "config.tg"}},
      {"an empty area list",
       {{"config.tg", config}, {"DATA/fareas.dat", ByteString{}}},
       false,
       fatal02,
       {"DATA/", "config.tg"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.readOnlyDirectory && !readOnlyDirectoryProblem().empty()) {
      std::printf("Skipped \"%s\": %s\n", row.name, readOnlyDirectoryProblem().c_str());
      continue;
    }
    TempDir base;
    for (const auto& [name, bytes] : row.files) {
      std::filesystem::create_directories(std::filesystem::path(base.file(name)).parent_path());
      if (bytes) writeWholeFile(base.file(name), *bytes);
      else std::filesystem::create_directory(base.file(name));
    }
    const fs::perms readAndEnter = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    if (row.readOnlyDirectory) {
      for (const std::string& name : listTree(base.path())) {
        if (name.back() == '/') fs::permissions(base.file(name), readAndEnter);
      }
      fs::permissions(base.path(), readAndEnter);
    }
    ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, base.path(), {},
                                   row.readOnlyDirectory && runningAsRoot() ? unprivilegedUid() : -1);
    EXPECT_EQ(run.exitStatus, 1);
    // The directory as the host names it, however long: a line of QUORL's
    // own, whole in a pipe.
    std::string output = row.output;
    output.replace(output.find("DIR"), 3, hostPath(fs::canonical(base.path()).string()));
    EXPECT_EQ(run.output, output);
    EXPECT_EQ(listTree(base.path()), row.left);
    if (fileExists(base.file("config.tg"))) {
      EXPECT_EQ(readWholeFile(base.file("config.tg")), config);
    }
    fs::permissions(base.path(), fs::perms::owner_all | readAndEnter);
  }
}

TEST_F(RunTest, MissingDataDirectoryIsPathNotFound) {
  write("config.tg", builder::configFile(bytesOf("NOWHERE/"), bytesOf("")));
  ProcessResult run = quorl();
  EXPECT_EQ(run.exitStatus, 2);
  // The host path only where it is not the name as built.
  std::string resolved = hostPath("NOWHERE/fareas.dat");
  std::string detail = (resolved == "NOWHERE/fareas.dat" ? "" : resolved + ": ") + systemReason(SystemReason::missingPath);
  EXPECT_EQ(run.output, kBanner + "\nPath not found (opening NOWHERE/fareas.dat)\n  " + detail + "\n");
  EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"config.tg"}));
}

TEST_F(RunTest, WalksEveryAreaAndRecasesItsFiles) {
  builder::FileBase base;
  base.dataPath = bytesOf("");
  base.fileListPath = bytesOf("FILES/");
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE ULTIMATE game.."));
  append(*games.fileList, builder::fileListRecord(bytesOf("TETRIS.ZIP"), bytesOf("tetris clone")));
  games.extDesc = builder::extDescRecord(bytesOf("x"), bytesOf("ALSO FOR vga"));
  builder::AreaFiles empty{bytesOf("Nothing"), bytesOf("EMPTY"), ByteString{}, {}};
  base.areas = {games, empty};
  base.areaListTail = builder::areaRecord(bytesOf("Short"), bytesOf("NOFILES"));
  base.areaListTail.resize(60);  // a short last record that still holds its name
  builder::writeFileBase(dir.path(), base);

  ProcessResult run = quorl();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(read("FILES/GAMES.FB"),
            concat(builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("The Ultimate Game..")),
                   builder::fileListRecord(bytesOf("TETRIS.ZIP"), bytesOf("Tetris Clone"))));
  EXPECT_EQ(read("FILES/GAMES.FBE"), builder::extDescRecord(bytesOf("x"), bytesOf("also For Vga")));
  EXPECT_EQ(listTree(dir.path()),
            (std::vector<std::string>{"FILES/", "FILES/GAMES.FB", "FILES/GAMES.FBE", "QUORL.UND", "config.tg",
                                      "fareas.dat"}));
  EXPECT_NE(run.output.find("Processing : FAREAS.DAT\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Done. 3 Records\n"), std::string::npos) << run.output;
}

TEST_F(RunTest, ReadOnlyFileListFailsAtTheFirstWriteBack) {
  if (!readOnlyFileProblem().empty()) GTEST_SKIP() << readOnlyFileProblem();
  builder::FileBase base;
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE ULTIMATE game"));
  base.areas = {games};
  builder::writeFileBase(dir.path(), base);
  makeReadOnly(dir.file("GAMES.FB"));
  ByteString before = read("GAMES.FB");

  // Root is not held back by permission bits, so run as an unprivileged user.
  ProcessResult run = quorl({"-L"}, runningAsRoot() ? unprivilegedUid() : -1);
  EXPECT_EQ(run.exitStatus, 2) << run.output;
  EXPECT_NE(run.output.find("\nPath/File access error (writing GAMES.FB)\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Done."), std::string::npos);
  EXPECT_EQ(read("GAMES.FB"), before);
  EXPECT_FALSE(fileExists(dir.file("QUORL.LOG")));
  EXPECT_EQ(run.output.find("Hit any key"), std::string::npos);  // not on a console: no wait
}

// After its summary a run says what it changed and whether an undo can put
// it back: with the journal, without it, and when nothing needed changing.
TEST_F(RunTest, RunSaysWhatItChanged) {
  builder::FileBase base;
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE ULTIMATE game"));
  append(*games.fileList, builder::fileListRecord(bytesOf("KEEN.ZIP"), bytesOf("Commander Keen")));
  games.extDesc = builder::extDescRecord(bytesOf("x"), bytesOf("ALSO FOR vga"));
  base.areas = {games};
  builder::writeFileBase(dir.path(), base);
  struct Step {
    std::vector<std::string> arguments;
    std::string lastLines;
  };
  const Step steps[] = {
      {{}, "Done. 3 Records\nChanged: 2 of 3 records; quorl --undo puts them back.\n"},
      {{"--undo"}, "\nUndo: 2 of 2 records put back; 0 changed since and were left as they are.\n"},
      {{"--no-undo"}, "Done. 3 Records\nChanged: 2 of 3 records; no undo journal was kept.\n"},
      {{}, "Done. 3 Records\nChanged: 0 of 3 records.\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arguments.empty() ? "a run" : step.arguments[0]);
    ProcessResult run = quorl(step.arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(run.output.ends_with(step.lastLines)) << run.output;
  }
}

// Into a pipe, a listing row of a long text is one line, with its "- " or
// "+ " in front, however long; the screen's rows keep their 80 columns.
TEST_F(RunTest, ListingRowOfALongTextIsOneLineInAPipe) {
  const std::string text = "WORD " + std::string(190, 'X') + " end";
  ASSERT_EQ(text.size(), 199u);
  builder::FileBase base;
  base.fileListPath = bytesOf("FILES/");
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), ByteString{}, {}};
  games.extDesc = builder::extDescRecord(bytesOf("x"), bytesOf(text));
  base.areas = {games};
  builder::writeFileBase(dir.path(), base);
  ProcessResult diff = quorl({"--diff"});
  EXPECT_EQ(diff.exitStatus, 0) << diff.output;
  const std::size_t rows = diff.output.find("\nGAMES: FILES/GAMES.FBE\n  record 1\n- " + text + "\n+ ");
  ASSERT_NE(rows, std::string::npos) << diff.output;
  const std::size_t added = diff.output.find("\n+ ", rows) + 1;
  EXPECT_EQ(diff.output.find('\n', added) - added, 2 + text.size()) << diff.output;
  // Every other line is a screen row.
  for (std::size_t at = 0, end; (end = diff.output.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = diff.output.substr(at, end - at);
    if (!line.starts_with("- ") && !line.starts_with("+ ")) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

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
      {{"--dry-run"}, false}, {{"--diff"}, false}, {{"--suggest-keep"}, false}, {{"--help"}, false},
      {{"--version"}, false}, {{"-L"}, true},      {{}, true},
  };
  for (FailingOutput output : {FailingOutput::closedPipe, FailingOutput::fullDevice}) {
    if (!failingOutputProblem(output).empty()) {
      std::printf("Skipped a full device: %s\n", failingOutputProblem(output).c_str());
      continue;
    }
    for (const Case& row : cases) {
      std::string line;
      for (const std::string& word : row.arguments) line += word + " ";
      SCOPED_TRACE(line + (output == FailingOutput::closedPipe ? "into a closed pipe" : "into a full device"));
      TempDir dir;
      builder::writeFileBase(dir.path(), base);
      const Snapshot before = takeSnapshot(dir.path());
      ProcessResult run = runProgramIntoFailingOutput(output, builtProgram("quorl"), row.arguments, dir.path());
      // The keep list's screen is on standard error, and whole there.
      std::string errors = run.errors;
      if (row.arguments == std::vector<std::string>{"--suggest-keep"}) {
        EXPECT_TRUE(errors.starts_with("\nQUORL 0.9-(")) << errors;
        const std::string previewEnd = "nothing was written.\n";
        ASSERT_NE(errors.find(previewEnd), std::string::npos) << errors;
        errors = errors.substr(errors.find(previewEnd) + previewEnd.size());
      }
      if (output == FailingOutput::closedPipe) {
        EXPECT_EQ(run.exitStatus, row.rewrites ? 0 : 141);
        EXPECT_EQ(errors, "");
      } else {
        // The message and, under it, the system's reason.
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_TRUE(errors.starts_with("Disk full (writing standard output)\n  ")) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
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

}  // namespace
