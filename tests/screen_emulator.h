// ScreenEmulator is a small terminal for tests: it applies the bytes that the
// console emits to a grid of 80-column lines and tells what a person would see
// and where the cursor stands. It knows printable cells, CR, LF, ESC [ n G,
// ESC [ K, the listing's colours and weights (ESC [ n m for n = 0, 1, 22, 31
// and 32, counted in `styleSequences`, and a line ended or erased while they
// are on counted in `styledLineEnds`), and the terminal's lazy wrap: a character written in the last
// column leaves the cursor there with a wrap pending, and the next printable
// character goes to column 1 of the next line.
//
// Anything else a terminal would obey (another control byte, DEL, a C1
// control, an unknown escape, broken UTF-8) is not shown but counted in
// `commandBytes`, so a test can assert that data never drove the terminal.
// The screen never scrolls away: `lines` holds every line written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ScreenEmulator {
 public:
  enum class Decoding {
    // A UTF-8 terminal: each cell is one decoded character, kept as UTF-8.
    utf8,
    // A terminal with a single-byte character set: each cell is one byte.
    singleByte,
  };
  enum class LineFeed {
    // LF only moves down, as on a terminal in raw output.
    down,
    // LF also returns to column 1, as `cat` of a file shows it through a tty.
    downAndReturn,
  };

  static constexpr int kColumns = 80;

  ScreenEmulator(Decoding decoding, LineFeed lineFeed) : decoding_(decoding), lineFeed_(lineFeed) {}

  void feed(std::string_view bytes);

  // Every line, its cells joined, with trailing blanks removed.
  std::vector<std::string> lines() const;
  // One line (1-based) as `lines` gives it; a line never written is empty.
  std::string line(int row) const;
  // The cursor: row from 1, column 1 to 80.
  int row() const { return row_; }
  int column() const { return column_; }
  bool wrapPending() const { return wrapPending_; }
  // The bytes that a terminal would have taken as commands.
  int commandBytes() const { return commandBytes_; }
  int styleSequences() const { return styleSequences_; }
  int styledLineEnds() const { return styledLineEnds_; }

 private:
  void put(std::string cell);
  std::vector<std::string>& rowCells(int row);

  Decoding decoding_;
  LineFeed lineFeed_;
  std::vector<std::vector<std::string>> grid_;
  int row_ = 1;
  int column_ = 1;
  bool wrapPending_ = false;
  int commandBytes_ = 0;
  int colour_ = 0;
  bool bold_ = false;
  bool styled_ = false;
  int styleSequences_ = 0;
  int styledLineEnds_ = 0;
};
