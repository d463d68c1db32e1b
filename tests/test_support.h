// Helpers shared by the tests: a temporary directory that removes itself,
// whole-file reads and writes, running the built programs, and an assertion
// for RunFailure.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "filebase/run_failure.h"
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

bool fileExists(const std::string& path);
// The names in a directory, sorted, recursively with "/" for subdirectories.
std::vector<std::string> listTree(const std::string& root);

struct ProcessResult {
  int exitStatus = -1;
  std::string output;  // standard output and standard error as written
  // Standard error alone, from runProgramWithErrorsApart; `output` then
  // holds standard output alone.
  std::string errors;
};

// Runs `program` with `arguments` in `directory`, standard input from
// /dev/null, and `environment` entries ("NAME=value") added. The locale
// variables (LC_ALL, LC_CTYPE, LANG, LOCPATH) are cleared first, so that the
// program runs in the C locale unless `environment` names another, whatever
// the caller's. Set `dropToUid` to run as that unprivileged user.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::vector<std::string>& environment = {},
                         int dropToUid = -1);

// Starts `program` with `arguments` in `directory`, with standard input,
// output and error on the null device, and returns at once with its process
// id, for tests that act on a run while it works. The caller waits for it.
pid_t startQuietly(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory);

// As runProgram, but with standard error read apart from standard output.
ProcessResult runProgramWithErrorsApart(const std::string& program, const std::vector<std::string>& arguments,
                                        const std::string& directory,
                                        const std::vector<std::string>& environment = {});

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
const std::vector<TestLocale>& testLocales();

// Why the ISO-8859-1 locale could not be made; empty when it was.
const std::string& latin1LocaleProblem();

// The path of a built program beside the tests, e.g. "quorl".
std::string builtProgram(const std::string& name);

// An unprivileged uid for tests that need real permissions while running as
// root (e.g. 65534, nobody).
int unprivilegedUid();
bool runningAsRoot();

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
