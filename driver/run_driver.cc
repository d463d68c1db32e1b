#include "driver/run_driver.h"

#include "console/key_prompt.h"
#include "console/progress_display.h"
#include "driver/identity.h"
#include "filebase/area_passes.h"
#include "filebase/bbs_config.h"
#include "filebase/data_file.h"
#include "filebase/run_failure.h"
#include "runlog/run_log.h"
#include "text/case_cleaner.h"

namespace {

constexpr std::string_view kConfigName = "config.tg";
constexpr std::string_view kAreaListName = "fareas.dat";
constexpr std::string_view kConfigMissing = "quorl !(fatal-01): config.tg missing or is zero length";
constexpr std::string_view kAreaListMissing = "quorl !(fatal-02): fareas.dat missing or is zero length";

// A text of exactly 80 columns has already moved the cursor to the next
// line; ending the line again would leave a blank one under it.
void showLine(Console& console, Bytes text) {
  console.writeItem(text);
  if (text.empty() || console.column() != 1) console.endLine();
}

void showLine(Console& console, std::string_view text) { showLine(console, bytesOf(text)); }

// True when the open `file`, built as `name`, is empty; it is then closed
// with every other file of the run and deleted, if it is still that empty
// file, so that an empty config.tg or area list goes.
bool closeAndDeleteIfEmpty(FileSession& session, Bytes name, DataFile& file) {
  if (file.size() != 0) return false;
  FileIdentity identity = file.identity();
  session.closeAll();
  session.deleteIfStillEmpty(name, identity);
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

// The area list again, for the walk; gone since the check, it is a file that
// was not found.
DataFile openAreaList(FileSession& session, Bytes name) {
  std::optional<DataFile> areaList = DataFile::openExisting(session, name, Purpose::read);
  if (!areaList) throw failureOf(failure::kFileNotFound, FileOperation::opening, name);
  return std::move(*areaList);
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

ExitStatus runQuorl(std::span<const ByteString> arguments, Console& console, Interactivity interactivity) {
  FileSession session;
  RunTotals totals;
  CaseCleaner cleaner;
  ProgressDisplay progress(console);
  RunLog runLog;

  showBanner(console);
  try {
    BbsPaths paths;
    ByteString areaListName;
    {
      // Both files are only read: the run never writes them.
      std::optional<DataFile> config = DataFile::openExisting(session, bytesOf(kConfigName), Purpose::read);
      if (config) session.lockBase(*config, LockKind::exclusive);
      if (!config || closeAndDeleteIfEmpty(session, bytesOf(kConfigName), *config)) {
        showLine(console, kConfigMissing);
        console.flush();
        return kExitFatal;
      }
      paths = readBbsPaths(*config);
      areaListName = concat(paths.dataPath, bytesOf(kAreaListName));
      std::optional<DataFile> areaList = DataFile::openExisting(session, areaListName, Purpose::read);
      if (!areaList || closeAndDeleteIfEmpty(session, areaListName, *areaList)) {
        session.closeAll();
        showLine(console, kAreaListMissing);
        console.flush();
        return kExitFatal;
      }
      session.closeAll();
    }

    progress.showStart(paths.dataPath);
    AreaPasses passes(session, paths, totals, cleaner);
    DataFile areaList = openAreaList(session, areaListName);
    const std::int64_t areaListSize = areaList.size();
    while (areaList.position() < areaList.size()) {
      AreaEntry area = readAreaEntry(areaList);
      totals.areaBytesDone += area.recordLength;
      progress.showAreaProgress(area.fileName, totals.areaBytesDone, areaListSize);
      if (!area.hasName) continue;
      passes.runFileListPass(area);
      passes.runExtDescPass(area);
    }
    session.closeAll();

    progress.showSummary(totals.recordCount);
    runLog.writeRunLog(session, arguments, bytesOf(identity::kProgramName), bytesOf(identity::kProgramVersion),
                       totals.recordCount);
    // The run log is still open; closing it is the last thing that can fail.
    session.closeAll();
    return kExitSuccess;
  } catch (const RunFailure& failure) {
    showFailure(console, failure);
    session.closeAllQuietly();
    if (interactivity == Interactivity::console) waitForKey(console);
    return kExitRunFailure;
  }
}
