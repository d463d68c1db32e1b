// Runs the built quorl binary with one system call made to fail by the fault
// shim, over a file base of several areas, and checks what a sysop would see
// and keep: the failure's message and place after a line end, exit status 2,
// no descriptor left open, every file before the fault recased as a clean run
// recases it, the file in hand recased exactly up to the byte where the fault
// hit and untouched after it, every later file untouched, and no run log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tools/file_base_snapshot.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// The area files in the order the run reaches them.
const std::vector<std::string> kDataFiles = {
    "FILES/AREA1.FB", "FILES/AREA1.FBE", "FILES/EMPTY.FB", "FILES/EMPTY.FBE",
    "FILES/AREA2.FB", "FILES/AREA2.FBE", "FILES/AREA3.FB", "FILES/AREA3.FBE",
};
constexpr std::size_t kAllDone = 8;

// A block of whole records as the passes read and write them: 1 MiB at most.
constexpr std::size_t kFb = builder::kFileListRecordSize;
constexpr std::size_t kFbe = builder::kExtDescRecordSize;
constexpr std::size_t kFileListBlock = (std::size_t(1) << 20) / kFb * kFb;

// AREA2's file list spans two blocks; EMPTY has an empty file list and no
// extended descriptions; AREA3's file list ends in a short piece and it has no
// extended descriptions.
builder::FileBase faultBase() {
  builder::FileBase base = builder::randomFileBase(
      {.seed = 61, .areas = 3, .fileListRecords = 8000, .extDescRecords = 150, .oddShapes = false});
  base.areas[0].fileName = bytesOf("AREA1");
  base.areas[0].fileList->resize(300 * kFb);
  base.areas[1].fileName = bytesOf("AREA2");
  base.areas[1].extDesc->resize(100 * kFbe);
  base.areas[2].fileName = bytesOf("AREA3");
  base.areas[2].fileList->resize(50 * kFb + 60);
  static_assert(8000 * kFb > kFileListBlock);
  base.areas[2].extDesc.reset();
  builder::AreaFiles empty{bytesOf("Nothing here"), bytesOf("EMPTY"), ByteString{}, {}};
  base.areas.insert(base.areas.begin() + 1, empty);
  return base;
}

// What a failure after the summary leaves of the run log.
enum class LogLeft { none, empty, entry };

struct FaultCase {
  const char* name;
  std::vector<std::string> fault;  // QUORL_FAULT_... settings
  std::string failureLine;         // the line shown, message and place
  std::string reason;              // the line under it, after two blanks
  std::size_t cutFile;             // index in kDataFiles of the file in hand
  std::size_t cutOffset;           // bytes of it rewritten before the fault
  bool afterSummary = false;
  LogLeft logLeft = LogLeft::none;
};

std::string errnoSetting(int error) { return "QUORL_FAULT_ERRNO=" + std::to_string(error); }

// The environment that has the shim make `fault` and report to `report`.
std::vector<std::string> faultEnvironment(std::vector<std::string> fault, const std::string& report) {
  fault.push_back("LD_PRELOAD=" + builtProgram("libquorl_fault_shim.so"));
  fault.push_back("QUORL_FAULT_REPORT=" + report);
  // A sanitized quorl accepts a library loaded before its runtime.
  fault.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return fault;
}

struct FaultTest : ::testing::Test {
  builder::FileBase base = faultBase();
  TempDir cleanDir;
  Snapshot original;
  Snapshot clean;

  void SetUp() override {
    builder::writeFileBase(cleanDir.path(), base);
    original = takeSnapshot(cleanDir.path());
    ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, cleanDir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    clean = takeSnapshot(cleanDir.path());
    clean.erase("QUORL.LOG");
  }

  // What the base should hold when the run stopped `cutOffset` bytes into
  // the data file `cutFile`.
  Snapshot expectedAfterCut(std::size_t cutFile, std::size_t cutOffset) const {
    return expectedAfterCut(original, cutFile, cutOffset);
  }
  Snapshot expectedAfterCut(const Snapshot& before, std::size_t cutFile, std::size_t cutOffset) const {
    Snapshot expected = before;
    for (std::size_t i = 0; i < kDataFiles.size() && i <= cutFile; ++i) {
      const std::string& name = kDataFiles[i];
      auto done = clean.find(name);
      if (i < cutFile) {
        if (done == clean.end()) expected.erase(name);
        else expected[name] = done->second;
      } else if (done != clean.end() && expected.count(name) != 0) {
        ByteString& bytes = expected[name];
        std::copy(done->second.begin(), done->second.begin() + std::ptrdiff_t(cutOffset), bytes.begin());
      }
    }
    return expected;
  }
};

TEST_F(FaultTest, EveryFailureStopsTheRunCleanlyWhereItHit) {
  // The base's layout, on which the cut offsets below depend.
  ASSERT_EQ(original.at("FILES/AREA2.FB").size(), 8000 * kFb);
  ASSERT_EQ(original.at("FILES/AREA1.FBE").size(), 150 * kFbe);
  ASSERT_EQ(original.count("FILES/EMPTY.FBE"), 0u);

  const std::vector<FaultCase> cases = {
      {"short write in the middle of a .FB file, then no room",
       {"QUORL_FAULT_CALL=pwrite", "QUORL_FAULT_PATH=AREA2.FB", "QUORL_FAULT_NTH=2", "QUORL_FAULT_SHORT=1000",
        errnoSetting(ENOSPC)},
       "Disk full (writing FILES/AREA2.FB)", "No space left on device", 4, kFileListBlock + 1000},
      {"short write, then a write that takes nothing",
       {"QUORL_FAULT_CALL=pwrite", "QUORL_FAULT_PATH=AREA1.FBE", "QUORL_FAULT_SHORT=5000", errnoSetting(0)},
       "Disk full (writing FILES/AREA1.FBE)", "the file system took no more bytes", 1, 5000},
      {"EIO on a read", {"QUORL_FAULT_CALL=pread", "QUORL_FAULT_PATH=AREA2.FB", "QUORL_FAULT_NTH=2", errnoSetting(EIO)},
       "Device I/O error (reading FILES/AREA2.FB)", "Input/output error", 4, kFileListBlock},
      {"EMFILE on an open", {"QUORL_FAULT_CALL=open", "QUORL_FAULT_PATH=AREA2.FBE", errnoSetting(EMFILE)},
       "Too many files (opening FILES/AREA2.FBE)", "Too many open files", 5, 0},
      {"EROFS on a write", {"QUORL_FAULT_CALL=pwrite", "QUORL_FAULT_PATH=AREA1.FB", errnoSetting(EROFS)},
       "Permission denied (writing FILES/AREA1.FB)", "Read-only file system", 0, 0},
      {"a read-only mount: only opens for reading succeed",
       {"QUORL_FAULT_CALL=open", "QUORL_FAULT_PATH=AREA2.FB", "QUORL_FAULT_TIMES=0", "QUORL_FAULT_WRITING_OPENS=1",
        errnoSetting(EROFS)},
       "Permission denied (writing FILES/AREA2.FB)", "Read-only file system", 4, 0},
      {"EAGAIN on an open", {"QUORL_FAULT_CALL=open", "QUORL_FAULT_PATH=AREA1.FBE", errnoSetting(EAGAIN)},
       "Permission denied (opening FILES/AREA1.FBE)", "Resource temporarily unavailable", 1, 0},
      {"every access refused",
       {"QUORL_FAULT_CALL=open", "QUORL_FAULT_PATH=AREA2.FBE", "QUORL_FAULT_TIMES=0", errnoSetting(EACCES)},
       "Path/File access error (opening FILES/AREA2.FBE)", "Permission denied", 5, 0},
      {"ENOMEDIUM on a read", {"QUORL_FAULT_CALL=pread", "QUORL_FAULT_PATH=AREA1.FBE", errnoSetting(ENOMEDIUM)},
       "Disk not ready (reading FILES/AREA1.FBE)", "No medium found", 1, 0},
      {"ENOMEDIUM on the check after an open",
       {"QUORL_FAULT_CALL=fstat", "QUORL_FAULT_PATH=AREA1.FB", errnoSetting(ENOMEDIUM)},
       "Disk not ready (opening FILES/AREA1.FB)", "No medium found", 0, 0},
      // The open takes three looks at the file (its kind, which file it is,
      // its size); the size is taken anew right before the first write.
      {"ENOMEDIUM on taking a size",
       {"QUORL_FAULT_CALL=fstat", "QUORL_FAULT_PATH=AREA2.FBE", "QUORL_FAULT_NTH=4", errnoSetting(ENOMEDIUM)},
       "Disk not ready (sizing FILES/AREA2.FBE)", "No medium found", 5, 0},
      {"EMEDIUMTYPE on an open", {"QUORL_FAULT_CALL=open", "QUORL_FAULT_PATH=AREA3.FB", errnoSetting(EMEDIUMTYPE)},
       "Disk-media error (opening FILES/AREA3.FB)", "Wrong medium type", 6, 0},
      {"ENXIO on a write", {"QUORL_FAULT_CALL=pwrite", "QUORL_FAULT_PATH=AREA3.FB", errnoSetting(ENXIO)},
       "Device unavailable (writing FILES/AREA3.FB)", "No such device or address", 6, 0},
      {"EIO when a rewritten file list is closed",
       {"QUORL_FAULT_CALL=close", "QUORL_FAULT_PATH=AREA2.FB", errnoSetting(EIO)},
       "Device I/O error (closing FILES/AREA2.FB)", "Input/output error", 5, 0},
      {"the empty file list may not be deleted",
       {"QUORL_FAULT_CALL=unlink", "QUORL_FAULT_PATH=EMPTY.FB", errnoSetting(EACCES)},
       "Path/File access error (deleting FILES/EMPTY.FB)", "Permission denied", 2, 0},
      {"EIO while the area list is read", {"QUORL_FAULT_CALL=pread", "QUORL_FAULT_PATH=fareas.dat",
                                           "QUORL_FAULT_NTH=3", errnoSetting(EIO)},
       "Device I/O error (reading DATA/fareas.dat)", "Input/output error", 4, 0},
      // The first open of the missing log finds it missing; the second creates it.
      {"no room for the run log's directory entry",
       {"QUORL_FAULT_CALL=open", "QUORL_FAULT_PATH=QUORL.LOG", "QUORL_FAULT_NTH=2", errnoSetting(ENOSPC)},
       "Too many files (creating QUORL.LOG)", "No space left on device", kAllDone, 0, true, LogLeft::none},
      {"no room for the run log's entry", {"QUORL_FAULT_CALL=pwrite", "QUORL_FAULT_PATH=QUORL.LOG", errnoSetting(ENOSPC)},
       "Disk full (writing QUORL.LOG)", "No space left on device", kAllDone, 0, true, LogLeft::empty},
      {"EIO when the run log is closed",
       {"QUORL_FAULT_CALL=close", "QUORL_FAULT_PATH=QUORL.LOG", errnoSetting(EIO)},
       "Device I/O error (closing QUORL.LOG)", "Input/output error", kAllDone, 0, true, LogLeft::entry},
      {"no room when the run log is closed",
       {"QUORL_FAULT_CALL=close", "QUORL_FAULT_PATH=QUORL.LOG", errnoSetting(ENOSPC)},
       "Disk full (closing QUORL.LOG)", "No space left on device", kAllDone, 0, true, LogLeft::entry},
  };

  for (const FaultCase& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    TempDir reportDir;
    builder::writeFileBase(dir.path(), base);
    ProcessResult run =
        runProgram(builtProgram("quorl"), {"-L"}, dir.path(), faultEnvironment(row.fault, reportDir.file("report")));

    EXPECT_EQ(run.exitStatus, 2) << run.output;
    const std::string shown = "\n" + row.failureLine + "\n  " + row.reason + "\n";
    ASSERT_GE(run.output.size(), shown.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - shown.size()), shown) << run.output;
    EXPECT_EQ(run.output.find(row.failureLine), run.output.size() - shown.size() + 1) << run.output;
    EXPECT_EQ(run.output.find("Done."), row.afterSummary ? run.output.find("Done. ") : std::string::npos)
        << run.output;
    if (row.afterSummary) {
      EXPECT_LT(run.output.find("Done. "), run.output.find(row.failureLine));
    }

    std::string report(charsOf(builder::readWholeFile(reportDir.file("report"))));
    EXPECT_NE(report.find("fired="), std::string::npos) << "the shim did not report";
    EXPECT_EQ(report.find("fired=0"), std::string::npos) << "the fault never hit: " << report;
    EXPECT_NE(report.find(" open=0 "), std::string::npos) << "a file was left open: " << report;

    // What the journal holds of such runs is the undo's tests' concern.
    Snapshot left = withoutJournal(takeSnapshot(dir.path()));
    Snapshot expected = expectedAfterCut(row.cutFile, row.cutOffset);
    // The entry went as far as the fault let it.
    ASSERT_EQ(left.count("QUORL.LOG"), row.logLeft == LogLeft::none ? 0u : 1u);
    if (row.logLeft == LogLeft::entry) {
      std::string log(charsOf(left["QUORL.LOG"]));
      EXPECT_EQ(log.substr(0, 12), " QUORL 0.9-(");
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
      EXPECT_TRUE(log.ends_with(" Records Processed\r\n \r\n")) << log;
    } else if (row.logLeft == LogLeft::empty) {
      EXPECT_TRUE(left["QUORL.LOG"].empty());
    }
    left.erase("QUORL.LOG");
    EXPECT_EQ(describeDifferences(left, expected), "");
  }
}

// A thread that cannot be started means fewer workers: the run, its
// preview and its suggested keep list come out as without the fault, with
// no thread beside the run's own, or with one.
TEST_F(FaultTest, ThreadsThatCannotStartLeaveTheSameBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;
  };
  const Case cases[] = {
      {"no thread at all", {"QUORL_FAULT_CALL=pthread_create", "QUORL_FAULT_TIMES=0", errnoSetting(EAGAIN)}},
      {"one worker", {"QUORL_FAULT_CALL=pthread_create", "QUORL_FAULT_NTH=2", "QUORL_FAULT_TIMES=0", errnoSetting(EAGAIN)}},
  };
  TempDir suggestDir;
  builder::writeFileBase(suggestDir.path(), base);
  const ProcessResult suggested = runProgram(builtProgram("quorl"), {"--suggest-keep"}, suggestDir.path());
  ASSERT_EQ(suggested.exitStatus, 0) << suggested.output;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-L"}, std::vector<std::string>{"--dry-run"}, std::vector<std::string>{"--suggest-keep"}}) {
      SCOPED_TRACE(words.front());
      TempDir dir;
      TempDir reportDir;
      builder::writeFileBase(dir.path(), base);
      ProcessResult run =
          runProgram(builtProgram("quorl"), words, dir.path(), faultEnvironment(row.fault, reportDir.file("report")));
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      std::string report(charsOf(builder::readWholeFile(reportDir.file("report"))));
      EXPECT_EQ(report.find("fired=0"), std::string::npos) << "no thread start failed: " << report;
      Snapshot left = withoutJournal(takeSnapshot(dir.path()));
      left.erase("QUORL.LOG");
      if (words.front() == "-L") {
        EXPECT_EQ(describeDifferences(left, withoutJournal(clean)), "");
        EXPECT_NE(run.output.find("Done. "), std::string::npos) << run.output;
      } else {
        EXPECT_EQ(describeDifferences(left, original), "");
      }
      if (words.front() == "--suggest-keep") {
        EXPECT_EQ(run.output, suggested.output);
      }
    }
  }
}

// No fault needed: a name that no file can have stops the run at its area.
TEST_F(FaultTest, AreaNameThatNoFileCanHaveStopsTheRunThere) {
  struct Case {
    const char* name;
    std::string areaName;
    std::string reason;
  };
  const Case cases[] = {
      {"a wildcard", "AREA2*", "a name cannot hold the wildcard \"*\""},
      {"a question mark", "AREA?", "a name cannot hold the wildcard \"?\""},
      {"longer than the host allows", std::string(255, 'N'), "a part of the name is 258 bytes long; at most 255 are allowed"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    builder::FileBase bad = base;
    bad.areas[2].fileName = bytesOf(row.areaName);
    bad.areas[2].fileList.reset();
    bad.areas[2].extDesc.reset();
    TempDir dir;
    builder::writeFileBase(dir.path(), bad);
    Snapshot before = takeSnapshot(dir.path());
    ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, dir.path());
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    // A long line wraps at column 80; what counts is the text after the line end.
    std::size_t shown = run.output.find("\nBad file name");
    ASSERT_NE(shown, std::string::npos) << run.output;
    std::string line = run.output.substr(shown + 1);
    std::erase(line, '\n');
    EXPECT_EQ(line, "Bad file name (opening FILES/" + row.areaName + ".FB)  " + row.reason);
    EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), expectedAfterCut(before, 4, 0)), "");
  }
}

}  // namespace
