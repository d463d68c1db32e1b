// The run log QUORL.LOG in the current directory: a run whose command line
// holds "-L" (either case, also inside a word) appends a three-line entry
// with the program's name and version, the date and time the run ended and the
// number of records it processed. Lines end in CR LF. A DOS end-of-file mark
// (0x1A) in the last 128 bytes is overwritten by the entry; the file is never
// shortened.
//
// The file is opened through the data-file layer and left open: the end of
// the run closes it, so its failures are run failures like any other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "filebase/data_file.h"
#include "host/host_clock.h"
#include "text/bytes.h"

// The program's arguments joined by single blanks, leading blanks removed
// and "a" to "z" upper-cased.
ByteString commandText(std::span<const ByteString> arguments);

// True when `commandText` holds "-L".
bool logRequested(Bytes commandText);

// "mm-dd-yyyy" and "hh:mm:ss" for `now`, the seconds rounded by the
// hundredths. The rounding never carries past 23:59:59, so the time stays on
// the day of the date.
std::string logDate(const ClockReading& now);
std::string logTime(const ClockReading& now);

// The three lines of one entry, each ended by CR LF.
ByteString runEntry(Bytes programName, Bytes programVersion, std::uint64_t recordCount, const ClockReading& now);

class RunLog {
 public:
  static constexpr std::string_view kLogName = "QUORL.LOG";

  // What the run calls at its end: appends the entry to QUORL.LOG when the
  // command line asks for it, with the time read from the local clock.
  void writeRunLog(FileSession& session, std::span<const ByteString> arguments, Bytes programName,
                   Bytes programVersion, std::uint64_t recordCount);

  // Appends the entry to the log named `logName` and leaves the file open, a
  // member of the session's open files: the run's end closes it.
  void appendRunEntry(FileSession& session, Bytes logName, Bytes programName, Bytes programVersion, std::uint64_t recordCount,
                      const ClockReading& now);

 private:
  std::optional<DataFile> file_;
};
