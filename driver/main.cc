// The quorl program: reads its command line, then runs over the file base in
// the current directory, or previews it, or shows its usage or version, and
// turns the outcome into the exit status.
#include <vector>

#include "console/console.h"
#include "console/key_prompt.h"
#include "console/standard_streams.h"
#include "driver/command_line.h"
#include "driver/run_driver.h"

int main(int argc, char** argv) {
  prepareStandardStreams();
  std::vector<ByteString> arguments = commandLineWords(argc, argv);
  CommandLine line = parseCommandLine(arguments);
  if (line.request == CommandRequest::refused) {
    showRefusal(line);
    return kExitUsage;
  }
  // Where standard output holds the keep list, the screen is on standard
  // error.
  const int screen = line.suggestKeep ? kStandardError : kStandardOutput;
  Console console(screen);
  console.showColours(coloursWanted(line.colour, console.mode()));
  ExitStatus status = kExitSuccess;
  switch (line.request) {
    case CommandRequest::help: showHelp(console); break;
    case CommandRequest::version: showVersion(console); break;
    case CommandRequest::refused: break;
    case CommandRequest::run:
      status = runQuorl({.arguments = line.otherWords,
                         .interactivity = runsOnConsole(screen) ? Interactivity::console : Interactivity::unattended,
                         .mode = line.mode,
                         .letters = line.letters,
                         .suggestKeep = line.suggestKeep,
                         .action = line.action,
                         .journal = line.journal},
                        console);
      break;
  }
  console.flush();
  return status;
}
