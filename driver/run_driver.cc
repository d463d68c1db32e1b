#include "driver/run_driver.h"

#include <algorithm>

#include "console/key_prompt.h"
#include "console/progress_display.h"
#include "driver/identity.h"
#include "passes/shared_word_tally.h"
#include "filebase/bbs_config.h"
#include "filebase/data_file.h"
#include "filebase/keep_file.h"
#include "filebase/undo_journal.h"
#include "host/host_file.h"
#include "host/run_failure.h"
#include "passes/area_passes.h"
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
constexpr std::string_view kStandardOutputName = "standard output";
constexpr std::string_view kNoLogInAnUndo = "-L ignored: an undo writes no entry to QUORL.LOG.";
constexpr std::string_view kNoJournal = "Nothing to undo: no QUORL.UND here.";
constexpr std::string_view kAlreadyUndone = "Nothing to undo: the last run was already undone.";
constexpr std::string_view kRunUnfinished = "The run it undid did not finish.";

// A text of exactly 80 columns has already moved the cursor to the next
// line; ending the line again would leave a blank one under it.
void showLine(Console& console, Bytes text) {
  console.writeItem(text);
  if (text.empty() || console.column() != 1) console.endLine();
}

void showLine(Console& console, std::string_view text) { showLine(console, bytesOf(text)); }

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
// and under it, indented, what the sysop needs to put it right.
void showFailure(Console& console, const RunFailure& failure) {
  ByteString line = bytesOf(failure.message);
  if (!failure.operation.empty()) {
    append(line, " (");
    append(line, failure.operation);
    append(line, " ");
    append(line, failure.name);
    append(line, ")");
  }
  console.endLine();
  showLine(console, line);
  if (!failure.detail.empty()) {
    ByteString detail = bytesOf("  ");
    append(detail, failure.detail);
    showLine(console, detail);
  }
  console.flush();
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
    showLine(console, kConfigMissing);
    console.flush();
    return std::nullopt;
  }
  base.paths = readBbsPaths(*config);
  base.areaListName = concat(base.paths.dataPath, bytesOf(kAreaListName));
  std::optional<DataFile> areaList = DataFile::openExisting(session, base.areaListName, Purpose::read);
  if (!areaList || closeIfEmpty(session, base.areaListName, *areaList, empty)) {
    session.closeAll();
    showLine(console, kAreaListMissing);
    console.flush();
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

// The walk over the area list that a run and an undo share: the list is
// opened again (gone since the check, it is a file that was not found), and
// each area in turn is shown on the progress line and, where it has a name,
// handed to `visit` after `listing` is told of it. Returns the bytes of the
// list read.
template <typename Visit>
std::int64_t walkAreas(FileSession& session, Bytes areaListName, ProgressDisplay& progress, ChangeListing& listing,
                       Visit visit) {
  std::optional<DataFile> areaList = DataFile::openExisting(session, areaListName, Purpose::read);
  if (!areaList) throw failureOf(failure::kFileNotFound, FileOperation::opening, areaListName);
  const std::int64_t areaListSize = areaList->size();
  std::int64_t areaBytesDone = 0;
  while (areaList->position() < areaList->size()) {
    AreaEntry area = readAreaEntry(*areaList);
    areaBytesDone += area.recordLength;
    progress.showAreaProgress(area.fileName, areaBytesDone, areaListSize);
    if (!area.hasName) continue;
    listing.startArea(area.fileName);
    visit(area);
  }
  areaList->close();
  return areaBytesDone;
}

// After a failure was shown: every file closed, and on the console a key
// waited for, so that the message is seen before the screen goes.
ExitStatus endFailedRun(FileSession& session, const RunOptions& options, Console& console) {
  session.closeAllQuietly();
  if (options.interactivity == Interactivity::console) waitForKey(console);
  return kExitRunFailure;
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
  if (action == RunAction::undo) {
    return mode == RunMode::rewrite ? RunKind::undo : diff ? RunKind::undoDiff : RunKind::undoPreview;
  }
  if (suggestKeep) return diff ? RunKind::suggestWithDiff : RunKind::suggest;
  return mode == RunMode::rewrite ? RunKind::run : diff ? RunKind::diff : RunKind::preview;
}

ExitStatus runQuorl(const RunOptions& options, Console& console) {
  if (undoes(options.kind)) return runUndo(options, console);
  const bool preview = !writesBase(options.kind);
  // A preview given -L says, as the last line of its screen however it ends,
  // that it wrote no log entry.
  const bool noteNoLog = preview && logRequested(commandText(options.arguments));
  auto noteIgnoredLog = [&] {
    if (noteNoLog) showLine(console, kNoLogInAPreview);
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

  UndoJournal journal(session, options.journal);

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

    const KeepList keepList = readKeepList(session, options.letters);
    progress.showStart(paths.dataPath);
    AreaPasses passes(session, paths, totals, cleaner, pool, preview ? PassMode::preview : PassMode::rewrite);
    passes.setKeepList(keepList);
    if (options.stop != nullptr) passes.setStopRequest(*options.stop);
    if (listsChanges(options.kind)) {
      passes.setChangeListener([&](Bytes fileName, const RecordChange& change) { listing.show(fileName, change); });
    }
    std::optional<SharedWordTally> tally;
    if (suggestsKeepList(options.kind)) {
      tally.emplace(options.letters, pool);
      passes.setWordTally(*tally);
    }
    if (!preview) journal.skipIfNothingToEmpty();
    if (!preview) passes.setJournal(journal, options.journal);
    totals.areaBytesDone = walkAreas(session, base->areaListName, progress, listing, [&](const AreaEntry& area) {
      passes.runFileListPass(area);
      passes.runExtDescPass(area);
    });
    if (!preview) journal.markComplete(readLocalClock(), {totals.recordCount, totals.changedRecords});
    session.closeAll();

    progress.showSummary(totals.recordCount);
    if (preview) {
      showLine(console, previewLine(totals.changedRecords, totals.recordCount));
      // The list comes before the note, so that a failure to write it is
      // shown above the note as every failure is.
      if (suggestsKeepList(options.kind)) {
        if (int error = writeStandardOutput(suggestedKeepList(tally->finish(), keepList))) {
          throw failureOf(failureMessage(error, FileOperation::writing).c_str(), FileOperation::writing,
                          bytesOf(kStandardOutputName));
        }
      }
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
    showFailure(console, failure);
    if (journal.failed() && options.journal == JournalUse::keep) showLine(console, "  " + std::string(kJournalAdvice));
    noteIgnoredLog();
    return endFailedRun(session, options, console);
  }
}

ExitStatus runUndo(const RunOptions& options, Console& console) {
  const bool preview = !writesBase(options.kind);
  // Given -L, an undo says as the last line of its screen, however it ends,
  // that it wrote no log entry.
  const bool noteNoLog = logRequested(commandText(options.arguments));
  auto noteIgnoredLog = [&] {
    if (noteNoLog) showLine(console, preview ? kNoLogInAPreview : kNoLogInAnUndo);
    console.flush();
  };
  FileSession session;
  ProgressDisplay progress(console);
  ChangeListing listing(console);

  showBanner(console);
  try {
    // An undo deletes nothing: an empty config.tg stays for the run to find.
    std::optional<BaseStart> base =
        startOnBase(session, console, preview ? LockKind::shared : LockKind::exclusive, EmptyFiles::kept);
    if (!base) {
      noteIgnoredLog();
      return kExitFatal;
    }
    std::optional<DataFile> journalFile =
        DataFile::openExisting(session, bytesOf(kJournalName), preview ? Purpose::read : Purpose::rewrite);
    // The whole journal is read and checked before anything is written.
    std::optional<JournalContents> contents;
    if (journalFile && journalFile->size() != 0) contents = readJournal(*journalFile);
    if (!contents || contents->undone) {
      session.closeAll();
      showLine(console, contents ? kAlreadyUndone : kNoJournal);
      noteIgnoredLog();
      return kExitSuccess;
    }

    progress.showStart(base->paths.dataPath);
    UndoPass pass(session, base->paths, *journalFile, *contents, preview ? PassMode::preview : PassMode::rewrite);
    if (listsChanges(options.kind)) {
      pass.setChangeListener([&](Bytes fileName, const RecordChange& change) { listing.show(fileName, change); });
    }
    walkAreas(session, base->areaListName, progress, listing, [&](const AreaEntry& area) { pass.runArea(area); });
    const UndoCounts& counts = pass.counts();
    if (!preview) markUndone(*journalFile, *contents, readLocalClock(), counts.putBack, counts.leftAlone());
    session.closeAll();

    progress.showSummary(counts.recordCount);
    std::string put = bareCount(counts.putBack) + " of " + bareCount(counts.recordCount) + " records";
    if (preview) {
      showLine(console, "Preview: " + put + " would be put back; nothing was written.");
    } else {
      showLine(console, "Undo: " + put + " put back; " + bareCount(counts.leftAlone()) +
                            " changed since and were left as they are.");
    }
    if (!contents->complete) showLine(console, kRunUnfinished);
    noteIgnoredLog();
    return kExitSuccess;
  } catch (const RunFailure& failure) {
    showFailure(console, failure);
    noteIgnoredLog();
    return endFailedRun(session, options, console);
  }
}
