// The quorl program: runs over the file base in the current directory and
// turns the outcome into the exit status, or shows its usage or version.
#include <vector>

#include "console/console.h"
#include "console/key_prompt.h"
#include "console/standard_streams.h"
#include "driver/command_line.h"
#include "driver/run_driver.h"

int main(int argc, char** argv) {
  prepareStandardStreams();
  std::vector<ByteString> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(bytesOf(argv[i]));
  Console console(kStandardOutput);
  ExitStatus status = kExitSuccess;
  switch (commandRequestOf(arguments)) {
    case CommandRequest::help: showHelp(console); break;
    case CommandRequest::version: showVersion(console); break;
    case CommandRequest::run:
      status = runQuorl(arguments, console, runsOnConsole() ? Interactivity::console : Interactivity::unattended);
      break;
  }
  console.flush();
  return status;
}
