/*
 * Plays console output onto a grid of cells and tallies the bytes it does not show. `feed` sorts
 * its input: cursor moves, styles and erasures act at once, printable characters go through `put`,
 * and the rest raises `commandBytes_`. The grid grows only when a row is written or erased, so the
 * cursor can stand below its last row. No partial input is kept between calls, so each `feed` must
 * hold whole escape sequences and characters.
 */
#include "tests/screen_emulator.h"

namespace {

// The length of the UTF-8 sequence that `lead` opens, 0 for a byte that
// cannot open one.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only open overlong forms, and from 0xF5 up the value would pass U+10FFFF.
  if (lead >= 0xC2 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF5) return 4;
  return 0;
}

}  // namespace

std::vector<std::string>& ScreenEmulator::rowCells(int row) {
  if (int(grid_.size()) < row) grid_.resize(std::size_t(row), std::vector<std::string>(kColumns, " "));
  return grid_[std::size_t(row - 1)];
}

void ScreenEmulator::put(std::string cell) {
  // The wrap is carried out here, not when column 80 is filled, so a CR after 80 characters
  // returns to the start of the same row.
  if (wrapPending_) {
    wrapPending_ = false;
    column_ = 1;
    ++row_;
  }
  rowCells(row_)[std::size_t(column_ - 1)] = std::move(cell);
  if (column_ == kColumns) {
    wrapPending_ = true;
  } else {
    ++column_;
  }
}

void ScreenEmulator::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      column_ = 1;
      wrapPending_ = false;
      ++i;
    } else if (c == '\n') {
      if (styled_) ++styledLineEnds_;
      ++row_;
      if (lineFeed_ == LineFeed::downAndReturn) column_ = 1;
      wrapPending_ = false;
      ++i;
    } else if (c == 0x1B) {
      // ESC [ digits final
      std::size_t j = i + 1;
      if (j < bytes.size() && bytes[j] == '[') {
        ++j;
        int number = 0;
        bool hasNumber = false;
        while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
          number = number * 10 + (bytes[j] - '0');
          hasNumber = true;
          ++j;
        }
        if (j < bytes.size() && bytes[j] == 'G') {
          // ESC [ G and ESC [ 0 G go to column 1, and ESC [ 200 G stops at column 80.
          int target = hasNumber && number > 0 ? number : 1;
          column_ = target > kColumns ? kColumns : target;
          wrapPending_ = false;
          i = j + 1;
          continue;
        }
        // The colours and weights of the listing: 0 resets them.
        if (j < bytes.size() && bytes[j] == 'm' && hasNumber &&
            (number == 0 || number == 1 || number == 22 || number == 31 || number == 32)) {
          if (number == 0) colour_ = 0;
          if (number == 31 || number == 32) colour_ = number;
          if (number == 0 || number == 22) bold_ = false;
          if (number == 1) bold_ = true;
          // After 1 and 31, a 22 ends only the weight, so line ends still count as styled until a
          // 0.
          styled_ = colour_ != 0 || bold_;
          ++styleSequences_;
          i = j + 1;
          continue;
        }
        if (j < bytes.size() && bytes[j] == 'K' && !hasNumber) {
          if (styled_) ++styledLineEnds_;
          std::vector<std::string>& cells = rowCells(row_);
          for (int k = column_; k <= kColumns; ++k) cells[std::size_t(k - 1)].assign(1, ' ');
          i = j + 1;
          continue;
        }
      }
      // Only the ESC is counted. The bytes after it are read as ordinary input, so ESC [ 2 J
      // counts one and shows "[2J".
      ++commandBytes_;
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      ++commandBytes_;
      ++i;
    } else if (decoding_ == Decoding::singleByte) {
      if (c >= 0x80 && c < 0xA0) {
        ++commandBytes_;  // a C1 control on an ISO 8859 terminal
      } else {
        put(std::string{char(c)});
      }
      ++i;
    } else {
      int length = sequenceLength(c);
      bool valid = length > 0 && i + std::size_t(length) <= bytes.size();
      for (int k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(bytes[i + std::size_t(k)]) & 0xC0) == 0x80;
      }
      // Only one byte is skipped, so decoding resumes at the next: E2 94 41 counts two and still
      // shows the A.
      if (!valid) {
        ++commandBytes_;
        ++i;
        continue;
      }
      // U+0080 to U+009F are the C1 controls.
      if (length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
        ++commandBytes_;
      } else {
        put(std::string(bytes.substr(i, std::size_t(length))));
      }
      i += std::size_t(length);
    }
  }
}

std::string ScreenEmulator::line(int row) const {
  if (row < 1 || row > int(grid_.size())) return "";
  const std::vector<std::string>& cells = grid_[std::size_t(row - 1)];
  std::size_t end = cells.size();
  while (end > 0 && cells[end - 1] == " ") --end;
  std::string text;
  for (std::size_t k = 0; k < end; ++k) text += cells[k];
  return text;
}

std::vector<std::string> ScreenEmulator::lines() const {
  std::vector<std::string> all;
  // Line feeds move the cursor without adding rows to the grid, so "a" and an LF give two lines,
  // the second empty.
  int last = int(grid_.size()) > row_ ? int(grid_.size()) : row_;
  for (int row = 1; row <= last; ++row) all.push_back(line(row));
  return all;
}
