// What the world around a run can do to it, and what the run does about it:
// closed standard streams, a file that grows while it is rewritten, links
// under data files' names, files that another program creates meanwhile,
// directories that may be entered but not listed, a second run on the same
// base, and an output that stops taking bytes. Each case once damaged a base
// or ended a run that had failed with "success".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

ByteString fileListRecord(const char* name, const char* description) {
  return builder::fileListRecord(bytesOf(name), bytesOf(description));
}

// The bytes a run in another directory leaves of `base`, for comparison.
Snapshot afterOneRun(const builder::FileBase& base) {
  TempDir reference;
  builder::writeFileBase(reference.path(), base);
  ProcessResult run = runProgram(builtProgram("quorl"), {}, reference.path());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  return withoutJournal(takeSnapshot(reference.path()));
}

// With a standard stream closed, the first file opened would get its
// descriptor, and the screen would be written into it.
TEST(SurroundingsTest, ClosedStandardStreamsNeverReachADataFile) {
  const builder::FileBase base = builder::randomFileBase({.seed = 40, .areas = 40});
  const Snapshot expected = afterOneRun(base);
  const char* const commands[] = {
      "\"$0\" >&-",
      "\"$0\" >&- 2>&-",
      "\"$0\" -L >&-",
      "\"$0\" <&- >&- 2>&-",
  };
  // A cross build's quorl is started by its emulator.
  std::string exec = "exec ";
  for (const std::string& word : programEmulator()) exec += "'" + word + "' ";
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    TempDir dir;
    builder::writeFileBase(dir.path(), base);
    ProcessResult run = runProgram("/bin/sh", {"-c", exec + command, builtProgram("quorl")}, dir.path());
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    Snapshot left = withoutJournal(takeSnapshot(dir.path()));
    bool logged = std::string_view(command).find("-L") != std::string_view::npos;
    EXPECT_EQ(left.count("QUORL.LOG"), logged ? 1u : 0u);
    left.erase("QUORL.LOG");
    EXPECT_EQ(describeDifferences(left, expected), "");
  }
}

// Another program writes records 3 and 4 whole, by their numbers, right
// after the run has read the short piece that record 3 was (its second read
// of the file is the one that finds the end): the run takes up that record
// again from its start, so every record is recased in step.
TEST(SurroundingsTest, FileThatGrowsAfterItsShortPieceIsRecasedInStep) {
  std::vector<ByteString> records = {
      fileListRecord("ARJ241A.EXE", "ARCHIVER OF THE bbs"), fileListRecord("DOOM.ZIP", "the ULTIMATE game"),
      fileListRecord("PKZ204G.EXE", "pkzip 2.04G"), fileListRecord("TETRIS.ZIP", "TETRIS clone")};
  ByteString grown;
  for (const ByteString& record : records) append(grown, record);
  builder::FileBase base;
  base.fileListPath = bytesOf("FILES/");
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), ByteString(grown.begin(), grown.begin() + 2 * 145 + 65),
                           {}};
  base.areas = {games};
  TempDir dir;
  builder::writeFileBase(dir.path(), base);
  TempDir other;
  writeWholeFile(other.file("records"), Bytes(grown).subspan(2 * 145));

  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path(),
                                 {"LD_PRELOAD=" + builtProgram("libquorl_fault_shim.so"), "QUORL_FAULT_CALL=pread",
                                  "QUORL_FAULT_PATH=GAMES.FB", "QUORL_FAULT_NTH=2",
                                  "QUORL_FAULT_INJECT=" + other.file("records"),
                                  "QUORL_FAULT_INJECT_AT=290", "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  base.areas[0].fileList = grown;
  EXPECT_EQ(readWholeFile(dir.file("FILES/GAMES.FB")), afterOneRun(base).at("FILES/GAMES.FB"));
  EXPECT_NE(run.output.find("Done. 4 Records"), std::string::npos) << run.output;
}

// A link in the last component of a data file's name is never followed:
// whoever may write the file-list directory could otherwise aim a run, maybe
// root's from cron, at any file of the system. Directories may be links.
TEST(SurroundingsTest, LinkUnderADataFilesNameEndsTheRunAndTouchesNothing) {
  const ByteString secret = bytesOf("root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n");
  struct Case {
    const char* name;
    const char* linked;  // the name that is a link
    ByteString target;   // what the link points at
    std::vector<std::string> arguments;
    std::string failureLine;
  };
  const Case cases[] = {
      {"a file list", "FILES/GAMES.FB", secret, {}, "Path/File access error (opening FILES/GAMES.FB)"},
      {"an empty extended description", "FILES/GAMES.FBE", {}, {}, "Path/File access error (opening FILES/GAMES.FBE)"},
      {"config.tg", "config.tg", builder::configFile(bytesOf("DATA/"), bytesOf("FILES/")), {},
       "Path/File access error (opening config.tg)"},
      {"the area list", "DATA/fareas.dat", builder::areaRecord(bytesOf("Games"), bytesOf("GAMES")), {},
       "Path/File access error (opening DATA/fareas.dat)"},
      {"the run log", "QUORL.LOG", secret, {"-L"}, "Path/File access error (opening QUORL.LOG)"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    builder::FileBase base;
    base.dataPath = bytesOf("DATA/");
    base.fileListPath = bytesOf("FILES/");
    builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), fileListRecord("DOOM.ZIP", "THE ULTIMATE game"), {}};
    base.areas = {games};
    builder::writeFileBase(dir.path(), base);
    TempDir outside;
    writeWholeFile(outside.file("target"), row.target);
    fs::remove(dir.file(row.linked));
    fs::create_symlink(outside.file("target"), dir.file(row.linked));
    ProcessResult run = runProgram(builtProgram("quorl"), row.arguments, dir.path());
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_NE(run.output.find("\n" + row.failureLine + "\n  a symbolic link, which QUORL never opens a data file "
                              "through\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(readWholeFile(outside.file("target")), row.target);
    EXPECT_TRUE(fs::is_symlink(dir.file(row.linked)));
  }

  // An area directory elsewhere, reached through a link, is an ordinary one.
  TempDir dir;
  TempDir elsewhere;
  builder::FileBase base;
  base.fileListPath = bytesOf("FILES/");
  base.areas = {{bytesOf("Games"), bytesOf("GAMES"), fileListRecord("DOOM.ZIP", "THE ULTIMATE game"), {}}};
  builder::writeFileBase(elsewhere.path(), base);
  builder::writeFileBase(dir.path(), base);
  fs::remove_all(dir.file("FILES"));
  fs::create_directory_symlink(elsewhere.file("FILES"), dir.file("FILES"));
  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(readWholeFile(elsewhere.file("FILES/GAMES.FB")), fileListRecord("DOOM.ZIP", "The Ultimate Game"));
}

// A run creates no area file and so deletes none that another program puts
// in place meanwhile: here a program that writes each new file list whole
// and renames it into place while the run walks 20,000 areas whose files are
// all missing.
TEST(SurroundingsTest, FilesThatAnotherProgramCreatesDuringARunStay) {
  constexpr int kAreas = 20000;
  TempDir dir;
  builder::FileBase base;
  base.fileListPath = bytesOf("FILES/");
  for (int a = 0; a < kAreas; ++a) base.areas.push_back({bytesOf("Area"), bytesOf("AREA" + std::to_string(a)), {}, {}});
  builder::writeFileBase(dir.path(), base);
  const ByteString record = fileListRecord("NEW.ZIP", "a NEW upload");

  pid_t quorl = startQuietly(builtProgram("quorl"), {}, dir.path());
  int created = 0;
  int status = 0;
  while (::waitpid(quorl, &status, WNOHANG) == 0 && created < kAreas) {
    std::string name = dir.file("FILES/AREA" + std::to_string(kAreas - 1 - created) + ".FB");
    writeWholeFile(name + ".new", record);
    fs::rename(name + ".new", name);
    ++created;
  }
  if (created == kAreas) ::waitpid(quorl, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(created, 100) << "the run ended before the other program got going";
  int lost = 0;
  for (int i = 0; i < created; ++i) {
    ByteString left = readWholeFile(dir.file("FILES/AREA" + std::to_string(kAreas - 1 - i) + ".FB"));
    lost += left != record && left != fileListRecord("NEW.ZIP", "A New Upload");
  }
  EXPECT_EQ(lost, 0) << "of " << created;
}

// A directory that may be entered but not listed cannot tell whether a name
// exists in another case: the run says so instead of finding nothing.
TEST(SurroundingsTest, DirectoryThatCannotBeListedIsAFailure) {
  TempDir dir;
  builder::FileBase base;
  base.fileListPath = bytesOf("FILES/");
  base.areas = {{bytesOf("Games"), bytesOf("games"), {}, {}}, {bytesOf("Utilities"), bytesOf("utils"), {}, {}}};
  builder::writeFileBase(dir.path(), base);
  writeWholeFile(dir.file("FILES/GAMES.FB"), fileListRecord("DOOM.ZIP", "THE ULTIMATE game"));
  writeWholeFile(dir.file("FILES/UTILS.FB"), fileListRecord("PKZ204G.EXE", "PKZIP 2.04g"));
  const Snapshot before = takeSnapshot(dir.path());
  // Run as the directory's owner, who may enter it but not read it.
  int uid = runningAsRoot() ? unprivilegedUid() : int(::getuid());
  if (runningAsRoot()) {
    ASSERT_EQ(::chown(dir.file("FILES").c_str(), uid_t(uid), gid_t(uid)), 0);
  }
  ASSERT_EQ(::chmod(dir.file("FILES").c_str(), 0300), 0);
  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path(), {}, runningAsRoot() ? uid : -1);
  ::chmod(dir.file("FILES").c_str(), 0700);
  EXPECT_EQ(run.exitStatus, 2) << run.output;
  EXPECT_NE(run.output.find("\nPath/File access error (listing FILES/)\n  FILES: Permission denied\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
}

// One run per base at a time: a second waits for the first, and gives up
// with one clear line, having opened nothing to write, when it goes on for
// longer.
TEST(SurroundingsTest, SecondRunOnOneBaseWaitsAndGivesUp) {
  const builder::FileBase base = builder::randomFileBase({.seed = 66, .areas = 12, .fileListRecords = 300});
  const Snapshot expected = afterOneRun(base);

  for (int pair = 0; pair < 8; ++pair) {
    SCOPED_TRACE(pair);
    TempDir dir;
    builder::writeFileBase(dir.path(), base);
    ProcessResult second;
    std::thread other([&] { second = runProgram(builtProgram("quorl"), {}, dir.path()); });
    ProcessResult first = runProgram(builtProgram("quorl"), {}, dir.path());
    other.join();
    EXPECT_EQ(first.exitStatus, 0) << first.output;
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), expected), "");
  }

  TempDir dir;
  builder::writeFileBase(dir.path(), base);
  const Snapshot before = takeSnapshot(dir.path());
  struct stat config;
  ASSERT_EQ(::stat(dir.file("config.tg").c_str(), &config), 0);
  int held = ::open(dir.file("config.tg").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a run at work holds it
  auto start = std::chrono::steady_clock::now();
  ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, dir.path());
  auto waited = std::chrono::steady_clock::now() - start;
  ::close(held);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(run.output.ends_with("\n\nAnother run of QUORL is working on this base; nothing was changed.\n"))
      << run.output;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(13));
  EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
}

// A terminal that someone left non-blocking and that has stopped taking
// bytes holds the run up for 2 s at most in all; the run still does all its
// work and ends with its true status and its log.
TEST(SurroundingsTest, StalledOutputHoldsUpTheRunForTwoSecondsAtMost) {
  TempDir dir;
  builder::FileBase base;
  for (int a = 0; a < 3000; ++a) base.areas.push_back({bytesOf("Area"), bytesOf("AREA" + std::to_string(a)), {}, {}});
  builder::writeFileBase(dir.path(), base);
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::fcntl(terminal, F_SETFL, O_NONBLOCK), 0);
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::close(master);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm", 1);
    std::string program = builtProgram("quorl");
    char log[] = "-L";
    execProgram(program, {program.data(), log, nullptr});
    ::_exit(127);
  }
  ::close(terminal);
  int status = 0;
  // Nobody reads the terminal until the run has ended.
  while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto took = std::chrono::steady_clock::now() - start;
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(took, std::chrono::seconds(6));
  std::string log(charsOf(readWholeFile(dir.file("QUORL.LOG"))));
  EXPECT_NE(log.find(" 0 Records Processed\r\n"), std::string::npos) << log;
}

}  // namespace
