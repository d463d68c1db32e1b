// What the words after the program's name ask for. The old rule stays: a word
// that holds "-L", in either case and also inside a longer word ("--list"),
// asks for the run log, and any other word is the sysop's own (`QUORL
// nightly`, `QUORL /L`), ignored by a run. QUORL's own option words are
// recognised first, and the rule looks only at the other words. On top of it:
//
// - "--help", "--version", "--dry-run", "--diff", "--letters=ascii" and
//   "--letters=cp437" count wherever they stand. "--help" wins over
//   "--version", and either wins over everything else: the text is shown and
//   no file is touched. Of two "--letters=" words the last counts.
// - Any other word that starts with "--letters=", and "--letters" alone, is
//   refused: it holds "-L", but is a mistyped option, not a log request.
// - "-h" and "/?" ask for the usage only as the whole command line.
// - Any other word that starts with "--" and holds no "-L" is refused, so
//   that a mistyped option never starts a run that cannot be undone.
// - "--dry-run" asks for a preview, "--diff" for a preview that also lists
//   each text that would change; since the listing is a preview, both
//   together are "--diff".
// - "--color=auto", "--color=always" and "--color=never" say whether the
//   listing is coloured (the last one counts); any other word that starts
//   with "--color=" is refused.
// - "--suggest-keep" counts wherever it stands too: a preview (or, with
//   "--diff", the listing) whose screen goes to standard error, while
//   standard output gets the keep list suggested by the base's texts.
// - "--undo" asks for the undo of the last run instead (its preview with
//   "--dry-run" or "--diff"), "--no-undo" for a run without the journal; both
//   count wherever they stand, and with "--undo", "--no-undo" has nothing to
//   do.
#pragma once

#include <span>
#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"
#include "text/bytes.h"
#include "text/letters.h"

enum class CommandRequest { run, help, version, unknownOption };

struct CommandLine {
  CommandRequest request = CommandRequest::run;
  // For a run: whether it rewrites the base or previews it.
  RunMode mode = RunMode::rewrite;
  // For the listing.
  ColourChoice colour = ColourChoice::automatic;
  // For a run: which letters change case.
  Letters letters = Letters::ascii;
  // For a run: the words that are not QUORL's own options, which alone
  // decide whether it writes the run log.
  std::vector<ByteString> otherWords;
  // For a run: whether it writes the suggested keep list.
  bool suggestKeep = false;
  RunAction action = RunAction::recase;
  JournalUse journal = JournalUse::keep;
  // For an unknown option: the first word refused, as typed.
  ByteString unknownOption;
};

CommandLine parseCommandLine(std::span<const ByteString> arguments);

// The usage text, under the name and version as the banner shows them: what
// QUORL does, where to start it, its options, the drive variables and the
// exit statuses.
void showHelp(Console& console);

// "quorl 0.9", then the full name and the licence.
void showVersion(Console& console);

// The refusal of `word` on standard error:
// "quorl: unknown option '--verbose' (see quorl --help)", with the word's
// bytes outside printable ASCII escaped (escapedForErrors).
void showUnknownOption(Bytes word);
