#include "driver/run_driver.h"

#include <algorithm>

#include "console/key_prompt.h"
#include "console/progress_display.h"
#include "driver/identity.h"
#include "driver/shared_word_tally.h"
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
constexpr std::string_view kAllUndone = "Nothing to undo: every run kept in QUORL.UND is undone.";
constexpr std::string_view kRunUnfinished = "The run it undid did not finish.";
constexpr std::string_view kPreviewedRunUnfinished = "The run it would undo did not finish.";
constexpr std::string_view kNothingToForget = "Nothing to forget: no QUORL.UND here.";

// A text of exactly 80 columns has already moved the cursor to the next
// line; ending the line again would leave a blank one under it.
void showLine(Console& console, Bytes text) {
  console.writeItem(text);
  if (text.empty() || console.column() != 1) console.endLine();
}

void showLine(Console& console, std::string_view text) { showLine(console, bytesOf(text)); }

// True when the open `file`, built as `name`, is empty; it is then closed
// with every other file of the run and, by a rewrite, deleted if it is still
// that empty file, so that an empty config.tg or area list goes.
bool closeIfEmpty(FileSession& session, Bytes name, DataFile& file, RunMode mode) {
  if (file.size() != 0) return false;
  FileIdentity identity = file.identity();
  session.closeAll();
  if (mode == RunMode::rewrite) session.deleteIfStillEmpty(name, identity);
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
// either is missing or empty. An empty one is deleted by a rewrite.
std::optional<BaseStart> startOnBase(FileSession& session, Console& console, LockKind lockKind, RunMode mode) {
  BaseStart base;
  // Both files are only read: neither a run nor a preview writes them.
  std::optional<DataFile> config = DataFile::openExisting(session, bytesOf(kConfigName), Purpose::read);
  if (config) session.lockBase(*config, lockKind);
  if (!config || closeIfEmpty(session, bytesOf(kConfigName), *config, mode)) {
    showLine(console, kConfigMissing);
    console.flush();
    return std::nullopt;
  }
  base.paths = readBbsPaths(*config);
  base.areaListName = concat(base.paths.dataPath, bytesOf(kAreaListName));
  std::optional<DataFile> areaList = DataFile::openExisting(session, base.areaListName, Purpose::read);
  if (!areaList || closeIfEmpty(session, base.areaListName, *areaList, mode)) {
    session.closeAll();
    showLine(console, kAreaListMissing);
    console.flush();
    return std::nullopt;
  }
  session.closeAll();
  return base;
}

// The area list again, for the walk; gone since the check, it is a file that
// was not found.
DataFile openAreaList(FileSession& session, Bytes name) {
  std::optional<DataFile> areaList = DataFile::openExisting(session, name, Purpose::read);
  if (!areaList) throw failureOf(failure::kFileNotFound, FileOperation::opening, name);
  return std::move(*areaList);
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

// After a failure was shown: every file closed, and on the console a key
// waited for, so that the message is seen before the screen goes.
ExitStatus endFailedRun(FileSession& session, const RunOptions& options, Console& console) {
  session.closeAllQuietly();
  if (options.interactivity == Interactivity::console) waitForKey(console);
  return kExitRunFailure;
}

// Given -L, an undo (and --forget-undo) says as the last line of its screen,
// however it ends, that it wrote no log entry; this says it, and flushes.
auto undoLogNote(const RunOptions& options, Console& console) {
  const bool preview = options.mode != RunMode::rewrite;
  const bool noteNoLog = logRequested(commandText(options.arguments));
  return [preview, noteNoLog, &console] {
    if (noteNoLog) showLine(console, preview ? kNoLogInAPreview : kNoLogInAnUndo);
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

ExitStatus runQuorl(const RunOptions& options, Console& console) {
  if (options.action == RunAction::forgetUndo) return forgetUndo(options, console);
  if (options.action != RunAction::recase) return runUndo(options, console);
  const bool preview = options.mode != RunMode::rewrite;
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
  ProgressDisplay progress(console);
  RunLog runLog;
  ChangeListing listing(console);

  UndoJournal journal(session, options.journal, options.letters, readLocalClock());

  showBanner(console);
  try {
    std::optional<BaseStart> base =
        startOnBase(session, console, preview ? LockKind::shared : LockKind::exclusive, options.mode);
    if (!base) {
      noteIgnoredLog();
      return kExitFatal;
    }
    const BbsPaths& paths = base->paths;

    const KeepList keepList = readKeepList(session, options.letters);
    progress.showStart(paths.dataPath);
    AreaPasses passes(session, paths, totals, cleaner, preview ? PassMode::preview : PassMode::rewrite);
    passes.setKeepList(keepList);
    if (options.mode == RunMode::diff) {
      passes.setChangeListener([&](Bytes fileName, const RecordChange& change) { listing.show(fileName, change); });
    }
    // The counting is shared out among helpers, one for each processor
    // beside the run's own, up to seven: beyond that the batches come too
    // slowly to keep more of them busy.
    std::optional<SharedWordTally> tally;
    if (options.suggestKeep) {
      tally.emplace(options.letters, std::min(host_file::usableProcessors(), 8u) - 1);
      passes.setTextListener([&](Bytes text) { tally->addText(text); });
    }
    if (!preview && journal.wantsWrites()) {
      passes.setWriteListener([&](const StretchWrite& write) {
        journal.keepWrite(write.fileName, write.identity, write.offset, write.recordSize, write.before, write.after);
      });
      passes.setDeletionListener([&](Bytes fileName) { journal.keepDeletion(fileName); });
    }
    // A journal that wants no more writes is told of none: the passes then
    // keep no copies of the blocks and write on every lane.
    auto forgetJournalOnceDone = [&] {
      if (!journal.wantsWrites()) passes.setWriteListener({});
    };
    DataFile areaList = openAreaList(session, base->areaListName);
    const std::int64_t areaListSize = areaList.size();
    while (areaList.position() < areaList.size()) {
      AreaEntry area = readAreaEntry(areaList);
      totals.areaBytesDone += area.recordLength;
      progress.showAreaProgress(area.fileName, totals.areaBytesDone, areaListSize);
      if (!area.hasName) continue;
      listing.startArea(area.fileName);
      passes.runFileListPass(area);
      forgetJournalOnceDone();
      passes.runExtDescPass(area);
      forgetJournalOnceDone();
    }
    if (!preview) {
      journal.markComplete(readLocalClock(), {totals.recordCount, totals.changedRecords, totals.areaFileBytes});
    }
    session.closeAll();

    progress.showSummary(totals.recordCount);
    if (journal.runsDropped() != 0) {
      showLine(console, "QUORL.UND keeps the last " + std::to_string(journal.runsKept()) + " runs; the " +
                            std::to_string(journal.runsDropped()) + " oldest can no longer be undone.");
    }
    if (preview) {
      showLine(console, previewLine(totals.changedRecords, totals.recordCount));
      // The list comes before the note, so that a failure to write it is
      // shown above the note as every failure is.
      if (options.suggestKeep) {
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
    // A journal that could not be read (damaged, or of an earlier QUORL)
    // carries its own advice.
    if (journal.failed() && options.journal == JournalUse::keep && failure.operation != "reading") {
      showLine(console, "  " + std::string(kJournalAdvice));
    }
    noteIgnoredLog();
    return endFailedRun(session, options, console);
  }
}

ExitStatus runUndo(const RunOptions& options, Console& console) {
  const bool preview = options.mode != RunMode::rewrite;
  const auto noteIgnoredLog = undoLogNote(options, console);
  FileSession session;
  ProgressDisplay progress(console);
  ChangeListing listing(console);

  showBanner(console);
  try {
    // An undo deletes nothing: an empty config.tg stays for the run to find.
    std::optional<BaseStart> base =
        startOnBase(session, console, preview ? LockKind::shared : LockKind::exclusive, RunMode::preview);
    if (!base) {
      noteIgnoredLog();
      return kExitFatal;
    }
    std::optional<DataFile> journalFile =
        DataFile::openExisting(session, bytesOf(kJournalName), preview ? Purpose::read : Purpose::rewrite);
    if (!journalFile || journalFile->size() == 0) {
      session.closeAll();
      showLine(console, kNoJournal);
      noteIgnoredLog();
      return kExitSuccess;
    }
    // The whole journal is read and checked before anything is written.
    JournalLayout layout = readJournalLayout(*journalFile);
    std::vector<JournalRun*> runs;  // newest first
    for (auto run = layout.runs.rbegin(); run != layout.runs.rend(); ++run) {
      if (run->undone) continue;
      runs.push_back(&*run);
      if (options.action == RunAction::undo) break;
    }
    if (runs.empty()) {
      session.closeAll();
      showLine(console, kAllUndone);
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
      if (options.mode == RunMode::diff) {
        pass.setChangeListener([&](Bytes fileName, const RecordChange& change) { listing.show(fileName, change); });
        pass.setAreaListener([&](Bytes areaName) { listing.startArea(areaName); });
      }
      pass.indexRun();
      DataFile areaList = openAreaList(session, base->areaListName);
      const std::int64_t areaListSize = areaList.size();
      std::int64_t areaBytesDone = 0;
      while (areaList.position() < areaList.size()) {
        AreaEntry area = readAreaEntry(areaList);
        areaBytesDone += area.recordLength;
        progress.showAreaProgress(area.fileName, areaBytesDone, areaListSize);
        if (!area.hasName) continue;
        pass.noteArea(area);
      }
      areaList.close();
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
      for (const std::string& line : undoing) showLine(console, line);
    }
    std::string put = bareCount(total.putBack) + " of " + bareCount(total.recordCount) + " records";
    if (preview) {
      showLine(console, "Preview: " + put + " would be put back; nothing was written.");
    } else {
      showLine(console, "Undo: " + put + " put back; " + bareCount(total.leftAlone()) +
                            " changed since and were left as they are.");
    }
    if (unfinished) showLine(console, preview ? kPreviewedRunUnfinished : kRunUnfinished);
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
  }
}

ExitStatus forgetUndo(const RunOptions& options, Console& console) {
  // A preview says what it would empty, and writes nothing.
  const bool preview = options.mode != RunMode::rewrite;
  const auto noteIgnoredLog = undoLogNote(options, console);
  FileSession session;
  showBanner(console);
  try {
    // Under the base's lock, so that no run adds to it meanwhile.
    std::optional<BaseStart> base =
        startOnBase(session, console, preview ? LockKind::shared : LockKind::exclusive, RunMode::preview);
    if (!base) {
      noteIgnoredLog();
      return kExitFatal;
    }
    std::optional<DataFile> journalFile =
        DataFile::openExisting(session, bytesOf(kJournalName), preview ? Purpose::read : Purpose::rewrite);
    if (!journalFile) {
      session.closeAll();
      showLine(console, kNothingToForget);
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
      showLine(console, "Preview: emptying QUORL.UND would forget " + runs + "; nothing was written.");
      noteIgnoredLog();
      return kExitSuccess;
    }
    journalFile->cutTo(0);
    journalFile->flushToDisk();
    session.closeAll();
    showLine(console, "QUORL.UND emptied: " + runs + " can no longer be undone.");
    noteIgnoredLog();
    return kExitSuccess;
  } catch (const RunFailure& failure) {
    showFailure(console, failure);
    noteIgnoredLog();
    return endFailedRun(session, options, console);
  }
}
