/*
 * Draws one progress line and rewrites it in place. showStart prints its fixed left part and must
 * come first; showAreaProgress then returns to two fixed columns to replace the percentage and the
 * name, and showSummary overwrites both and ends the line.
 */
#include "console/progress_display.h"

namespace {

// Columns 14 to 17 lie in the blanks after the colon of kProgressStart, so the percentage covers
// no text.
constexpr int kPercentColumn = 14;
constexpr int kNameColumn = 29;

// Columns 1 to 28 of the progress line: └ is 0xC0 and ─ is 0xC4 in CP437.
constexpr std::string_view kProgressStart = "     \xC0\xC4\xC4\xC4\xC4 :      Analyzing ";

}  // namespace

std::int64_t percentDone(std::int64_t areaBytesDone, std::int64_t areaListSize) {
  std::int64_t product = areaBytesDone * 100;
  std::int64_t whole = product / areaListSize;
  std::int64_t twiceRest = (product % areaListSize) * 2;
  // For 3 of 8, whole is 37 and twiceRest equals 8; 37 is odd, so it becomes 38.
  if (twiceRest > areaListSize || (twiceRest == areaListSize && whole % 2 != 0)) ++whole;
  return whole;
}

std::string percentField(std::int64_t percent) {
  std::string digits = std::to_string(percent);
  // Past three characters, 3 - digits.size() below would wrap, being unsigned.
  if (digits.size() > 3) return "%" + digits + "%";
  return std::string(3 - digits.size(), ' ') + digits + "%";
}

void ProgressDisplay::showStart(Bytes dataPath) {
  ByteString line = bytesOf("Processing : ");
  append(line, dataPath);
  append(line, "FAREAS.DAT");
  console_.writeItem(line);
  console_.endLine();
  console_.writeItem(kProgressStart);
  console_.flush();
}

void ProgressDisplay::showAreaProgress(Bytes fileName, std::int64_t areaBytesDone, std::int64_t areaListSize) {
  console_.moveToColumn(kPercentColumn);
  console_.write(percentField(percentDone(areaBytesDone, areaListSize)));
  console_.moveToColumn(kNameColumn);
  // Blanks go first, so that a shorter name leaves no tail of the last one.
  console_.writeItem("         ");
  console_.moveToColumn(kNameColumn);
  console_.writeItem(fileName);
  console_.flush();
}

void ProgressDisplay::showSummary(std::uint64_t recordCount) {
  console_.moveToColumn(kPercentColumn);
  console_.writeItem(std::string(50, ' '));
  console_.moveToColumn(kPercentColumn);
  console_.writeItem("Done.");
  console_.writeItem(countText(recordCount));
  console_.writeItem("Records");
  console_.endLine();
  console_.flush();
}
