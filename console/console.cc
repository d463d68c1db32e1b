// The console's model and the bytes it emits, the same on every system; what
// reaches the host, and how the character set is found, is in the system's own
// file (console_posix.cc, console_win32.cc).
#include "console/console.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/console_host.h"
#include "console/cp437.h"
#include "console/standard_streams.h"

namespace {

// Whether `converted` can stand for one cell in a set other than UTF-8.
bool isOneCell(const std::optional<std::string>& converted) {
  if (!converted || converted->size() != 1) return false;
  Byte c = Byte((*converted)[0]);
  return !isCp437ControlCode(c) && !(c >= 128 && c < 160);
}

int firstOutputFailure = 0;

}  // namespace

int standardOutputFailure() { return firstOutputFailure; }

void noteStandardOutputFailure(int error) {
  if (firstOutputFailure == 0) firstOutputFailure = error;
}

bool coloursWanted(ColourChoice choice, ConsoleMode mode) {
  switch (choice) {
    case ColourChoice::never: return false;
    case ColourChoice::always: return true;
    case ColourChoice::automatic: break;
  }
  if (mode != ConsoleMode::terminal) return false;
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

OutputCharset OutputCharset::utf8() {
  OutputCharset charset;
  for (int c = 0; c < 256; ++c) charset.texts_[std::size_t(c)] = cp437ToUtf8(Byte(c));
  return charset;
}

OutputCharset OutputCharset::ascii() {
  return converted([](Byte c) -> std::optional<std::string> {
    if (c >= 128) return std::nullopt;
    return std::string(1, char(c));
  });
}

OutputCharset OutputCharset::converted(const Converter& convert) {
  OutputCharset charset;
  for (int value = 0; value < 256; ++value) {
    Byte c = Byte(value);
    std::optional<std::string> text;
    // A CP437 screen draws a glyph for a control code, but no other set has
    // one for it that is not itself a control.
    if (!isCp437ControlCode(c)) text = convert(c);
    charset.texts_[c] = isOneCell(text) ? *text : std::string(1, char(asciiStandIn(c)));
  }
  return charset;
}

Console::Console(int descriptor) : Console(descriptor, detectConsoleMode(descriptor)) {}

Console::Console(int descriptor, ConsoleMode mode) : Console(descriptor, mode, outputCharsetFor(descriptor)) {}

Console::Console(int descriptor, ConsoleMode mode, OutputCharset charset)
    : descriptor_(descriptor), mode_(mode), charset_(std::move(charset)) {
  cells_.fill(' ');
}

Console::~Console() {
  if (mode_ == ConsoleMode::stream) {
    for (Byte c : cells_) {
      if (c != ' ') {
        endRow();
        break;
      }
    }
  }
  flush();
}

void Console::write(Bytes text) {
  for (Byte c : text) put(c);
}

void Console::writeItem(Bytes text) {
  if (column_ != 1 && text.size() > std::size_t(kColumns + 1 - column_)) endLine();
  write(text);
}

void Console::put(Byte c) {
  cells_[std::size_t(column_ - 1)] = c;
  if (mode_ == ConsoleMode::terminal) emitCell(c);
  if (column_ == kColumns) {
    // The model moves to the next line at once; the host gets the line end
    // from us rather than from its own wrapping, which terminals do lazily.
    endRow();
  } else {
    ++column_;
  }
}

void Console::endLine() { endRow(); }

void Console::endRow() {
  if (mode_ == ConsoleMode::stream) {
    emitRow(cells_);
  } else {
    pending_ += "\r\n";
  }
  cells_.fill(' ');
  column_ = 1;
}

void Console::emitRow(Bytes cells, RowColour colour, Bytes emphasis) {
  std::size_t end = cells.size();
  while (end > 0 && cells[end - 1] == ' ') --end;
  const bool coloured = colours_ && colour != RowColour::plain && end > 0;
  if (coloured) pending_ += colour == RowColour::removed ? "\x1b[31m" : "\x1b[32m";
  bool bold = false;
  for (std::size_t i = 0; i < end; ++i) {
    const bool emphasised = coloured && i < emphasis.size() && emphasis[i] != 0;
    if (emphasised != bold) pending_ += emphasised ? "\x1b[1m" : "\x1b[22m";
    bold = emphasised;
    emitCell(cells[i]);
  }
  if (coloured) pending_ += "\x1b[0m";
  pending_ += mode_ == ConsoleMode::stream ? "\n" : "\r\n";
}

void Console::moveToColumn(int column) {
  if (column < 1) column = 1;
  if (column > kColumns) column = kColumns;
  if (column == column_) return;
  // A stream shows the row only when it is final; until then a move is the
  // model's alone.
  if (mode_ == ConsoleMode::terminal) pending_ += "\x1b[" + std::to_string(column) + "G";
  column_ = column;
}

void Console::writeLine(Bytes text) {
  if (mode_ == ConsoleMode::stream && text.size() > std::size_t(kColumns + 1 - column_)) {
    if (column_ != 1) endRow();
    emitRow(text);
    return;
  }
  writeItem(text);
  // A text of exactly the room left has already moved the cursor to the
  // next line; ending the line again would leave a blank one under it.
  if (text.empty() || column_ != 1) endLine();
}

void Console::writeAbove(Bytes row, RowColour colour, Bytes emphasis) {
  if (mode_ == ConsoleMode::stream) {
    emitRow(row, colour, emphasis);
    return;
  }
  pending_ += "\r\x1b[K";
  std::size_t at = 0;
  do {
    std::size_t length = row.size() - at < std::size_t(kColumns) ? row.size() - at : std::size_t(kColumns);
    emitRow(row.subspan(at, length), colour, emphasis.subspan(std::min(at, emphasis.size())));
    at += length;
  } while (at < row.size());
  // The line in progress again, below the row. Its last cell is never
  // written (a character in column 80 ends the line), so the redraw leaves
  // no wrap pending on the terminal.
  int end = kColumns;
  while (end > 0 && cells_[std::size_t(end - 1)] == ' ') --end;
  for (int i = 0; i < end; ++i) emitCell(cells_[std::size_t(i)]);
  if (column_ != end + 1) pending_ += "\x1b[" + std::to_string(column_) + "G";
}

void Console::emitCell(Byte c) { pending_ += charset_.text(c); }

void Console::noteFailure(int error) {
  failure_ = error;
  if (descriptor_ == kStandardOutput) noteStandardOutputFailure(error);
}

int writeStandardOutput(Bytes text) {
  if (!isTerminal(kStandardOutput)) {
    int error = writeAllBytes(kStandardOutput, text);
    if (error != 0) noteStandardOutputFailure(error);
    return error;
  }
  Console console(kStandardOutput);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    console.write(text.subspan(at, end - at));
    if (end < text.size() || console.column() != 1) console.endLine();
    at = end + 1;
  }
  console.flush();
  return console.failure();
}

std::string escapedForErrors(Bytes text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string escaped;
  for (Byte c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c >= 32 && c < 127) {
      escaped += char(c);
    } else {
      escaped += "\\x";
      escaped += kHexDigits[c >> 4];
      escaped += kHexDigits[c & 15];
    }
  }
  return escaped;
}
