// The spine of one run: the banner, the start-up checks of config.tg and the
// area list, the walk over every area with its two passes, the summary and
// the run log. The driver owns the run-wide state (the FileSession with the
// open files, listings and block buffer; the paths, the totals, the one
// CaseCleaner, the progress display and the run log), creates it afresh for
// every run, and catches the one RunFailure that can end a run early.
//
// A preview walks the base the same way and shows the same screen, but opens
// every file for reading only, writes, creates and deletes nothing, shares
// the base's lock with other previews, and ends with one more line (a run
// ends with its own: "Changed: M of N records; quorl --undo puts them
// back.", "...; no undo journal was kept." without the journal, "Changed: 0
// of N records." when nothing changed):
// "Preview: N of M records would change; nothing was written.", M being the
// summary's count and N the records whose bytes a run would change (a short
// piece counts as one), both in the summary's number form.
//
// With the listing (RunKind::diff), every record that a run would change is
// shown above the progress line as the walk finds it: a header row
// "AREA: PATH" (the area's file name as stored, and the file's name as built)
// before the first such record of each file, then for each record the rows
// "  record N" (its 1-based number in the file), "- " and its text as it is,
// and "+ " and its text as a run makes it. A text is shown without its
// trailing NULs and blanks (an extended text is padded to 243 bytes with
// NULs); every byte goes through the console's character set, so a control
// byte is never sent raw. On a terminal a row longer than the screen's 80
// columns is continued on the next row; into a pipe or a file it is one line.
// So are the preview's, the undo's and the run's last lines and the notes
// (Console::writeLine).
//
// Where standard output fails, a preview stops at once (the exit status is
// main's to choose, from standardOutputFailure); a run goes on without its
// screen. A failure's lines and the fatal messages also go to standard error
// when standard output is not a terminal, unless the two are one file.
//
// With the suggested keep list, the preview counts every text as read, and after the
// preview line writes the suggested list to standard output; a list that
// cannot be written all is a failure of standard output, since a cut list
// saved as QUORL.KEP would look whole.
#pragma once

#include <span>

#include "console/console.h"
#include "driver/exit_status.h"
#include "filebase/undo_journal.h"
#include "passes/stop_request.h"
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

// Whether the run recases the base, puts back what the last run not undone
// changed, every run kept, or empties the journal.
enum class RunAction { recase, undo, undoAll, forgetUndo };

// What a run does, chosen once from the command line: a run that recases
// the base, its preview, its listing, the suggested keep list (with the
// listing or without), the undo of the last runs, its preview and its
// listing, and the emptying of the journal and its preview.
enum class RunKind { run, preview, diff, suggest, suggestWithDiff, undo, undoPreview, undoDiff, forget, forgetPreview };

// Which runs an undo puts back: the last one not yet undone, or every run
// the journal keeps, newest first.
enum class UndoScope { lastRun, everyRun };

// The kind of run that the command line's parsed words ask for (the parser
// has already let "--suggest-keep" win over "--undo").
RunKind runKindOf(RunMode mode, bool suggestKeep, RunAction action);

// Whether the run writes the base or its journal (a run, an undo, the
// emptying of the journal), lists each change, writes the suggested keep
// list, puts back runs, and empties the journal.
constexpr bool writesBase(RunKind kind) {
  return kind == RunKind::run || kind == RunKind::undo || kind == RunKind::forget;
}
constexpr bool listsChanges(RunKind kind) {
  return kind == RunKind::diff || kind == RunKind::suggestWithDiff || kind == RunKind::undoDiff;
}
constexpr bool suggestsKeepList(RunKind kind) { return kind == RunKind::suggest || kind == RunKind::suggestWithDiff; }
constexpr bool undoes(RunKind kind) {
  return kind == RunKind::undo || kind == RunKind::undoPreview || kind == RunKind::undoDiff;
}
constexpr bool forgets(RunKind kind) { return kind == RunKind::forget || kind == RunKind::forgetPreview; }

struct RunOptions {
  // The words after the program's name that are not QUORL's own options;
  // they matter only to the run log. The words must outlive the run.
  std::span<const ByteString> arguments;
  Interactivity interactivity = Interactivity::unattended;
  // With the suggested keep list (text/keep_suggestion.h) on standard
  // output, the console is the screen on standard error.
  RunKind kind = RunKind::run;
  // Which letters the run cleans and the keep list compares without case.
  Letters letters = Letters::ascii;
  // For a rewrite: whether it keeps the undo journal (see undo_journal.h).
  JournalUse journal = JournalUse::keep;
  // For an undo: which runs it puts back.
  UndoScope undoScope = UndoScope::lastRun;
  // Looked at by the passes after each block's write and before each file;
  // where it is requested they end by throwing RunStopped. None: the run is
  // not stopped. It must outlive the run.
  const StopRequest* stop = nullptr;
};

// Empties the journal QUORL.UND, with a line that says how many runs can no
// longer be undone; a preview (--dry-run, --diff) says so and writes nothing.
ExitStatus forgetUndo(const RunOptions& options, Console& console);

// Runs QUORL over the base in the current directory; an undo is runUndo.
ExitStatus runQuorl(const RunOptions& options, Console& console);

// Puts back what the last run of the journal not yet undone changed
// (UndoScope::lastRun), or every run kept, newest first (everyRun); see
// undo_pass.h. With the banner and the progress of a run, it ends with a line
// "Undoing the run of MM-DD-YYYY HH:MM:SS (R records changed)." for each run,
// newest first, then "Undo: N of M records put back; K changed since and were
// left as they are." with the totals, and marks each run undone; with "The
// run it undid did not finish." after it when a run it undid was stopped or
// killed. A mark that cannot be made is shown after those lines, exit 2. A
// preview (RunKind::undoPreview, undoDiff) writes nothing, lists as a run's preview
// does and ends with "Preview: N of M records would be put back; nothing was
// written." ("The run it would undo did not finish."). A missing or empty
// journal, or one whose runs are all undone, is nothing to undo, with a line
// that says so.
ExitStatus runUndo(const RunOptions& options, Console& console);

// The banner's four lines.
void showBanner(Console& console);

// For what nothing else caught (no memory to be had, a fault of QUORL's
// own): shows it as a run failure is shown, with `what` on the line under
// it, and returns the run failure's status.
ExitStatus showUnexpectedFailure(Console& console, const char* what);
