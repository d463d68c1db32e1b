// The quorl program: runs over the file base in the current directory and
// turns the outcome into the exit status.
#include <csignal>

#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"

int main(int argc, char** argv) {
  // Output into a pipe whose reader has gone must not end a run half-way
  // through an area; the console simply stops writing.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<ByteString> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(bytesOf(argv[i]));
  Console console(kStandardOutput);
  ExitStatus status = runQuorl(arguments, console);
  console.flush();
  return status;
}
