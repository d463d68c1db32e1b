// The quorl program: reads its command line, then runs over the file base in
// the current directory, or previews it, or shows its usage or version, and
// turns the outcome into the exit status.
#include <exception>
#include <new>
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
  if (line.request == CommandRequest::unknownOption) {
    showUnknownOption(line.unknownOption);
    return kExitUsage;
  }
  const RunKind kind = runKindOf(line.mode, line.suggestKeep, line.action);
  // Where standard output holds the keep list, the screen is on standard
  // error.
  const int screen = suggestsKeepList(kind) ? kStandardError : kStandardOutput;
  Console console(screen);
  console.showColours(coloursWanted(line.colour, console.mode()));
  ExitStatus status = kExitSuccess;
  // What nothing else caught ends the run as a failure, shown as one.
  try {
    switch (line.request) {
      case CommandRequest::help: showHelp(console); break;
      case CommandRequest::version: showVersion(console); break;
      case CommandRequest::unknownOption: break;
      case CommandRequest::run:
        status = runQuorl({.arguments = line.otherWords,
                           .interactivity = runsOnConsole(screen) ? Interactivity::console : Interactivity::unattended,
                           .kind = kind,
                           .letters = line.letters,
                           .journal = line.journal},
                          console);
        break;
    }
  } catch (const std::bad_alloc&) {
    status = showUnexpectedFailure(console, "not enough memory");
  } catch (const std::exception& failure) {
    status = showUnexpectedFailure(console, failure.what());
  } catch (...) {
    status = showUnexpectedFailure(console, "an unknown failure");
  }
  console.flush();
  return status;
}
