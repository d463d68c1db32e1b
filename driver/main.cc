// The quorl program: reads its command line, then runs over the file base in
// the current directory, or previews it, or shows its usage or version, and
// turns the outcome, and what became of standard output, into the exit
// status.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_prompt.h"
#include "console/standard_streams.h"
#include "driver/command_line.h"
#include "driver/run_driver.h"
#include "host/failure_table.h"

namespace {

// Does what the command line asks, with the screen on its own console, which
// is flushed and gone when this returns.
ExitStatus carryOut(const CommandLine& line, RunKind kind) {
  // Where standard output holds the keep list, the screen is on standard
  // error.
  const int screen = suggestsKeepList(kind) ? kStandardError : kStandardOutput;
  Console console(screen);
  console.showColours(coloursWanted(line.colour, console.mode()));
  // What nothing else caught ends the run as a failure, shown as one.
  try {
    switch (line.request) {
      case CommandRequest::help: showHelp(console); return kExitSuccess;
      case CommandRequest::version: showVersion(console); return kExitSuccess;
      case CommandRequest::refused: return kExitUsage;
      case CommandRequest::run: break;
    }
    return runQuorl({.arguments = line.otherWords,
                     .interactivity = runsOnConsole(screen) ? Interactivity::console : Interactivity::unattended,
                     .kind = kind,
                     .letters = line.letters,
                     .journal = line.journal,
                     .undoScope = line.action == RunAction::undoAll ? UndoScope::everyRun : UndoScope::lastRun},
                    console);
  } catch (const std::bad_alloc&) {
    return showUnexpectedFailure(console, "not enough memory");
  } catch (const std::exception& failure) {
    return showUnexpectedFailure(console, failure.what());
  } catch (...) {
    return showUnexpectedFailure(console, "an unknown failure");
  }
}

// The failure lines of standard output, on standard error:
// "Disk full (writing standard output)" and the system's reason.
void showOutputFailure(int error) {
  Console errors(kStandardError);
  errors.write(failureMessage(error, FileOperation::writing) + " (writing standard output)");
  errors.endLine();
  errors.write("  " + host_file::reasonFor(HostError::system(error)));
  errors.endLine();
}

}  // namespace

int main(int argc, char** argv) {
  prepareStandardStreams();
  std::vector<ByteString> arguments = commandLineWords(argc, argv);
  CommandLine line = parseCommandLine(arguments);
  if (line.request == CommandRequest::refused) {
    showRefusal(line);
    return kExitUsage;
  }
  const RunKind kind = runKindOf(line.mode, line.suggestKeep, line.action);
  ExitStatus status = carryOut(line, kind);
  // The status is chosen only once every byte of the output was handed over
  // and its close checked. A run over the base went on to its end without
  // its screen; a reader that went away is nobody's failure, and only a
  // run keeps its own status then.
  const int failure = closeStandardOutput();
  const bool rewritesTheBase = line.request == CommandRequest::run && writesBase(kind);
  if (failure != 0 && isBrokenPipe(failure)) return rewritesTheBase ? status : kExitBrokenPipe;
  if (failure != 0) {
    showOutputFailure(failure);
    return kExitRunFailure;
  }
  return status;
}
