// The spine of one run: the banner, the start-up checks of config.tg and the
// area list, the walk over every area with its two passes, the summary and
// the run log. The driver owns the run-wide state (the FileSession with the
// open files, listings and block buffer; the paths, the totals, the one
// CaseCleaner, the progress display and the run log), creates it afresh for
// every run, and catches the one RunFailure that can end a run early.
//
// A preview walks the base the same way and shows the same screen, but opens
// every file for reading only, writes, creates and deletes nothing, shares
// the base's lock with other previews, and ends with one more line:
// "Preview: N of M records would change; nothing was written.", M being the
// summary's count and N the records whose bytes a run would change (a short
// piece counts as one), both in the summary's number form.
//
// With the listing (RunMode::diff), every record that a run would change is
// shown above the progress line as the walk finds it: a header row
// "AREA: PATH" (the area's file name as stored, and the file's name as built)
// before the first such record of each file, then for each record the rows
// "  record N" (its 1-based number in the file), "- " and its text as it is,
// and "+ " and its text as a run makes it. A text is shown without its
// trailing NULs and blanks (an extended text is padded to 243 bytes with
// NULs); every byte goes through the console's character set, so a control
// byte is never sent raw. A row longer than the screen's 80 columns is
// continued on the next row.
//
// With suggestKeep, the preview counts every text as read, and after the
// preview line writes the suggested list to standard output; a list that
// cannot be written all is a run failure, since a cut list saved as
// QUORL.KEP would look whole.
#pragma once

#include <span>

#include "console/console.h"
#include "driver/exit_status.h"
#include "filebase/undo_journal.h"
#include "text/bytes.h"
#include "text/letters.h"

// Whether a sysop sits at the run: after a failure, a run on the console
// waits for a key so that the message is seen before the screen goes.
enum class Interactivity { console, unattended };

// What the run does to the base.
enum class RunMode {
  // Recases every text in place.
  rewrite,
  // Only finds and counts what a rewrite would change.
  preview,
  // A preview that also lists every text that would change.
  diff,
};

// Whether the run recases the base or puts back what the last run changed.
// Whether the run recases the base, puts back what the last run not undone
// changed, every run kept, or empties the journal.
enum class RunAction { recase, undo, undoAll, forgetUndo };

struct RunOptions {
  // The words after the program's name that are not QUORL's own options;
  // they matter only to the run log. The words must outlive the run.
  std::span<const ByteString> arguments;
  Interactivity interactivity = Interactivity::unattended;
  RunMode mode = RunMode::rewrite;
  // Which letters the run cleans and the keep list compares without case.
  Letters letters = Letters::ascii;
  // Whether the run, a preview, also writes to standard output the keep list
  // that the base's texts suggest (text/keep_suggestion.h); the console is
  // then the screen on standard error.
  bool suggestKeep = false;
  RunAction action = RunAction::recase;
  // For a rewrite: whether it keeps the undo journal (see undo_journal.h).
  JournalUse journal = JournalUse::keep;
};

// Empties the journal QUORL.UND, with a line that says how many runs can no
// longer be undone; a preview (--dry-run, --diff) says so and writes nothing.
ExitStatus forgetUndo(const RunOptions& options, Console& console);

// Runs QUORL over the base in the current directory; an undo is runUndo.
ExitStatus runQuorl(const RunOptions& options, Console& console);

// Puts back what the last run of the journal not yet undone changed
// (RunAction::undo), or every run kept, newest first (undoAll); see
// undo_pass.h. With the banner and the progress of a run, it ends with a line
// "Undoing the run of MM-DD-YYYY HH:MM:SS (R records changed)." for each run,
// newest first, then "Undo: N of M records put back; K changed since and were
// left as they are." with the totals, and marks each run undone; with "The
// run it undid did not finish." after it when a run it undid was stopped or
// killed. A mark that cannot be made is shown after those lines, exit 2. A
// preview (RunMode::preview, diff) writes nothing, lists as a run's preview
// does and ends with "Preview: N of M records would be put back; nothing was
// written." ("The run it would undo did not finish."). A missing or empty
// journal, or one whose runs are all undone, is nothing to undo, with a line
// that says so.
ExitStatus runUndo(const RunOptions& options, Console& console);

// The banner's four lines.
void showBanner(Console& console);
