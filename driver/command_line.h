// What the words after the program's name ask for. Each word is one of:
//
// - an option of QUORL's own, which counts wherever it stands: "--help",
//   "--version", "--dry-run", "--diff", "--undo", "--no-undo",
//   "--suggest-keep", "--letters=ascii" or "--letters=cp437" (the last one
//   counts), "--color" (which is "--color=always") or "--color=" with auto,
//   always or never (the last one counts);
// - "-L" or "-l", the run log; "-h", "-?", "/?" and the system's own help
//   words (on Windows "/h" and "/help" in either case), which are "--help";
// - a refused word: any other that starts with "--", and any other "-" or "/"
//   followed by one character ("-n", "/q"), so that a mistyped option never
//   starts a run that rewrites the base. "--color=" with any other value is
//   refused with a line of its own;
// - any other word, the sysop's own ("nightly"): it starts nothing by itself,
//   and "-L" inside it, in either case, asks for the run log ("X-LIST"), as
//   the run log's own test has it.
//
// "--help" wins over "--version", and either over a refusal and a run: the
// text is shown and no file is touched. "--dry-run" asks for a preview,
// "--diff" for a preview that also lists each text that would change; both
// together are "--diff". "--suggest-keep" is a preview (or, with "--diff",
// the listing) whose screen goes to standard error, while standard output
// gets the keep list suggested by the base's texts. "--undo" asks for the
// undo of the last run instead (its preview with "--dry-run" or "--diff"),
// "--no-undo" for a run without the journal.
#pragma once

#include <span>
#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"
#include "text/bytes.h"
#include "text/letters.h"

enum class CommandRequest { run, help, version, refused };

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
  // For a refused line: the line that says why, for the first word refused
  // ("quorl: unknown option '-x'; quorl --help lists the options").
  ByteString refusal;
};

CommandLine parseCommandLine(std::span<const ByteString> arguments);

// The usage text, under the name and version as the banner shows them: what
// QUORL does, where to start it, its options, the drive variables and the
// exit statuses.
void showHelp(Console& console);

// "quorl 0.9", then the full name and the licence.
void showVersion(Console& console);

// The refusal's line on standard error, with the bytes of the word outside
// printable ASCII escaped (escapedForErrors).
void showRefusal(const CommandLine& line);
