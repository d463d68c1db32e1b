#include "console/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/cp437.h"

namespace {

constexpr int kStalledOutputMs = 2000;

bool namesUtf8(const char* value) {
  if (value == nullptr) return false;
  std::string text(value);
  for (char& c : text) c = char(toAsciiLower(Byte(c)));
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

const char* firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

ConsoleMode detectConsoleMode(int descriptor) {
  const char* term = std::getenv("TERM");
  if (!::isatty(descriptor) || term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    return ConsoleMode::stream;
  }
  return namesUtf8(firstSet({"LC_ALL", "LC_CTYPE", "LANG"})) ? ConsoleMode::terminalUtf8 : ConsoleMode::terminalBytes;
}

Console::Console(int descriptor) : Console(descriptor, detectConsoleMode(descriptor)) {}

Console::Console(int descriptor, ConsoleMode mode) : descriptor_(descriptor), mode_(mode) { cells_.fill(' '); }

Console::~Console() { flush(); }

void Console::write(Bytes text) {
  for (Byte c : text) put(c);
}

void Console::writeItem(Bytes text) {
  if (column_ != 1 && text.size() > std::size_t(kColumns + 1 - column_)) endLine();
  write(text);
}

void Console::put(Byte c) {
  cells_[std::size_t(column_ - 1)] = c;
  emitCell(c);
  if (column_ == kColumns) {
    // The model moves to the next line at once; the host gets the line end
    // from us rather than from its own wrapping, which terminals do lazily.
    emitLineEnd();
  } else {
    ++column_;
  }
}

void Console::endLine() { emitLineEnd(); }

void Console::emitLineEnd() {
  pending_ += mode_ == ConsoleMode::stream ? "\n" : "\r\n";
  cells_.fill(' ');
  column_ = 1;
}

void Console::moveToColumn(int column) {
  if (column < 1) column = 1;
  if (column > kColumns) column = kColumns;
  if (column == column_) return;
  if (mode_ == ConsoleMode::stream) {
    // A file cannot move a cursor: go back to the line's start and write the
    // cells before the target again, so that the file shown on a terminal
    // looks the same.
    pending_ += '\r';
    for (int i = 0; i < column - 1; ++i) emitCell(cells_[std::size_t(i)]);
  } else {
    pending_ += "\x1b[" + std::to_string(column) + "G";
  }
  column_ = column;
}

void Console::emitCell(Byte c) {
  switch (mode_) {
    case ConsoleMode::stream: pending_ += char(c); break;
    case ConsoleMode::terminalUtf8: pending_ += cp437ToUtf8(c); break;
    case ConsoleMode::terminalBytes: pending_ += char(terminalSafeByte(c)); break;
  }
}

void Console::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(descriptor_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An output left non-blocking by whoever started the run: wait for
      // room, but never for long, so that a stalled reader cannot hold up
      // the run over the file base.
      struct pollfd room = {descriptor_, POLLOUT, 0};
      if (::poll(&room, 1, kStalledOutputMs) > 0) continue;
    }
    if (n <= 0) break;  // a closed or broken output must not stop the run over the file base
    done += std::size_t(n);
  }
  pending_.clear();
}
