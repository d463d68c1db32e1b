// Ctrl-C on a Windows console stops a run as it does on a terminal: the
// write in hand is made, the run stops before the next file and says so,
// exit 130; a second Ctrl-C ends it at once. The test gives itself a console
// of its own, so that the Ctrl-C it sends there reaches only itself and the
// run, and holds a lock on records of the base that the run waits for, as a
// BBS holds one on the records it rewrites, so that the stop comes while the
// run has that write in hand.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/stop_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The test's own handler: the Ctrl-C it sends reaches it too.
BOOL WINAPI ignoreControl(DWORD event) { return event == CTRL_C_EVENT; }

// A console of this process's own, which the run shares.
bool ownConsole() {
  ::FreeConsole();
  return ::AllocConsole() && ::SetConsoleCtrlHandler(ignoreControl, TRUE);
}

// Holds an exclusive lock on the whole file until released.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : file_(::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr)) {
    OVERLAPPED at{};
    EXPECT_TRUE(::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at));
  }
  ~HeldLock() { release(); }
  void release() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_;
};

// quorl in `directory`, on this console, its output read into a pipe.
class ConsoleRun {
 public:
  explicit ConsoleRun(const std::string& directory) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write = nullptr;
    if (!::CreatePipe(&read_, &write, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write;
    startup.hStdError = write;
    std::wstring program = wide(builtProgram("quorl"));
    std::wstring commandLine = L"quorl";
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          wide(directory).c_str(), &startup, &process_)) {
      throw std::runtime_error("cannot start quorl");
    }
    ::CloseHandle(write);
    reader_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) output_.append(buffer, got);
    });
  }
  ~ConsoleRun() {
    if (::WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(process_.hProcess, 1);
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    if (reader_.joinable()) reader_.join();
    ::CloseHandle(read_);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }

  // The exit code, or -1 while it still runs after `timeoutMs`.
  int waitForExit(DWORD timeoutMs) {
    if (::WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return int(code);
  }
  // All it wrote; only once it has ended.
  const std::string& output() {
    if (reader_.joinable()) reader_.join();
    return output_;
  }

 private:
  PROCESS_INFORMATION process_{};
  HANDLE read_ = nullptr;
  std::thread reader_;
  std::string output_;
};

// Until `path` holds `bytes`, for at most `timeout`.
bool waitUntilHolds(const std::string& path, const ByteString& bytes, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (readWholeFile(path) != bytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::Sleep(10);
  }
  return true;
}

TEST(ConsoleStopTest, CtrlCWhileTheRunWaitsForALockStopsItRightAfterThatWrite) {
  if (!ownConsole()) GTEST_SKIP() << "no console of its own to be had (Windows error " << ::GetLastError() << ")";
  const StopSnapshots snapshots = stopSnapshots();
  struct Case {
    const char* name;
    int ctrlCs;
    int status;
    const Snapshot& left;
  };
  const Case cases[] = {
      {"Ctrl-C", 1, 130, snapshots.stoppedAtThird},
      {"Ctrl-C twice", 2, 130, snapshots.heldAtThird},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    builder::writeFileBase(dir.path(), fiveDirtyAreas());
    HeldLock lock(dir.file(kLockedFileList));
    ConsoleRun run(dir.path());
    // The area before done: the run is at the locked file, and waits.
    ASSERT_TRUE(waitUntilHolds(dir.file("FILES/AREA2.FBE"), snapshots.whole.at("FILES/AREA2.FBE"),
                               std::chrono::seconds(20)));
    ::Sleep(300);
    for (int sent = 0; sent < row.ctrlCs; ++sent) {
      ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
      ::Sleep(300);
    }
    if (row.ctrlCs == 1) {
      EXPECT_EQ(run.waitForExit(0), -1) << "the stop waits for the write in hand";
    } else {
      EXPECT_EQ(run.waitForExit(2000), row.status) << "a second Ctrl-C ends the run at once";
    }
    lock.release();
    EXPECT_EQ(run.waitForExit(20000), row.status);
    const std::string output = withLineFeeds(run.output());
    if (row.ctrlCs == 1) {
      EXPECT_TRUE(output.ends_with("\n" + std::string(kStoppedAtThird) + "\n")) << output;
    } else {
      EXPECT_EQ(output.find("Stopped"), std::string::npos) << output;
    }
    EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), row.left), "");
    ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
    EXPECT_EQ(undo.exitStatus, 0) << undo.output;
    EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), snapshots.original), "");
  }
}

}  // namespace
