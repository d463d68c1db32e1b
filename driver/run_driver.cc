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

void showLine(Console& console, Bytes text) {
  console.writeItem(text);
  console.endLine();
}

void showLine(Console& console, std::string_view text) { showLine(console, bytesOf(text)); }

// True when the open `file`, built as `name`, is empty; it is then closed
// with every other file of the run and deleted, so that a missing file (which
// the open created) stays missing and an empty one goes.
bool closeAndDeleteIfEmpty(FileSession& session, Bytes name, DataFile& file) {
  if (file.size() != 0) return false;
  session.closeAll();
  session.deleteFile(name);
  return true;
}

void showFailure(Console& console, const RunFailure& failure) {
  ByteString line = bytesOf(failure.message);
  append(line, " (");
  append(line, failure.operation);
  append(line, " ");
  append(line, failure.name);
  append(line, ")");
  console.endLine();
  showLine(console, line);
  console.flush();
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
      DataFile config = DataFile::openOrCreate(session, bytesOf(kConfigName));
      if (closeAndDeleteIfEmpty(session, bytesOf(kConfigName), config)) {
        showLine(console, kConfigMissing);
        console.flush();
        return kExitFatal;
      }
      paths = readBbsPaths(config);
      areaListName = concat(paths.dataPath, bytesOf(kAreaListName));
      DataFile areaList = DataFile::openOrCreate(session, areaListName);
      if (closeAndDeleteIfEmpty(session, areaListName, areaList)) {
        showLine(console, kAreaListMissing);
        console.flush();
        return kExitFatal;
      }
      session.closeAll();
    }

    progress.showStart(paths.dataPath);
    AreaPasses passes(session, paths, totals, cleaner);
    DataFile areaList = DataFile::openOrCreate(session, areaListName);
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
