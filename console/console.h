// Console is the run's 80-column CP437 text screen on standard output. It
// keeps a model of the line the cursor is on (its cells and the cursor's
// column) and turns every change into bytes for the host.
//
// Every byte handed to `write` is one character cell, whatever its value;
// line ends come only from `endLine` and from the wrap after column 80, which
// the console emits itself instead of leaving it to the terminal.
//
// How the screen reaches the host depends on the mode. A terminal sees the
// line change as it happens: ANSI column moves and CR LF line ends. A pipe or
// a file gets each row once, when it is final (its line ended), with its
// trailing blanks dropped and an LF after it, so that what it holds is the
// screen as it was left: no CR, no cursor move, no intermediate state.
//
// Each cell goes out in the output's character set (OutputCharset), which
// never lets a cell reach the host as a control code.
//
// Rows written above the line in progress may be coloured (RowColour): when
// the console shows colours, such a row goes out between SGR sequences, its
// emphasised cells in bold, and the colours are reset before its line end, so
// that nothing else on the screen is ever coloured. A Windows console that
// takes no VT sequences drops them.
//
// Output is held until `flush`, which hands it to the host. A host that
// cannot take it (a non-blocking output whose reader has stopped) is waited
// for at most kStalledOutputMs over the console's whole life; past that, what
// does not fit is dropped, so that output can never hold up the run over the
// file base. An output that fails (a broken pipe, a full disk) is written no
// more: the console keeps the failure (and, on standard output, notes it for
// the process, standardOutputFailure) and drops everything after it.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "text/bytes.h"

// The descriptors of standard output and standard error. The screen is on
// standard output, or on standard error where standard output holds what a
// run makes (quorl --suggest-keep > QUORL.KEP).
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

enum class ConsoleMode {
  // A terminal: the line is redrawn in place with ANSI column moves.
  terminal,
  // A pipe, a file, or a terminal that cannot move a cursor: finished rows.
  stream,
};

// How a row above the line in progress is shown where colours are on.
enum class RowColour { plain, removed, added };

// --color: whether rows are coloured.
enum class ColourChoice { automatic, always, never };

// Whether the console colours its rows for `choice`, on an output in `mode`:
// `always` and `never` as they say; `automatic` only on a terminal, and not
// when NO_COLOR is set and not empty or TERM is "dumb".
bool coloursWanted(ColourChoice choice, ConsoleMode mode);

// The bytes that stand for each CP437 cell in the output's character set.
// UTF-8 gets the glyph of every byte, the control codes included. Any other
// set gets what the host converts a character to, where that is one byte
// and neither a control code nor one of 128 to 159 (C1 controls to an ISO
// 8859 terminal), and otherwise the character's one-column ASCII stand-in
// (asciiStandIn in console/cp437.h): a control code there is always "?". A
// character of several bytes in a set other than UTF-8 also gets the stand-in:
// in the multi-byte East Asian sets those are shown two columns wide, and the
// columns would no longer be those of the DOS screen.
class OutputCharset {
 public:
  // The bytes of one CP437 character in the host's set, or none where the set
  // lacks it.
  using Converter = std::function<std::optional<std::string>(Byte)>;

  static OutputCharset utf8();
  // Printable ASCII as itself; stand-ins for everything else.
  static OutputCharset ascii();
  // A set that the host converts to with `convert`.
  static OutputCharset converted(const Converter& convert);

  // What the host is sent for the cell `c`.
  std::string_view text(Byte c) const { return texts_[c]; }

 private:
  OutputCharset() = default;

  std::array<std::string, 256> texts_;
};

class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kStalledOutputMs = 2000;

  // Decides the mode and the character set once, from the descriptor and the
  // environment (detectConsoleMode, outputCharsetFor).
  explicit Console(int descriptor);
  // The given mode, the character set for the descriptor.
  Console(int descriptor, ConsoleMode mode);
  Console(int descriptor, ConsoleMode mode, OutputCharset charset);
  // Into a stream, a last row that holds text but was never ended is written
  // as a finished row; then everything held is sent.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes `text` at the cursor, each byte one cell; a character that would
  // fall beyond column 80 goes to column 1 of the next line.
  void write(Bytes text);
  void write(std::string_view text) { write(bytesOfView(text)); }
  // Like `write`, but first ends the line when the item is longer than the
  // room left on it and the cursor is not at column 1.
  void writeItem(Bytes text);
  void writeItem(std::string_view text) { writeItem(bytesOfView(text)); }
  // Moves the cursor to column 1 of the next line.
  void endLine();
  // Moves the cursor to `column` (1 to 80) of the line it is on; no cell
  // changes.
  void moveToColumn(int column);
  // Writes `text`, a line of QUORL's own (a preview's, an undo's or a run's
  // last word, a note, a line that says why a run stopped), and ends it. On
  // a terminal it is an item of the screen, as writeItem writes it, wrapped
  // at column 80; into a stream a text longer than the room left goes out
  // whole, as one line however long, on a line of its own, so that a file or
  // a pipe holds it as grep and a mail reader expect.
  void writeLine(Bytes text);
  void writeLine(std::string_view text) { writeLine(bytesOfView(text)); }
  // Writes `row`, a finished row, above the line in progress, which keeps its
  // cells and its cursor and stays the last line. On a terminal a row longer
  // than 80 columns takes as many lines as it needs, 80 cells each; an empty
  // row or one of exactly 80 cells takes one line: the line in progress is
  // cleared, the row written, and the line drawn again below it. Into a
  // stream the row is a line of QUORL's own, written at once and whole,
  // however long; the line in progress follows when it is final.
  void writeAbove(Bytes row) { writeAbove(row, RowColour::plain, {}); }
  void writeAbove(std::string_view row) { writeAbove(bytesOfView(row)); }
  // The same, in `colour` where colours are on, each cell whose byte in
  // `emphasis` is not 0 in bold (cells past its end are not).
  void writeAbove(Bytes row, RowColour colour, Bytes emphasis);
  // Whether rows are coloured; off unless turned on.
  void showColours(bool on) { colours_ = on; }
  bool coloursShown() const { return colours_; }
  // The cursor's column, 1 to 80.
  int column() const { return column_; }
  // Sends what is held to the host.
  void flush();
  // The host's error code of the write that failed, 0 while none did.
  int failure() const { return failure_; }

  ConsoleMode mode() const { return mode_; }
  int descriptor() const { return descriptor_; }
  // The cells of the cursor's line, as written so far (blanks elsewhere).
  const std::array<Byte, kColumns>& line() const { return cells_; }

 private:
  static Bytes bytesOfView(std::string_view text) {
    return Bytes(reinterpret_cast<const Byte*>(text.data()), text.size());
  }
  void put(Byte c);
  void emitCell(Byte c);
  // Emits the cells of one row of the screen, its trailing blanks dropped,
  // and a stream's line end; coloured as writeAbove says.
  void emitRow(Bytes cells, RowColour colour = RowColour::plain, Bytes emphasis = {});
  void endRow();
  // Waits for the host to take more, within what is left of the stalled-
  // output budget; false when it will not.
  bool waitForRoom();
  void noteFailure(int error);

  int descriptor_;
  ConsoleMode mode_;
  OutputCharset charset_;
  bool colours_ = false;
  std::array<Byte, kColumns> cells_;
  int column_ = 1;
  std::string pending_;
  int failure_ = 0;
  std::chrono::steady_clock::duration stallLeft_ = std::chrono::milliseconds(kStalledOutputMs);
};

// The mode for `descriptor`. On a POSIX host a terminal when it is one and
// TERM is set and not "dumb"; on Windows when it is a console, which is then
// set to take VT sequences where it can (and put back when the process ends).
// Otherwise a stream.
ConsoleMode detectConsoleMode(int descriptor);

// Whether `descriptor` is a terminal (on Windows, a console), whatever TERM
// says.
bool isTerminal(int descriptor);

// Writes `text`, lines of CP437 each ended by LF, to standard output as what a
// run makes: into a file or a pipe as its very bytes, with no line end
// translated, so that it can be kept as a file; on a terminal as the screen
// shows text (Console), so that no byte reaches it as a control. Returns 0,
// or the host's error code when a file or a pipe did not take it all.
int writeStandardOutput(Bytes text);

// The character set of the host's locale. On a POSIX host that of the locale
// that the environment names for character types (LC_ALL, LC_CTYPE, LANG, as
// the C library takes them); where the environment names a locale that is not
// installed, UTF-8 when the first of LC_ALL, LC_CTYPE and LANG that is set
// names UTF-8, and ASCII otherwise. On Windows the ANSI code page's.
OutputCharset localOutputCharset();

// The character set for output to `descriptor`: the locale's, except that a
// Windows console takes every character (as UTF-16), so it is given UTF-8,
// which becomes UTF-16 on its way out.
OutputCharset outputCharsetFor(int descriptor);

// The character set that the C library calls `codeset` ("UTF-8",
// "ISO-8859-1", "ANSI_X3.4-1968"), as the host converts into it: through
// iconv(3) on a POSIX host, through the code page of that set on Windows;
// ASCII when the host cannot convert CP437 into it.
OutputCharset outputCharsetNamed(std::string_view codeset);
