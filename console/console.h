// Console is the run's 80-column CP437 text screen on standard output. It
// keeps a model of the line the cursor is on (its cells and the cursor's
// column) and turns every change into bytes for the host: ANSI column moves on
// a terminal, CR and a redraw of the line into a pipe or a file.
//
// Every byte handed to `write` is one character cell, whatever its value;
// line ends come only from `endLine` and from the wrap after column 80, which
// the console emits itself instead of leaving it to the terminal. A terminal
// is never sent a data byte that it could take as a command: a UTF-8 terminal
// gets the CP437 glyph of every byte, another terminal "?" in its place. A
// pipe or a file gets the CP437 bytes unchanged.
//
// Output is held until `flush`, which hands it to the host in one write.
#pragma once

#include <array>
#include <string>

#include "text/bytes.h"

// The descriptor of standard output.
inline constexpr int kStandardOutput = 1;

enum class ConsoleMode {
  // A terminal whose locale speaks UTF-8: CP437 shown as Unicode characters.
  terminalUtf8,
  // A terminal with another character set: the CP437 bytes themselves,
  // except that a byte the terminal could take as a command is shown as "?".
  terminalBytes,
  // A pipe or a file: the CP437 bytes, column moves as CR plus a redraw.
  stream,
};

class Console {
 public:
  static constexpr int kColumns = 80;

  // Decides the mode once, from the descriptor and the environment.
  explicit Console(int descriptor);
  Console(int descriptor, ConsoleMode mode);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes `text` at the cursor, each byte one cell; a character that would
  // fall beyond column 80 goes to column 1 of the next line.
  void write(Bytes text);
  void write(std::string_view text) { write(Bytes(reinterpret_cast<const Byte*>(text.data()), text.size())); }
  // Like `write`, but first ends the line when the item is longer than the
  // room left on it and the cursor is not at column 1.
  void writeItem(Bytes text);
  void writeItem(std::string_view text) {
    writeItem(Bytes(reinterpret_cast<const Byte*>(text.data()), text.size()));
  }
  // Moves the cursor to column 1 of the next line.
  void endLine();
  // Moves the cursor to `column` (1 to 80) of the line it is on; no cell
  // changes.
  void moveToColumn(int column);
  // The cursor's column, 1 to 80.
  int column() const { return column_; }
  // Sends what is held to the host.
  void flush();

  ConsoleMode mode() const { return mode_; }
  // The cells of the cursor's line, as written so far (blanks elsewhere).
  const std::array<Byte, kColumns>& line() const { return cells_; }

 private:
  void put(Byte c);
  void emitCell(Byte c);
  void emitLineEnd();

  int descriptor_;
  ConsoleMode mode_;
  std::array<Byte, kColumns> cells_;
  int column_ = 1;
  std::string pending_;
};

// The mode for `descriptor`: a terminal when it is one and TERM is set and not
// "dumb"; UTF-8 when LC_ALL, LC_CTYPE or LANG (the first set) names it.
ConsoleMode detectConsoleMode(int descriptor);
