// What the Windows host does with names and files that a POSIX host never
// meets: every character of a name kept as it is, device names and long
// paths, CP437 names as Windows characters, files that another program holds
// open without sharing, and the base lock beside readers of config.tg.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "filebase/data_file.h"
#include "tests/test_support.h"
#include "text/cp437.h"

namespace {

using testing_support::ScopedCwd;
using testing_support::TempDir;

// `bytes` as Windows characters, the way QUORL names files.
std::wstring wide(std::string_view bytes) {
  std::wstring text;
  for (char c : bytes) text.push_back(wchar_t(cp437Character(Byte(c))));
  return text;
}

struct WindowsFileTest : ::testing::Test {
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  FileSession session;

  // The "\\?\" path of `name` in the directory, which Windows takes with
  // every character as it is.
  std::wstring exactPath(const std::string& name) {
    return L"\\\\?\\" + wide(testing_support::hostPath(dir.file(name)));
  }
  void makeExactly(const std::string& name, std::string_view bytes) {
    std::wstring path = exactPath(name);
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "Windows error " << ::GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
  }
  ByteString contentsOf(const std::string& name) {
    std::optional<DataFile> file = DataFile::openExisting(session, bytesOf(name), Purpose::read);
    if (!file) return bytesOf("(missing)");
    return file->read(100);
  }
};

// A Windows path drops trailing blanks and dots and takes "CON" for the
// console; QUORL's names do neither, so each of these is its own file.
TEST_F(WindowsFileTest, EveryCharacterOfANameIsKept) {
  makeExactly("GAMES.FB", "plain");
  makeExactly("GAMES.FB ", "blank");
  makeExactly("GAMES.FB.", "dot");
  makeExactly("CON.FB", "device name");
  makeExactly("NUL", "null");
  EXPECT_EQ(contentsOf("GAMES.FB"), bytesOf("plain"));
  EXPECT_EQ(contentsOf("GAMES.FB "), bytesOf("blank"));
  EXPECT_EQ(contentsOf("GAMES.FB."), bytesOf("dot"));
  EXPECT_EQ(contentsOf("CON.FB"), bytesOf("device name"));
  EXPECT_EQ(contentsOf("NUL"), bytesOf("null"));
  EXPECT_EQ(contentsOf("AUX.FB"), bytesOf("(missing)"));
}

// "." and ".." are steps of the name, taken as Windows takes them, and a path
// far longer than MAX_PATH is no failure.
TEST_F(WindowsFileTest, DotsAndLongPaths) {
  std::string deep;
  std::string up;
  for (int level = 0; level < 12; ++level) {
    deep += std::string(30, char('A' + level)) + "\\";
    up += "..\\";
    ASSERT_TRUE(::CreateDirectoryW(exactPath(deep).c_str(), nullptr)) << "Windows error " << ::GetLastError();
  }
  ASSERT_GT(dir.file(deep).size(), std::size_t(MAX_PATH));
  makeExactly(deep + "AREA.FB", "deep");
  makeExactly("TOP.FB", "top");
  EXPECT_EQ(contentsOf(deep + "area.fb"), bytesOf("deep"));
  EXPECT_EQ(contentsOf(deep + ".\\" + up + "top.fb"), bytesOf("top"));
  // No step goes above the root.
  EXPECT_EQ(contentsOf(dir.path() + "\\" + up + up + up + dir.path().substr(3) + "\\TOP.FB"), bytesOf("top"));
}

// A name's bytes reach Windows as their CP437 characters, and the names that
// a directory lists come back as the same bytes; a name with a character that
// CP437 lacks matches no name QUORL can build.
TEST_F(WindowsFileTest, NamesAreCp437Characters) {
  makeExactly("\x8E" "X.FB", "A with diaeresis");  // CP437 0x8E is U+00C4
  std::wstring euro = L"\\\\?\\" + wide(testing_support::hostPath(dir.file(""))) + L"\u20AC.FB";
  HANDLE file = ::CreateFileW(euro.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  EXPECT_EQ(contentsOf("\x8E" "X.FB"), bytesOf("A with diaeresis"));
  EXPECT_EQ(session.hostPaths().resolve(bytesOf("\x8E" "x.fb"), FileOperation::opening), "\x8E" "X.FB");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path()) / L"\u00C4X.FB"));
  // The euro sign's file is there, but the listing has no name for it.
  std::vector<std::string> names;
  bool missing = true;
  ASSERT_FALSE(host_file::listDirectory("", names, missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(names, std::vector<std::string>{"\x8E" "X.FB"});
}

// A program that holds a file open without sharing writes (as a BBS may)
// still lets the run read it; only a write is refused, as a sharing conflict.
TEST_F(WindowsFileTest, FileHeldWithoutSharingWritesIsReadOnlyToTheRun) {
  makeExactly("HELD.FB", "held bytes");
  std::wstring path = wide(testing_support::hostPath(dir.file("HELD.FB")));
  HANDLE holder = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  {
    std::optional<DataFile> file = DataFile::openExisting(session, bytesOf("HELD.FB"), Purpose::rewrite);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->access(), FileAccess::readOnly);
    EXPECT_EQ(file->read(100), bytesOf("held bytes"));
    EXPECT_RUN_FAILURE(file->writeAt(1, bytesOf("x")), "Permission denied");
  }
  ::CloseHandle(holder);
  EXPECT_EQ(contentsOf("HELD.FB"), bytesOf("held bytes"));
}

// The base lock lies beyond any byte of config.tg: while a run holds it, the
// BBS reads its configuration as ever; a second run waits, then gives up.
TEST_F(WindowsFileTest, BaseLockKeepsRunsApartButNoReaderOfConfig) {
  makeExactly("config.tg", std::string(1024, 'c'));
  std::optional<DataFile> config = DataFile::openExisting(session, bytesOf("config.tg"), Purpose::read);
  ASSERT_TRUE(config);
  session.lockBase(*config, LockKind::exclusive);

  std::wstring path = wide(testing_support::hostPath(dir.file("config.tg")));
  HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char bytes[1024];
  DWORD read = 0;
  EXPECT_TRUE(::ReadFile(reader, bytes, sizeof bytes, &read, nullptr));
  EXPECT_EQ(read, 1024u);
  // A record lock of the BBS's own on config.tg does not meet the base lock.
  OVERLAPPED whole{};
  EXPECT_TRUE(::LockFileEx(reader, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1024, 0, &whole));
  ::UnlockFileEx(reader, 0, 1024, 0, &whole);
  ::CloseHandle(reader);

  FileSession second;
  std::optional<DataFile> again = DataFile::openExisting(second, bytesOf("config.tg"), Purpose::read);
  ASSERT_TRUE(again);
  auto start = std::chrono::steady_clock::now();
  try {
    second.lockBase(*again, LockKind::shared);
    ADD_FAILURE() << "a preview took the lock of a run";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.message, kBaseBusyMessage);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, DataFile::kLockWait);
}

}  // namespace
