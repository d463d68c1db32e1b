// How each system starts a child for runProgram and reads what it writes:
// test_support_posix.cc and test_support_win32.cc each define runChild.
#pragma once

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace testing_support {

// Where the child's standard error goes: into the output with standard
// output, or into ProcessResult's errors apart from it.
enum class ErrorStream { withOutput, apart };

// Runs `program` in `directory` with `arguments` and `environment` added to
// this process's, as user `dropToUid` when that is not -1, and waits for it.
ProcessResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, const std::vector<std::string>& environment, int dropToUid,
                       ErrorStream errorStream);

}  // namespace testing_support
