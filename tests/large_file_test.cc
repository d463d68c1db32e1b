// Area files near the largest position the BBS's files can address,
// 2,147,483,647 bytes. Sparse files make them cheap to create; a file beyond
// that size must stop the run before anything is written to it, and one just
// below it must be rewritten to its last byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tests/test_support.h"

namespace {

using namespace testing_support;

constexpr std::int64_t kLargestPosition = 2147483647;

// Makes `path` a sparse file of `size` bytes with `records` written at their
// offsets.
void writeSparse(const std::string& path, std::int64_t size,
                 const std::vector<std::pair<std::int64_t, ByteString>>& records) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  for (const auto& [offset, bytes] : records) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
  }
  ::close(fd);
}

ByteString readAt(const std::string& path, std::int64_t offset, std::size_t count) {
  ByteString bytes(count);
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t got = ::pread(fd, bytes.data(), count, off_t(offset));
  ::close(fd);
  bytes.resize(got < 0 ? 0 : std::size_t(got));
  return bytes;
}

struct FileFacts {
  std::int64_t size = -1;
  std::int64_t blocks = -1;
};

FileFacts factsOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  return {std::int64_t(info.st_size), std::int64_t(info.st_blocks)};
}

builder::FileBase baseWithArea(const std::string& name) {
  builder::FileBase base;
  base.fileListPath = bytesOf("FILES/");
  base.areas = {{bytesOf("Small"), bytesOf("SMALL"),
                 builder::fileListRecord(bytesOf("A.ZIP"), bytesOf("a small area")), {}},
                {bytesOf("Huge"), bytesOf(name), {}, {}}};
  return base;
}

TEST(LargeFileTest, FileBeyondTheLargestPositionStopsTheRunBeforeAnyWrite) {
  const ByteString fileListRecord = builder::fileListRecord(bytesOf("BIG.ZIP"), bytesOf("not to be touched"));
  const ByteString extDescRecord = builder::extDescRecord(bytesOf("x"), bytesOf("not to be touched"));
  struct Case {
    const char* name;
    std::string file;
    std::int64_t size;
    ByteString first;
  };
  const Case cases[] = {
      {"a .FB file one byte too long", "FILES/HUGE.FB", kLargestPosition + 1, fileListRecord},
      {"a .FBE file of 3 GB", "FILES/HUGE.FBE", 3'000'000'000, extDescRecord},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    builder::writeFileBase(dir.path(), baseWithArea("HUGE"));
    writeSparse(dir.file(row.file), row.size, {{0, row.first}});
    FileFacts before = factsOf(dir.file(row.file));

    ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, dir.path());
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    const std::string shown = "\nBad record number (sizing " + row.file + ")\n  the file holds " +
                              std::to_string(row.size) + " bytes; a data file may hold at most 2,147,483,647\n";
    ASSERT_GE(run.output.size(), shown.size());
    EXPECT_EQ(run.output.substr(run.output.size() - shown.size()), shown) << run.output;
    EXPECT_EQ(readAt(dir.file(row.file), 0, row.first.size()), row.first);
    FileFacts after = factsOf(dir.file(row.file));
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.blocks, before.blocks);  // nothing written anywhere in it
    EXPECT_FALSE(fileExists(dir.file("QUORL.LOG")));
    // The area before it was done.
    EXPECT_EQ(builder::readWholeFile(dir.file("FILES/SMALL.FB")),
              builder::fileListRecord(bytesOf("A.ZIP"), bytesOf("A Small Area")));
  }
}

TEST(LargeFileTest, TwoBillionByteFileIsRecasedToItsEnd) {
  constexpr std::int64_t kSize = 2'000'000'000;
  constexpr std::int64_t kRecord = std::int64_t(builder::kFileListRecordSize);
  constexpr std::int64_t kRecords = kSize / kRecord;        // 13,793,103 whole records
  constexpr std::int64_t kPieceStart = kRecords * kRecord;  // and a piece of 65 bytes
  TempDir dir;
  builder::writeFileBase(dir.path(), baseWithArea("HUGE"));
  const std::string file = dir.file("FILES/HUGE.FB");
  auto record = [](const char* text) { return builder::fileListRecord(bytesOf("F.ZIP"), bytesOf(text)); };
  ByteString piece = record("last piece of it");
  piece.resize(kSize - kPieceStart);
  const std::vector<std::pair<std::int64_t, ByteString>> planted = {
      {0, record("first record")},
      {kRecord * 7'000'000, record("one in the middle")},
      {kRecord * (kRecords - 1), record("last whole record")},
      {kPieceStart, piece},
  };
  writeSparse(file, kSize, planted);

  auto start = std::chrono::steady_clock::now();
  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("a run over a 2,000,000,000-byte .FB file took %.1f s\n", seconds);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // The small area's record, every whole record and the piece: 13,793,105.
  EXPECT_NE(run.output.find("Done. 1.379311E+07 Records\n"), std::string::npos) << run.output;

  EXPECT_EQ(factsOf(file).size, kSize);
  // Only the records that changed were written: the holes between them are
  // holes still, a few pages on disk for a file of 2 GB.
  EXPECT_LT(factsOf(file).blocks * 512, 1'000'000);
  EXPECT_EQ(readAt(file, 0, kRecord), record("First Record"));
  EXPECT_EQ(readAt(file, kRecord * 7'000'000, kRecord), record("One In The Middle"));
  EXPECT_EQ(readAt(file, kRecord * (kRecords - 1), kRecord), record("Last Whole Record"));
  ByteString cleanPiece = record("Last Piece Of It");
  cleanPiece.resize(piece.size());
  EXPECT_EQ(readAt(file, kPieceStart, kRecord), cleanPiece);

  // Every other byte is still zero.
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<Byte> chunk(1 << 20);
  std::int64_t offset = 0;
  std::int64_t strayBytes = 0;
  while (true) {
    ssize_t got = ::pread(fd, chunk.data(), chunk.size(), off_t(offset));
    ASSERT_GE(got, 0);
    if (got == 0) break;
    for (const auto& [at, bytes] : planted) {
      std::int64_t from = std::max(at, offset);
      std::int64_t to = std::min(at + std::int64_t(bytes.size()), offset + got);
      for (std::int64_t i = from; i < to; ++i) chunk[std::size_t(i - offset)] = 0;
    }
    for (ssize_t i = 0; i < got; ++i) strayBytes += chunk[std::size_t(i)] != 0;
    offset += got;
  }
  ::close(fd);
  EXPECT_EQ(offset, kSize);
  EXPECT_EQ(strayBytes, 0);
}

}  // namespace
