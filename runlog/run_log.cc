/*
 * Decides from the command line whether a run is logged, and if so formats an entry and writes it
 * at the end of the log's text. writeRunLog joins the arguments through commandText, asks
 * logRequested and passes the clock's reading to appendRunEntry, which finds the place to write
 * and gets the bytes from runEntry. The opened file stays in file_, so the RunLog has to live
 * until the session closes its files.
 */
#include "runlog/run_log.h"

#include <algorithm>
#include <cstdio>

#include "text/count_text.h"

namespace {

constexpr std::int64_t kMarkSearchLength = 128;
constexpr Byte kEndOfFileMark = 0x1A;

std::string twoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

}  // namespace

ByteString commandText(std::span<const ByteString> arguments) {
  ByteString text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text.push_back(' ');
    append(text, arguments[i]);
  }
  // Blanks are stripped after the joining, so those that empty leading arguments leave go too: an
  // empty argument and "-l" give "-L".
  auto firstKept = std::find_if(text.begin(), text.end(), [](Byte c) { return c != ' '; });
  text.erase(text.begin(), firstKept);
  for (Byte& c : text) c = toAsciiUpper(c);
  return text;
}

bool logRequested(Bytes commandText) {
  // Looks for the capital alone and so relies on commandText's upper-casing. The bound i + 1 also
  // keeps empty and one-byte texts from being read past their end.
  for (std::size_t i = 0; i + 1 < commandText.size(); ++i) {
    if (commandText[i] == '-' && commandText[i + 1] == 'L') return true;
  }
  return false;
}

std::string logDate(const ClockReading& now) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month, now.day, now.year);
  return text;
}

std::string logTime(const ClockReading& now) {
  int seconds = now.hour * 3600 + now.minute * 60 + now.second;
  // 10:59:59.50 is 39599 seconds, rounded up to 39600 and shown as 11:00:00; 23:59:59.50 stays at
  // 86399.
  if (now.hundredths >= 50) seconds = std::min(seconds + 1, 24 * 3600 - 1);
  return twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" + twoDigits(seconds % 60);
}

ByteString runEntry(Bytes programName, Bytes programVersion, std::uint64_t recordCount, const ClockReading& now) {
  ByteString entry = bytesOf(" ");
  append(entry, programName);
  append(entry, " ");
  append(entry, programVersion);
  append(entry, " : End Run " + logDate(now) + " @ " + logTime(now) + "\r\n");
  append(entry, countText(recordCount) + "Records Processed\r\n");
  append(entry, " \r\n");
  return entry;
}

void RunLog::appendRunEntry(FileSession& session, Bytes logName, Bytes programName, Bytes programVersion,
                            std::uint64_t recordCount, const ClockReading& now) {
  DataFile& file = file_.emplace(DataFile::openOrCreate(session, logName));
  std::int64_t size = file.size();
  // File positions count from 1 here, so size + 1 is the first byte after the end, and 1 in an
  // empty file.
  std::int64_t writeAt = size + 1;
  if (size > 0) {
    std::int64_t searchStart = std::max<std::int64_t>(size - kMarkSearchLength, 0);
    file.seek(searchStart + 1);
    ByteString tail = file.read(std::size_t(size - searchStart));
    auto mark = std::find(tail.begin(), tail.end(), kEndOfFileMark);
    // The first mark in the tail counts. In a file of 1000 bytes the search starts at 872; a mark
    // in the last byte has index 127, so the entry starts at position 1000, on the mark itself.
    if (mark != tail.end()) writeAt = searchStart + (mark - tail.begin()) + 1;
  }
  file.writeAt(writeAt, runEntry(programName, programVersion, recordCount, now));
}

void RunLog::writeRunLog(FileSession& session, std::span<const ByteString> arguments, Bytes programName,
                         Bytes programVersion, std::uint64_t recordCount) {
  if (!logRequested(commandText(arguments))) return;
  appendRunEntry(session, bytesOf(kLogName), programName, programVersion, recordCount, readLocalClock());
}
