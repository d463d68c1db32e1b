// A run beside another program that rewrites records of the same files, as a
// BBS does while users upload: such a program loses none of its updates to the
// run when it locks each record it rewrites, nor, on a base that needs no
// change, when it takes no lock at all; a truncation is never undone; and a
// base that needs no change is not written at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "tests/test_support.h"

namespace {

using namespace testing_support;

constexpr std::size_t kRecord = builder::kFileListRecordSize;

// One area whose .FB file holds `records` records in mixed case.
builder::FileBase oneBigArea(std::size_t records, std::uint64_t seed) {
  builder::FileBase base = builder::randomFileBase(
      {.seed = seed, .areas = 1, .fileListRecords = int(records), .extDescRecords = 0, .oddShapes = false});
  base.areas[0].fileName = bytesOf("UPLOADS");
  base.areas[0].extDesc.reset();
  return base;
}

pid_t startQuorl(const std::string& directory, const std::vector<std::string>& arguments = {}) {
  return startQuietly(builtProgram("quorl"), arguments, directory);
}

bool lockRecord(int fd, std::size_t index, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = off_t(index * kRecord);
  range.l_len = off_t(kRecord);
  return ::fcntl(fd, F_OFD_SETLKW, &range) == 0;
}

// Another program's update of one record: a count kept in the record's first
// four bytes (where the BBS keeps the stored file name) goes up by one.
// With `locking`, the record is locked for the read and the write, as a BBS
// on this system locks it.
struct RecordWriter {
  explicit RecordWriter(bool locksRecords) : locking(locksRecords) {}
  bool locking;
  std::vector<std::uint32_t> counts;
  std::size_t updates = 0;

  void run(const std::string& path, std::size_t records, std::atomic<bool>& ready, const std::atomic<bool>& stop,
           std::uint64_t seed) {
    // The counts start from what is there.
    ByteString file = readWholeFile(path);
    ASSERT_EQ(file.size(), records * kRecord);
    counts.assign(records, 0);
    for (std::size_t i = 0; i < records; ++i) std::memcpy(&counts[i], file.data() + i * kRecord, 4);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::mt19937_64 random(seed);
    ready = true;
    while (!stop) {
      std::size_t index = std::size_t(random() % records);
      if (locking) {
        ASSERT_TRUE(lockRecord(fd, index, F_WRLCK));
      }
      Byte record[kRecord];
      ASSERT_EQ(::pread(fd, record, kRecord, off_t(index * kRecord)), ssize_t(kRecord));
      std::uint32_t count;
      std::memcpy(&count, record, 4);
      ++count;
      std::memcpy(record, &count, 4);
      ASSERT_EQ(::pwrite(fd, record, kRecord, off_t(index * kRecord)), ssize_t(kRecord));
      if (locking) {
        ASSERT_TRUE(lockRecord(fd, index, F_UNLCK));
      }
      counts[index] = count;
      ++updates;
    }
    ::close(fd);
  }
};

// Runs quorl over `directory` while `writer` updates records of its file;
// the writer keeps on for a moment after the run, so that it overlaps the
// whole of it.
int runBeside(const std::string& directory, RecordWriter& writer, std::size_t records, std::uint64_t seed,
              const std::vector<std::string>& arguments = {}) {
  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
  std::thread other([&] { writer.run(directory + "/FILES/UPLOADS.FB", records, ready, stop, seed); });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  pid_t quorl = startQuorl(directory, arguments);
  int status = 0;
  ::waitpid(quorl, &status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  other.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The updates that the file no longer holds.
std::size_t lostUpdates(const ByteString& file, const RecordWriter& writer) {
  std::size_t lost = 0;
  for (std::size_t i = 0; i < writer.counts.size(); ++i) {
    std::uint32_t count;
    std::memcpy(&count, file.data() + i * kRecord, 4);
    lost += count != writer.counts[i];
  }
  return lost;
}

// The text bytes of every record in lower case, so that two files can be
// told to hold the same texts whatever their recasing.
ByteString foldedTexts(const ByteString& file) {
  ByteString texts;
  for (std::size_t at = 0; at < file.size(); at += kRecord) {
    for (std::size_t i = 14; i < kRecord; ++i) texts.push_back(toAsciiLower(file[at + i]));
  }
  return texts;
}

// An undo beside the BBS takes the same locks: the writer loses no update,
// each record it never touched is as before the run, and each it touched
// holds, besides its count, either the run's text (it came first: the undo
// left the record as it was) or the text from before the run.
TEST(ConcurrentWriterTest, WriterThatLocksItsRecordsLosesNoUpdateToAnUndo) {
  constexpr std::size_t kRecords = 60000;
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    builder::writeFileBase(dir.path(), oneBigArea(kRecords, std::uint64_t(trial) + 40));
    const std::string path = dir.file("FILES/UPLOADS.FB");
    const ByteString original = readWholeFile(path);
    ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
    const ByteString recased = readWholeFile(path);
    RecordWriter writer(true);
    ASSERT_EQ(runBeside(dir.path(), writer, kRecords, std::uint64_t(trial) + 7, {"--undo"}), 0);
    const ByteString after = readWholeFile(path);
    EXPECT_EQ(lostUpdates(after, writer), 0u);
    std::size_t touched = 0;
    for (std::size_t i = 0; i < kRecords; ++i) {
      const std::size_t at = i * kRecord;
      auto rest = [&](const ByteString& file) { return ByteString(file.begin() + at + 4, file.begin() + at + kRecord); };
      if (std::memcmp(after.data() + at, recased.data() + at, 4) == 0) {
        ASSERT_EQ(rest(after), rest(original)) << "record " << i;
      } else {
        ++touched;
        ASSERT_TRUE(rest(after) == rest(original) || rest(after) == rest(recased)) << "record " << i;
      }
    }
    EXPECT_GT(touched, 0u);
  }
}

// Also with a keep list, whose runs read each block ahead under its own lock
// while the one before is cleaned.
TEST(ConcurrentWriterTest, WriterThatLocksItsRecordsLosesNoUpdateToARun) {
  constexpr std::size_t kRecords = 60000;  // 8.7 MB: a run of many blocks
  const std::string keepList = "DOS\nVGA\nZIP\nBLASTER\n(c)\nx-ray\n";
  std::size_t updates = 0;
  for (int trial = 0; trial < 14; ++trial) {
    SCOPED_TRACE(trial);
    const bool keeping = trial >= 10;
    builder::FileBase base = oneBigArea(kRecords, std::uint64_t(trial) + 1);
    TempDir dir;
    builder::writeFileBase(dir.path(), base);
    if (keeping) writeWholeFile(dir.file("QUORL.KEP"), bytesOf(keepList));
    RecordWriter writer(true);
    ASSERT_EQ(runBeside(dir.path(), writer, kRecords, std::uint64_t(trial)), 0);
    ByteString after = readWholeFile(dir.file("FILES/UPLOADS.FB"));
    EXPECT_EQ(lostUpdates(after, writer), 0u) << "of " << writer.updates;
    // And the run did its work: every text is recased.
    TempDir reference;
    builder::writeFileBase(reference.path(), base);
    if (keeping) writeWholeFile(reference.file("QUORL.KEP"), bytesOf(keepList));
    ASSERT_EQ(runProgram(builtProgram("quorl"), {}, reference.path()).exitStatus, 0);
    ByteString recased = readWholeFile(reference.file("FILES/UPLOADS.FB"));
    for (std::size_t at = 0; at < after.size(); at += kRecord) {
      ASSERT_TRUE(std::equal(after.begin() + std::ptrdiff_t(at + 4), after.begin() + std::ptrdiff_t(at + kRecord),
                             recased.begin() + std::ptrdiff_t(at + 4)))
          << "record " << at / kRecord;
    }
    updates += writer.updates;
  }
  std::printf("%zu updates in 14 runs, none lost\n", updates);
  EXPECT_GT(updates, 1000u);
}

// On a base that needs no change the run writes nothing, so that even a
// program that takes no lock loses nothing to it.
TEST(ConcurrentWriterTest, WriterThatTakesNoLockLosesNothingOnACleanBase) {
  constexpr std::size_t kRecords = 60000;
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    builder::writeFileBase(dir.path(), oneBigArea(kRecords, std::uint64_t(trial) + 20));
    ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
    ByteString clean = readWholeFile(dir.file("FILES/UPLOADS.FB"));
    RecordWriter writer(false);
    ASSERT_EQ(runBeside(dir.path(), writer, kRecords, std::uint64_t(trial)), 0);
    ByteString after = readWholeFile(dir.file("FILES/UPLOADS.FB"));
    EXPECT_EQ(lostUpdates(after, writer), 0u) << "of " << writer.updates;
    EXPECT_EQ(foldedTexts(after), foldedTexts(clean));
  }
}

// Another program holds a lock on records that the run reaches while its two
// threads share the blocks, from before the run until a while into it: the
// run takes a lock that it cannot have at once only after the writes before
// it, waits for it, and then recases the file as it would have without it.
TEST(ConcurrentWriterTest, RecordsLockedAheadOfTheRunAreWaitedFor) {
  constexpr std::size_t kBlockRecords = (std::size_t(1) << 20) / kRecord;
  constexpr std::size_t kRecords = 5 * kBlockRecords;
  builder::FileBase base = oneBigArea(kRecords, 60);
  TempDir reference;
  builder::writeFileBase(reference.path(), base);
  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, reference.path()).exitStatus, 0);
  for (std::size_t lockedBlock : {2u, 3u}) {
    SCOPED_TRACE(lockedBlock);
    TempDir dir;
    builder::writeFileBase(dir.path(), base);
    int fd = ::open(dir.file("FILES/UPLOADS.FB").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(lockRecord(fd, lockedBlock * kBlockRecords + 10, F_WRLCK));
    auto start = std::chrono::steady_clock::now();
    pid_t quorl = startQuorl(dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(fd);  // which lets the lock go
    int status = 0;
    ::waitpid(quorl, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(readWholeFile(dir.file("FILES/UPLOADS.FB")), readWholeFile(reference.file("FILES/UPLOADS.FB")));
  }
}

// A program that cuts a file list short during a run, locking what it cuts
// as it would lock the records it rewrites, keeps its cut: the run never
// writes the deleted records back. The cut comes at moments spread over a
// whole run, while the run is past the place of the cut.
TEST(ConcurrentWriterTest, TruncationDuringARunIsNotUndone) {
  constexpr std::size_t kRecords = 200000;  // 29 MB
  const off_t cut = off_t(kRecords / 10 * kRecord);
  std::chrono::microseconds runTime{0};
  {
    TempDir dir;
    builder::writeFileBase(dir.path(), oneBigArea(kRecords, 40));
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(startQuorl(dir.path()), &status, 0);
    runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    builder::writeFileBase(dir.path(), oneBigArea(kRecords, std::uint64_t(trial) + 40));
    // Not inherited by the run: the lock is this program's own.
    int fd = ::open(dir.file("FILES/UPLOADS.FB").c_str(), O_RDWR | O_CLOEXEC);
    pid_t quorl = startQuorl(dir.path());
    std::this_thread::sleep_for(runTime * (trial + 2) / 12);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = cut;
    range.l_len = 0;  // to the end, however far
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLKW, &range), 0);
    ASSERT_EQ(::ftruncate(fd, cut), 0);
    ::close(fd);
    int status = 0;
    ::waitpid(quorl, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("FILES/UPLOADS.FB").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, cut);
  }
}

struct FileFacts {
  struct timespec modified;
  blkcnt_t blocks;
};

FileFacts factsOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return {info.st_mtim, info.st_blocks};
}

// The nightly rerun: no data file is written (the calls are counted), every
// modification time stays, and the holes of a sparse file stay holes.
TEST(ConcurrentWriterTest, RerunOnACleanBaseWritesNothing) {
  TempDir dir;
  builder::FileBase base = builder::randomFileBase({.seed = 77, .areas = 10, .fileListRecords = 400, .oddShapes = false});
  builder::writeFileBase(dir.path(), base);
  // A file list with 64 MiB of holes between two records.
  std::string sparse = dir.file("FILES/AREA0.FB");
  {
    ByteString first = readWholeFile(sparse);
    int fd = ::open(sparse.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(::pwrite(fd, first.data(), kRecord, 0), ssize_t(kRecord));
    ASSERT_EQ(::pwrite(fd, first.data() + kRecord, kRecord, off_t(kRecord * 460000)), ssize_t(kRecord));
    ::close(fd);
  }
  ASSERT_EQ(runProgram(builtProgram("quorl"), {}, dir.path()).exitStatus, 0);
  const Snapshot clean = takeSnapshot(dir.path());
  std::map<std::string, FileFacts> before;
  for (const auto& [name, bytes] : clean) before[name] = factsOf(dir.file(name));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a write would show in the times

  TempDir reportDir;
  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path(),
                                 {"LD_PRELOAD=" + builtProgram("libquorl_fault_shim.so"),
                                  "QUORL_FAULT_REPORT=" + reportDir.file("report"),
                                  "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(charsOf(readWholeFile(reportDir.file("report"))), "fired=0 open=0 writes=0\n");
  EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), clean), "");
  for (const auto& [name, facts] : before) {
    SCOPED_TRACE(name);
    FileFacts now = factsOf(dir.file(name));
    EXPECT_EQ(now.modified.tv_sec, facts.modified.tv_sec);
    EXPECT_EQ(now.modified.tv_nsec, facts.modified.tv_nsec);
    EXPECT_EQ(now.blocks, facts.blocks);
  }
  EXPECT_LT(factsOf(sparse).blocks, 1000);  // 64 MiB long, a few pages allocated
}

// A file that may only be read is no failure while it needs no change.
TEST(ConcurrentWriterTest, FileThatMayOnlyBeReadPassesWhileItNeedsNoChange) {
  struct Case {
    const char* description;
    int exitStatus;
  };
  const Case cases[] = {{"The Ultimate Game", 0}, {"THE ULTIMATE game", 2}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.description);
    TempDir dir;
    builder::FileBase base;
    base.areas = {{bytesOf("Games"), bytesOf("GAMES"),
                   builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf(row.description)), {}}};
    builder::writeFileBase(dir.path(), base);
    ASSERT_EQ(::chmod(dir.file("GAMES.FB").c_str(), 0444), 0);
    const Snapshot before = takeSnapshot(dir.path());
    // Root is not held back by permission bits, so run as an unprivileged user.
    ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path(), {}, runningAsRoot() ? unprivilegedUid() : -1);
    EXPECT_EQ(run.exitStatus, row.exitStatus) << run.output;
    if (row.exitStatus == 2) {
      EXPECT_NE(run.output.find("\nPath/File access error (writing GAMES.FB)\n  Permission denied\n"),
                std::string::npos)
          << run.output;
    }
    EXPECT_EQ(describeDifferences(takeSnapshot(dir.path()), before), "");
  }
}

}  // namespace
