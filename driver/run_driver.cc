#include "driver/run_driver.h"

#include <algorithm>
#include <span>
#include <vector>
#include <csignal>

#include "console/key_prompt.h"
#include "console/standard_streams.h"
#include "console/progress_display.h"
#include "driver/identity.h"
#include "passes/shared_word_tally.h"
#include "filebase/bbs_config.h"
#include "filebase/data_file.h"
#include "filebase/keep_file.h"
#include "filebase/undo_journal.h"
#include "host/host_file.h"
#include "host/host_stop.h"
#include "host/run_failure.h"
#include "passes/area_passes.h"
#include "passes/stop_request.h"
#include "passes/undo_pass.h"
#include "runlog/run_log.h"
#include "text/case_cleaner.h"
#include "text/count_text.h"
#include "text/keep_suggestion.h"

namespace {

constexpr std::string_view kConfigName = "config.tg";
constexpr std::string_view kAreaListName = "fareas.dat";
constexpr std::string_view kConfigMissing = "quorl !(fatal-01): config.tg missing or is zero length";
constexpr std::string_view kAreaListMissing = "quorl !(fatal-02): fareas.dat missing or is zero length";
constexpr std::string_view kNoLogInAPreview = "-L ignored: a preview writes no entry to QUORL.LOG.";
constexpr std::string_view kNoLogInAnUndo = "-L ignored: an undo writes no entry to QUORL.LOG.";
constexpr std::string_view kNoJournal = "Nothing to undo: no QUORL.UND here.";
constexpr std::string_view kAllUndone = "Nothing to undo: every run kept in QUORL.UND is undone.";
constexpr std::string_view kRunUnfinished = "The run it undid did not finish.";
constexpr std::string_view kPreviewedRunUnfinished = "The run it would undo did not finish.";
constexpr std::string_view kNothingToForget = "Nothing to forget: no QUORL.UND here.";
constexpr std::string_view kListOverItself =
    "standard output is QUORL.KEP itself: the shell emptied it before QUORL could read it; write to another file "
    "and add what you want with >>";

// A text of exactly 80 columns has already moved the cursor to the next
// line; ending the line again would leave a blank one under it.
void showLine(Console& console, Bytes text) {
  console.writeItem(text);
  if (text.empty() || console.column() != 1) console.endLine();
}

void showLine(Console& console, std::string_view text) { showLine(console, bytesOf(text)); }

// Thrown where standard output failed under a preview, which then stops at
// once: what it would show can no longer reach anyone.
struct PreviewOutputLost {};

void stopIfOutputLost(bool preview) {
  if (preview && standardOutputFailure() != 0) throw PreviewOutputLost{};
}

// Shows the lines of a failure (or a fatal message) as screen rows, then
// `ownLine` where there is one, a line of QUORL's own that says where it
// looked; and when standard output is not a terminal writes them to standard
// error too, where cron's mail and a shell's redirection keep them apart
// from the output. Not when standard error is standard output itself
// (`> out 2>&1`), nor when the screen is on standard error already.
void showFailureLines(Console& console, std::span<const ByteString> rows, Bytes ownLine = {}) {
  auto show = [&](Console& on) {
    for (const ByteString& row : rows) showLine(on, row);
    if (!ownLine.empty()) on.writeLine(ownLine);
    on.flush();
  };
  show(console);
  if (console.descriptor() != kStandardOutput || isTerminal(kStandardOutput) || standardErrorIsStandardOutput()) {
    return;
  }
  Console errors(kStandardError);
  show(errors);
}

// `hostPath` from the root, for a sysop to find it from anywhere.
std::string fromTheRoot(const std::string& hostPath) {
  const bool fromRoot = hostPath.starts_with(host_file::kPathSeparator) || hostPath.starts_with('/') ||
                        (hostPath.size() > 1 && hostPath[1] == ':');
  return fromRoot ? hostPath : host_file::currentDirectory() + host_file::kPathSeparator + hostPath;
}

// Whether the start-up checks delete an empty config.tg or area list: a run
// does, a preview and an undo do not.
enum class EmptyFiles { deleted, kept };

// True when the open `file`, built as `name`, is empty; it is then closed
// with every other file of the run and, where `empty` says so, deleted if it
// is still that empty file.
bool closeIfEmpty(FileSession& session, Bytes name, DataFile& file, EmptyFiles empty) {
  if (file.size() != 0) return false;
  FileIdentity identity = file.identity();
  session.closeAll();
  if (empty == EmptyFiles::deleted) session.deleteIfStillEmpty(name, identity);
  return true;
}

// The failure's message and place, "Disk full (writing FILES/GAMES.FB)",
// under it, indented, what the sysop needs to put it right, and `advice`
// where there is more to say.
void showFailure(Console& console, const RunFailure& failure, std::string_view advice = {}) {
  ByteString line = bytesOf(failure.message);
  if (!failure.operation.empty()) {
    append(line, " (");
    append(line, failure.operation);
    append(line, " ");
    append(line, failure.name);
    append(line, ")");
  }
  console.endLine();
  ByteString detail = bytesOf("  ");
  append(detail, failure.detail);
  std::vector<ByteString> lines = {line};
  if (!failure.detail.empty()) lines.push_back(detail);
  if (!advice.empty()) lines.push_back(bytesOf(advice));
  showFailureLines(console, lines);
}

// Where the start-up checks found the base.
struct BaseStart {
  BbsPaths paths;
  ByteString areaListName;
};

// The start-up checks: config.tg, taken with the base's lock of `lockKind`,
// and the area list it leads to; nothing, once the fatal line is shown, when
// either is missing or empty. An empty one is deleted as `empty` says.
std::optional<BaseStart> startOnBase(FileSession& session, Console& console, LockKind lockKind, EmptyFiles empty) {
  BaseStart base;
  // Both files are only read: neither a run nor a preview writes them.
  std::optional<DataFile> config = DataFile::openExisting(session, bytesOf(kConfigName), Purpose::read);
  if (config) session.lockBase(*config, lockKind);
  if (!config || closeIfEmpty(session, bytesOf(kConfigName), *config, empty)) {
    std::string where = "  looked for config.tg in " + host_file::currentDirectory() +
                        "; start QUORL in the BBS's main directory";
    const ByteString rows[] = {bytesOf(kConfigMissing)};
    showFailureLines(console, rows, bytesOf(where));
    return std::nullopt;
  }
  base.paths = readBbsPaths(*config);
  base.areaListName = concat(base.paths.dataPath, bytesOf(kAreaListName));
  std::optional<DataFile> areaList = DataFile::openExisting(session, base.areaListName, Purpose::read);
  if (!areaList || closeIfEmpty(session, base.areaListName, *areaList, empty)) {
    session.closeAll();
    ByteString where = bytesOf("  looked for fareas.dat as ");
    append(where, base.areaListName);
    append(where, " (" + fromTheRoot(session.hostPaths().resolve(base.areaListName, FileOperation::opening)) + ")");
    const ByteString rows[] = {bytesOf(kAreaListMissing)};
    showFailureLines(console, rows, where);
    return std::nullopt;
  }
  session.closeAll();
  return base;
}


// A count in the summary's form, without the blanks around it.
std::string bareCount(std::uint64_t count) {
  std::string text = countText(count);
  return text.substr(1, text.size() - 2);
}

// The preview's last line, for `changedRecords` of `recordCount` records.
std::string previewLine(std::uint64_t changedRecords, std::uint64_t recordCount) {
  return "Preview: " + bareCount(changedRecords) + " of " + bareCount(recordCount) +
         " records would change; nothing was written.";
}

// A run's line after its summary, for `changedRecords` of `recordCount`
// records: what it changed, and whether an undo can put it back.
std::string changedLine(std::uint64_t changedRecords, std::uint64_t recordCount, JournalUse journal) {
  std::string line = "Changed: " + bareCount(changedRecords) + " of " + bareCount(recordCount) + " records";
  if (changedRecords == 0) return line + ".";
  return line + (journal == JournalUse::keep ? "; quorl --undo puts them back." : "; no undo journal was kept.");
}

// A text as the listing shows it: without the NULs and blanks that pad it.
Bytes withoutPadding(Bytes text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == 0 || text[end - 1] == ' ')) --end;
  return text.first(end);
}

// The preview's listing of the changes, rows above the progress line (see
// run_driver.h for their form).
class ChangeListing {
 public:
  static constexpr int kRecordsPerFlush = 64;

  explicit ChangeListing(Console& console) : console_(console) {}

  // The passes over the area named `areaName` come next.
  void startArea(Bytes areaName) {
    area_.assign(areaName.begin(), areaName.end());
    file_.clear();
  }

  void show(Bytes fileName, const RecordChange& change) {
    if (!std::equal(fileName.begin(), fileName.end(), file_.begin(), file_.end())) {
      file_.assign(fileName.begin(), fileName.end());
      ByteString header = area_;
      append(header, ": ");
      append(header, fileName);
      console_.writeAbove(header);
    }
    console_.writeAbove("  record " + std::to_string(change.recordNumber));
    Bytes before = withoutPadding(change.before);
    Bytes after = withoutPadding(change.after);
    // Where colours are shown, the letters that change are in bold. Only
    // letters change, so the two texts line up byte for byte.
    emphasis_.assign(2, 0);
    if (console_.coloursShown()) {
      for (std::size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
        emphasis_.push_back(i >= before.size() || i >= after.size() || before[i] != after[i]);
      }
    }
    row_ = bytesOf("- ");
    console_.writeAbove(append(row_, before), RowColour::removed, emphasis_);
    row_ = bytesOf("+ ");
    console_.writeAbove(append(row_, after), RowColour::added, emphasis_);
    // The rows go out in batches: one system call per record would take
    // most of a long listing's time, and the batch keeps what is held small.
    if (++recordsHeld_ == kRecordsPerFlush) {
      console_.flush();
      recordsHeld_ = 0;
      stopIfOutputLost(true);
    }
  }

 private:
  Console& console_;
  ByteString area_;
  // The file whose header was shown last within the area.
  ByteString file_;
  // A row and its bold cells, kept for their room.
  ByteString row_;
  ByteString emphasis_;
  int recordsHeld_ = 0;
};

// A list sent to the very file that the run reads as QUORL.KEP (found by the
// name rules, whatever name the shell was given) would replace the sysop's
// list with one made without it: the shell has already emptied it.
void refuseListOverTheKeepList(FileSession& session) {
  FileIdentity output;
  if (!host_file::standardOutputFile(output)) return;
  const ByteString name = bytesOf(kKeepListName);
  std::optional<DataFile> keepFile = DataFile::openExisting(session, name, Purpose::read);
  if (!keepFile) return;
  const FileIdentity kept = keepFile->identity();
  keepFile->close();
  if (kept.device == output.device && kept.file == output.file) {
    throw failureOf(failure::kFileAlreadyOpen, FileOperation::writing, name, bytesOf(kListOverItself));
  }
}

// The walk over the area list that a run and an undo share: the list is
// opened again (gone since the check, it is a file that was not found), and
// each area in turn is shown on the progress line and, where it has a name,
// handed to `visit` after `listing` is told of it. Returns the bytes of the
// list read.
template <typename Visit>
std::int64_t walkAreas(FileSession& session, Bytes areaListName, ProgressDisplay& progress, ChangeListing& listing,
                       bool preview, Visit visit) {
  std::optional<DataFile> areaList = DataFile::openExisting(session, areaListName, Purpose::read);
  if (!areaList) throw failureOf(failure::kFileNotFound, FileOperation::opening, areaListName);
  const std::int64_t areaListSize = areaList->size();
  std::int64_t areaBytesDone = 0;
  while (areaList->position() < areaList->size()) {
    AreaEntry area = readAreaEntry(*areaList);
    areaBytesDone += area.recordLength;
    progress.showAreaProgress(area.fileName, areaBytesDone, areaListSize);
    stopIfOutputLost(preview);
    if (!area.hasName) continue;
    listing.startArea(area.fileName);
    visit(area);
  }
  areaList->close();
  return areaBytesDone;
}

// After a failure was shown: every file closed, and on the console a key
// waited for, so that the message is seen before the screen goes; not after
// a stop, whose sysop wants the prompt back.
ExitStatus endFailedRun(FileSession& session, const RunOptions& options, Console& console) {
  session.closeAllQuietly();
  // A screen that can no longer be written shows no prompt to answer, and
  // a stopped run's sysop wants the prompt back.
  if (options.interactivity == Interactivity::console && console.failure() == 0 && !StopRequest{}.requested())
    waitForKey(console);
  return kExitRunFailure;
}

// The last line of a stopped run: what it changed, and whether --undo can put
// that back (not after a run that keeps no journal).
std::string stoppedLine(std::uint64_t changedRecords, JournalUse journal) {
  if (changedRecords == 0) return "Stopped: nothing was changed.";
  std::string line = "Stopped: " + bareCount(changedRecords) + " records changed";
  return line + (journal == JournalUse::keep ? "; quorl --undo puts them back." : ".");
}

// Where a run or a preview ends that the sysop stopped: the passes stopped
// between two blocks, every write before made in full and none after begun.
// The journal marks the run stopped and goes to stable storage, so that
// --undo puts back all that was changed; then the files are closed and the
// last line says what was done. A failure on the way is shown as any other.
ExitStatus endStoppedRun(FileSession& session, UndoJournal& journal, const RunTotals& totals,
                         const RunOptions& options, Console& console) {
  const bool preview = !writesBase(options.kind);
  try {
    if (!preview) journal.markStopped(readLocalClock(), {totals.recordCount, totals.changedRecords, totals.areaFileBytes});
    session.closeAll();
  } catch (const RunFailure& failure) {
    journal.flushQuietly();
    showFailure(console, failure);
    return endFailedRun(session, options, console);
  }
  console.endLine();
  console.writeLine(preview ? std::string("Stopped.") : stoppedLine(totals.changedRecords, options.journal));
  console.flush();
  return StopRequest{}.signal() == SIGTERM ? kExitTerminated : kExitInterrupted;
}

// The start of an undo and of --forget-undo: the start-up checks under the
// base's lock (shared for a preview), so that no run adds to the journal
// meanwhile, deleting nothing (an empty config.tg stays for the run to find);
// then QUORL.UND, into `journal` where it is there, never through other
// names. Nothing, once fatal-01 or fatal-02 was shown.
std::optional<BaseStart> startOnJournal(FileSession& session, Console& console, bool preview,
                                        std::optional<DataFile>& journal) {
  std::optional<BaseStart> base =
      startOnBase(session, console, preview ? LockKind::shared : LockKind::exclusive, EmptyFiles::kept);
  if (!base) return base;
  std::optional<DataFile> opened =
      DataFile::openExisting(session, bytesOf(kJournalName), preview ? Purpose::read : Purpose::rewrite,
                             OtherNames::refused);
  if (opened) journal.emplace(std::move(*opened));
  return base;
}

// Given -L, an undo (and --forget-undo) says as the last line of its screen,
// however it ends, that it wrote no log entry; this says it, and flushes.
auto undoLogNote(const RunOptions& options, Console& console) {
  const bool preview = !writesBase(options.kind);
  const bool noteNoLog = logRequested(commandText(options.arguments));
  return [preview, noteNoLog, &console] {
    if (noteNoLog) console.writeLine(preview ? kNoLogInAPreview : kNoLogInAnUndo);
    console.flush();
  };
}

}  // namespace

void showBanner(Console& console) {
  using namespace identity;
  console.endLine();
  std::string title = std::string(kProgramName) + " " + std::string(kProgramVersion) + " " + std::string(kProgramTitle);
  showLine(console, title);
  std::string byline = std::string(kProgramAuthor) + " " + std::string(kReleaseDate) + " " + std::string(kReleaseNote);
  showLine(console, byline);
  console.endLine();
  console.flush();
}

ExitStatus showUnexpectedFailure(Console& console, const char* what) {
  showFailure(console, RunFailure{"Unexpected failure", {}, {}, bytesOf(what)});
  return kExitRunFailure;
}

RunKind runKindOf(RunMode mode, bool suggestKeep, RunAction action) {
  const bool diff = mode == RunMode::diff;
  if (action == RunAction::forgetUndo) return mode == RunMode::rewrite ? RunKind::forget : RunKind::forgetPreview;
  if (action == RunAction::undo || action == RunAction::undoAll) {
    return mode == RunMode::rewrite ? RunKind::undo : diff ? RunKind::undoDiff : RunKind::undoPreview;
  }
  if (suggestKeep) return diff ? RunKind::suggestWithDiff : RunKind::suggest;
  return mode == RunMode::rewrite ? RunKind::run : diff ? RunKind::diff : RunKind::preview;
}

ExitStatus runQuorl(const RunOptions& options, Console& console) {
  if (forgets(options.kind)) return forgetUndo(options, console);
  if (undoes(options.kind)) return runUndo(options, console);
  const bool preview = !writesBase(options.kind);
  // A preview given -L says, as the last line of its screen however it ends,
  // that it wrote no log entry.
  const bool noteNoLog = preview && logRequested(commandText(options.arguments));
  auto noteIgnoredLog = [&] {
    if (noteNoLog) console.writeLine(kNoLogInAPreview);
    console.flush();
  };
  FileSession session;
  RunTotals totals;
  CaseCleaner cleaner(options.letters);
  // The one pool of the run: the word tally needs more workers than the
  // blocks do.
  WorkerPool pool(runThreadBudget(suggestsKeepList(options.kind) ? ThreadUse::blocksAndWords : ThreadUse::blocks));
  ProgressDisplay progress(console);
  RunLog runLog;
  ChangeListing listing(console);

  UndoJournal journal(session, options.journal, options.letters, readLocalClock());

  // From here a stop asked for ends the run where the passes poll for it.
  host_stop::catchStops();
  showBanner(console);
  try {
    std::optional<BaseStart> base =
        startOnBase(session, console, preview ? LockKind::shared : LockKind::exclusive,
                    preview ? EmptyFiles::kept : EmptyFiles::deleted);
    if (!base) {
      noteIgnoredLog();
      return kExitFatal;
    }
    const BbsPaths& paths = base->paths;

    if (suggestsKeepList(options.kind)) refuseListOverTheKeepList(session);
    const KeepList keepList = readKeepList(session, options.letters);
    progress.showStart(paths.dataPath);
    // The host's request to stop, where the caller hands none of its own.
    const StopRequest hostStop;
    AreaPasses passes(session, paths, totals, cleaner, pool, preview ? PassMode::preview : PassMode::rewrite);
    passes.setKeepList(keepList);
    passes.setStopRequest(options.stop != nullptr ? *options.stop : hostStop);
    if (listsChanges(options.kind)) {
      passes.setChangeListener([&](Bytes fileName, const RecordChange& change) { listing.show(fileName, change); });
    }
    std::optional<SharedWordTally> tally;
    if (suggestsKeepList(options.kind)) {
      tally.emplace(options.letters, pool);
      passes.setWordTally(*tally);
    }
    if (!preview) passes.setJournal(journal);
    totals.areaBytesDone = walkAreas(session, base->areaListName, progress, listing, preview, [&](const AreaEntry& area) {
      passes.runFileListPass(area);
      passes.runExtDescPass(area);
    });
    if (!preview) {
      journal.markComplete(readLocalClock(), {totals.recordCount, totals.changedRecords, totals.areaFileBytes});
    }
    session.closeAll();

    progress.showSummary(totals.recordCount);
    if (!preview) console.writeLine(changedLine(totals.changedRecords, totals.recordCount, options.journal));
    if (journal.runsDropped() != 0) {
      console.writeLine("QUORL.UND keeps the last " + std::to_string(journal.runsKept()) + " runs; the " +
                        std::to_string(journal.runsDropped()) + " oldest can no longer be undone.");
    }
    if (preview) {
      console.writeLine(previewLine(totals.changedRecords, totals.recordCount));
      // A list that cannot be written all is noted as the output's failure,
      // which the exit status tells: a cut list saved as QUORL.KEP would look
      // whole.
      if (suggestsKeepList(options.kind)) writeStandardOutput(suggestedKeepList(tally->finish(), keepList));
      noteIgnoredLog();
      return kExitSuccess;
    }
    runLog.writeRunLog(session, options.arguments, bytesOf(identity::kProgramName),
                       bytesOf(identity::kProgramVersion), totals.recordCount);
    // The run log is still open; closing it is the last thing that can fail.
    session.closeAll();
    return kExitSuccess;
  } catch (const RunFailure& failure) {
    journal.flushQuietly();
    // A journal that could not be read (damaged, or of an earlier QUORL)
    // carries its own advice.
    const bool advise = journal.failed() && options.journal == JournalUse::keep && failure.operation != "reading";
    showFailure(console, failure, advise ? "  " + std::string(kJournalAdvice) : std::string());
    noteIgnoredLog();
    return endFailedRun(session, options, console);
  } catch (const PreviewOutputLost&) {
    session.closeAllQuietly();
    return kExitRunFailure;
  } catch (const RunStopped&) {
    ExitStatus status = endStoppedRun(session, journal, totals, options, console);
    noteIgnoredLog();
    return status;
  }
}

ExitStatus runUndo(const RunOptions& options, Console& console) {
  const bool preview = !writesBase(options.kind);
  const auto noteIgnoredLog = undoLogNote(options, console);
  FileSession session;
  ProgressDisplay progress(console);
  ChangeListing listing(console);

  showBanner(console);
  try {
    std::optional<DataFile> journalFile;
    std::optional<BaseStart> base = startOnJournal(session, console, preview, journalFile);
    if (!base) {
      noteIgnoredLog();
      return kExitFatal;
    }
    if (!journalFile || journalFile->size() == 0) {
      session.closeAll();
      console.writeLine(kNoJournal);
      noteIgnoredLog();
      return kExitSuccess;
    }
    // The whole journal is read and checked before anything is written.
    JournalLayout layout = readJournalLayout(*journalFile);
    std::vector<JournalRun*> runs;  // newest first
    for (auto run = layout.runs.rbegin(); run != layout.runs.rend(); ++run) {
      if (run->undone) continue;
      runs.push_back(&*run);
      if (options.undoScope == UndoScope::lastRun) break;
    }
    if (runs.empty()) {
      session.closeAll();
      console.writeLine(kAllUndone);
      noteIgnoredLog();
      return kExitSuccess;
    }

    progress.showStart(base->paths.dataPath);
    UndoCounts total;
    bool unfinished = false;
    std::vector<std::string> undoing;
    std::optional<RunFailure> markFailure;
    for (JournalRun* run : runs) {
      UndoPass pass(session, base->paths, *journalFile, *run, preview ? PassMode::preview : PassMode::rewrite);
      if (listsChanges(options.kind)) {
        pass.setChangeListener([&](Bytes fileName, const RecordChange& change) { listing.show(fileName, change); });
        pass.setAreaListener([&](Bytes areaName) { listing.startArea(areaName); });
      }
      pass.indexRun();
      walkAreas(session, base->areaListName, progress, listing, preview, [&](const AreaEntry& area) { pass.noteArea(area); });
      pass.putBack();
      total.recordCount += pass.counts().recordCount;
      total.putBack += pass.counts().putBack;
      unfinished = unfinished || run->ending != RunEnd::complete;
      undoing.push_back("Undoing the run of " + runTime(run->started) + " (" + bareCount(run->recordCount) +
                        " records changed).");
      if (preview) continue;
      // What was put back is said even when the mark cannot be made: the
      // next undo finds those records back.
      try {
        markUndone(*journalFile, layout, *run, readLocalClock(), pass.counts().putBack, pass.counts().leftAlone());
      } catch (const RunFailure& failure) {
        markFailure = failure;
        break;
      }
    }
    if (markFailure) {
      session.closeAllQuietly();
    } else {
      session.closeAll();
    }

    progress.showSummary(total.recordCount);
    if (!preview) {
      for (const std::string& line : undoing) console.writeLine(line);
    }
    std::string put = bareCount(total.putBack) + " of " + bareCount(total.recordCount) + " records";
    if (preview) {
      console.writeLine("Preview: " + put + " would be put back; nothing was written.");
    } else {
      console.writeLine("Undo: " + put + " put back; " + bareCount(total.leftAlone()) +
                            " changed since and were left as they are.");
    }
    if (unfinished) console.writeLine(preview ? kPreviewedRunUnfinished : kRunUnfinished);
    if (markFailure) {
      showFailure(console, *markFailure);
      noteIgnoredLog();
      return endFailedRun(session, options, console);
    }
    noteIgnoredLog();
    return kExitSuccess;
  } catch (const RunFailure& failure) {
    showFailure(console, failure);
    noteIgnoredLog();
    return endFailedRun(session, options, console);
  } catch (const PreviewOutputLost&) {
    session.closeAllQuietly();
    return kExitRunFailure;
  }
}

ExitStatus forgetUndo(const RunOptions& options, Console& console) {
  // A preview says what it would empty, and writes nothing.
  const bool preview = !writesBase(options.kind);
  const auto noteIgnoredLog = undoLogNote(options, console);
  FileSession session;
  showBanner(console);
  try {
    std::optional<DataFile> journalFile;
    std::optional<BaseStart> base = startOnJournal(session, console, preview, journalFile);
    if (!base) {
      noteIgnoredLog();
      return kExitFatal;
    }
    if (!journalFile) {
      session.closeAll();
      console.writeLine(kNothingToForget);
      noteIgnoredLog();
      return kExitSuccess;
    }
    // A journal that cannot be read (damaged, or of an earlier QUORL) goes
    // too: that is what it is emptied for.
    std::optional<std::size_t> kept;
    try {
      JournalLayout layout = readJournalLayout(*journalFile, LayoutCheck::runsOnly);
      kept = std::size_t(
          std::count_if(layout.runs.begin(), layout.runs.end(), [](const JournalRun& run) { return !run.undone; }));
    } catch (const RunFailure&) {
    }
    const std::string runs = kept ? std::to_string(*kept) + " runs" : std::string("its runs");
    if (preview) {
      session.closeAll();
      console.writeLine("Preview: emptying QUORL.UND would forget " + runs + "; nothing was written.");
      noteIgnoredLog();
      return kExitSuccess;
    }
    journalFile->cutTo(0);
    journalFile->flushToDisk();
    session.closeAll();
    console.writeLine("QUORL.UND emptied: " + runs + " can no longer be undone.");
    noteIgnoredLog();
    return kExitSuccess;
  } catch (const RunFailure& failure) {
    showFailure(console, failure);
    noteIgnoredLog();
    return endFailedRun(session, options, console);
  }
}
