// What the words after the program's name ask for. The old rule stays: a word
// that holds "-L", in either case and also inside a longer word ("--list"),
// asks for the run log, and any other word is the sysop's own (`QUORL
// nightly`, `QUORL /L`), ignored by a run. On top of it:
//
// - "--help", "--version", "--dry-run" and "--diff" count wherever they
//   stand. "--help" wins over "--version", and either wins over everything
//   else: the text is shown and no file is touched.
// - "-h" and "/?" ask for the usage only as the whole command line.
// - Any other word that starts with "--" and holds no "-L" is refused, so
//   that a mistyped option never starts a run that cannot be undone.
// - "--dry-run" asks for a preview, "--diff" for a preview that also lists
//   each text that would change; since the listing is a preview, both
//   together are "--diff".
// - "--undo" asks for the undo of the last run instead (its preview with
//   "--dry-run" or "--diff"), "--no-undo" for a run without the journal; both
//   count wherever they stand, and with "--undo", "--no-undo" has nothing to
//   do.
#pragma once

#include <span>

#include "console/console.h"
#include "driver/run_driver.h"
#include "text/bytes.h"

enum class CommandRequest { run, help, version, unknownOption };

struct CommandLine {
  CommandRequest request = CommandRequest::run;
  // For a run: whether it rewrites the base or previews it.
  RunMode mode = RunMode::rewrite;
  RunAction action = RunAction::recase;
  JournalUse journal = JournalUse::keep;
  // For an unknown option: the first word refused, as typed.
  ByteString unknownOption;
};

CommandLine parseCommandLine(std::span<const ByteString> arguments);

// The usage text: what QUORL does, where to start it, its options, the
// drive variables and the exit statuses.
void showHelp(Console& console);

// The name and the version, as the banner shows them.
void showVersion(Console& console);

// The refusal of `word` on standard error:
// "quorl: unknown option '--verbose' (see quorl --help)", with the word's
// bytes outside printable ASCII escaped (escapedForErrors).
void showUnknownOption(Bytes word);
