// Helpers shared by the tests: a temporary directory that removes itself,
// whole-file reads and writes, running the built programs, and an assertion
// for RunFailure. What they do on the host is in one file per system
// (test_support_posix.cc, test_support_win32.cc); where a host cannot give a
// test what it needs, a helper says why, for the test to skip with.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host/run_failure.h"
#include "tools/file_base_builder.h"
#include "tools/file_base_snapshot.h"

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the working directory for the scope's life.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& path);
  ~ScopedCwd();

 private:
  std::string previous_;
};

// Sets environment variables for the scope's life (a null value unsets one)
// and puts back afterwards exactly what it changed.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  struct Saved {
    std::string name;
    bool wasSet;
    std::string value;
  };
  std::vector<Saved> saved_;
};

using builder::describeDifferences;
using builder::readWholeFile;
using builder::Snapshot;
using builder::takeSnapshot;
using builder::writeWholeFile;

// `files` without the undo journal QUORL.UND, for comparing bases across
// directories: it holds each file's identity on the host and the run's time.
Snapshot withoutJournal(Snapshot files);

bool fileExists(const std::string& path);
// The names in a directory, sorted, recursively with "/" for subdirectories.
std::vector<std::string> listTree(const std::string& root);
// Creates each name under `root`; a name ending in "/" is a directory. Tells
// why not when the host could not make them all as given: a host whose
// directories match names without regard to case keeps only one of two
// names that differ only in case.
std::string makeTree(const std::string& root, const std::vector<std::string>& names);

struct ProcessResult {
  int exitStatus = -1;
  std::string output;  // standard output and standard error as written
  // Standard error alone, from runProgramWithErrorsApart; `output` then
  // holds standard output alone.
  std::string errors;
};

// Runs `program` with `arguments` in `directory`, standard input from
// the null device, and `environment` entries ("NAME=value") added. The
// locale variables (LC_ALL, LC_CTYPE, LANG, LOCPATH) are cleared first, so
// that the program runs in the C locale unless `environment` names another,
// whatever the caller's. Set `dropToUid` to run as that unprivileged user (a
// POSIX host only).
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::vector<std::string>& environment = {},
                         int dropToUid = -1);

// Starts `program` with `arguments` in `directory`, with standard input,
// output and error on the null device, and returns at once with its process
// id, for tests that act on a run while it works. The caller waits for it.
// A POSIX host only.
pid_t startQuietly(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory);

// As runProgram, but with standard error read apart from standard output.
ProcessResult runProgramWithErrorsApart(const std::string& program, const std::vector<std::string>& arguments,
                                        const std::string& directory,
                                        const std::vector<std::string>& environment = {});

// A standard output that cannot take what is written: a pipe whose reader is
// gone before the program starts, or a device that is always full.
enum class FailingOutput { closedPipe, fullDevice };

// Runs `program` as runProgram does, with standard output on `output` and
// standard error read into `errors` (`output` stays empty).
ProcessResult runProgramIntoFailingOutput(FailingOutput output, const std::string& program,
                                          const std::vector<std::string>& arguments, const std::string& directory);
// Why this host cannot give a program that output (a full device: /dev/full,
// under Wine its Z:\dev\full); empty when it can.
std::string failingOutputProblem(FailingOutput output);

// `text` with each CR LF made LF: the C library of a Windows host ends the
// lines that a program such as quorl-mkbase writes as text with CR LF.
std::string withLineFeeds(std::string text);

// The character sets that the tests run the program in, each chosen by its
// locale: C.UTF-8, the C locale (ASCII), and a generated ISO-8859-1 locale.
enum class TestCharset { utf8, ascii, latin1 };

struct TestLocale {
  const char* name;
  TestCharset charset;
  // The entries that select the locale: LANG, and LOCPATH for one made here.
  std::vector<std::string> environment;
};

// The locales above. The ISO-8859-1 one is made with localedef, once per test
// process, in a directory that goes with the process; where it cannot be made
// (no localedef, no locale sources) it is left out and the reason printed once.
// A Windows host has one set for every program, the ANSI code page, so there
// the list holds only that one.
const std::vector<TestLocale>& testLocales();

// Why the ISO-8859-1 locale could not be made; empty when it was.
const std::string& latin1LocaleProblem();

// The character set in which a program that runProgram starts writes into
// its pipe, unless `environment` names a locale: the C locale's (ASCII) on a
// POSIX host, the ANSI code page's on Windows.
TestCharset pipeCharset();

// What the version's beta (CP437 0xE1) is in `charset`.
std::string betaIn(TestCharset charset);

// The usage text without the lines of --letters=cp437, which show CP437's
// accented letters in the output's set, and whether those lines show the
// example "Übersetzung Für Dos" in `charset`.
struct UsageText {
  std::string withoutLetters;
  bool showsExample = false;
};
UsageText splitUsage(const std::string& usage, TestCharset charset);

// The path of a built program beside the tests, e.g. "quorl" (with the
// host's ending for programs, ".exe" on Windows).
std::string builtProgram(const std::string& name);

// An unprivileged uid for tests that need real permissions while running as
// root (e.g. 65534, nobody).
int unprivilegedUid();
bool runningAsRoot();
// Gives every file and directory under `root` to `uid` (a POSIX host's; a
// Windows host has no uids, and runs never drop to one there).
void giveTreeTo(const std::string& root, int uid);

// Why a file made read-only (std::filesystem::permissions without write
// bits) does not refuse writing to a run that runProgram starts on this host;
// empty when it does. Wine run as root, for one, lets a program write a file
// with the read-only attribute.
std::string readOnlyFileProblem();
// The same for creating a file in a directory made read-only; a Windows
// directory's read-only attribute never kept files out of it.
std::string readOnlyDirectoryProblem();

// Makes `link` a symbolic link to `target`; the reason when the host cannot
// make one (Wine makes none), empty when it did.
std::string makeSymbolicLink(const std::string& target, const std::string& link);
// Makes the file at `path` one that its owner may not read, for a run that
// runProgram starts as an unprivileged user; the reason when the host cannot,
// empty when it did.
std::string makeUnreadable(const std::string& path);
// Makes a FIFO at `path`; the reason when the host has none, empty when it did.
std::string makeFifo(const std::string& path);

// Why this host's C library cannot convert CP437 into ISO-8859-1 and the
// other sets it keeps in modules (the cross C library under qemu has none of
// them); empty when it can.
std::string charsetConversionProblem();

// The fault shim (tests/fault), to be preloaded into a run with LD_PRELOAD;
// empty where the host has no such thing, and then faultShimProblem says so.
std::string faultShim();
std::string faultShimProblem();

// The host's null device, for fopen.
extern const char* const kNullDevice;

// `path` with each "/" the host's separator, as the paths QUORL resolves are.
std::string hostPath(std::string path);

// The system's reason for a failure, in the words that follow a failure's
// host path.
enum class SystemReason {
  // A directory of the path does not exist.
  missingPath,
  // The file may not be written.
  accessDenied,
};
std::string systemReason(SystemReason reason);

// On a POSIX host: replaces this process, a forked child, with `program`
// and `argv` (argv[0] first, ended by a null pointer), as execv does. In a
// cross build the program is run under the build's emulator (qemu-aarch64 for
// arm64), which is how CTest runs the tests themselves: a test's children are
// the target's programs too, and the host cannot start those on its own.
void execProgram(const std::string& program, std::vector<char*> argv);
// The words that start a target's program under that emulator, for a shell
// command line; none in a native build.
std::vector<std::string> programEmulator();

// What the usage text says an unset drive letter is on this host.
extern const char* const kUnsetDriveHelp;

// A drive letter that the host does not have: on Windows one that
// GetLogicalDrives lacks; on a POSIX host, which has no drives, "C".
char absentDriveLetter();

}  // namespace testing_support

#define EXPECT_RUN_FAILURE(statement, expectedMessage)                              \
  do {                                                                              \
    try {                                                                           \
      statement;                                                                    \
      ADD_FAILURE() << "expected the failure \"" << (expectedMessage) << "\"";     \
    } catch (const RunFailure& failure) {                                           \
      EXPECT_EQ(failure.message, (expectedMessage));                                \
    }                                                                               \
  } while (0)
