// The console on a Windows host. A console (an output on which GetConsoleMode
// succeeds) is the terminal: it is sent UTF-16, made from the CP437 table,
// through WriteConsoleW, with VT sequences where the console takes them and
// the console API's cursor moves where it does not. A pipe or a file gets the
// same finished rows as on any other host, in the ANSI code page: the set in
// which Windows programs read a text file or a pipe that is not UTF-16.
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/console_host.h"
#include "console/standard_streams.h"
#include "text/cp437.h"

namespace {

HANDLE handleOf(int descriptor) { return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)); }

bool consoleModeOf(HANDLE handle, DWORD& mode) {
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

// The console whose mode was changed, and its mode before, put back when the
// process ends so that the console is left as the run found it.
HANDLE changedConsole = nullptr;
DWORD modeBefore = 0;

void restoreConsoleMode() { ::SetConsoleMode(changedConsole, modeBefore); }

// Whether the console obeys VT sequences now: a move to column 1 must move
// the cursor there, not be shown as four characters (as a console that takes
// the mode without obeying it, Wine's, shows it). The cursor goes back where
// it was, and whatever the probe showed is blanked again.
bool obeysVirtualTerminal(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO before;
  if (!::GetConsoleScreenBufferInfo(console, &before)) return false;
  DWORD written = 0;
  ::WriteConsoleW(console, L"\x1b[1G", 4, &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO after;
  bool obeyed = ::GetConsoleScreenBufferInfo(console, &after) && after.dwCursorPosition.X == 0 &&
                after.dwCursorPosition.Y == before.dwCursorPosition.Y;
  if (!obeyed) {
    DWORD blanked = 0;
    ::FillConsoleOutputCharacterW(console, L' ', 4, before.dwCursorPosition, &blanked);
  }
  ::SetConsoleCursorPosition(console, before.dwCursorPosition);
  return obeyed;
}

// Has the console take VT sequences where it can, with the cursor staying in
// the last column after a character there until the next one, as a terminal
// keeps it, so that the line end that follows starts the next line only once.
// Where it cannot, or takes the mode but does not obey it, the console API
// makes the moves.
void useVirtualTerminal(HANDLE console, DWORD mode) {
  constexpr DWORD kWanted = ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
  if (changedConsole != nullptr) return;
  changedConsole = console;
  modeBefore = mode;
  std::atexit(restoreConsoleMode);
  if ((mode & kWanted) != kWanted && !::SetConsoleMode(console, mode | kWanted) &&
      !::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return;  // a console from before VT sequences
  }
  if (!obeysVirtualTerminal(console)) ::SetConsoleMode(console, mode & ~DWORD(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
}

std::wstring utf16Of(std::string_view utf8) {
  if (utf8.empty()) return {};
  int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
  return wide;
}

bool writeAll(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, text.data(), DWORD(text.size()), &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// Writes `text`, with the console model's three sequences (CR LF, "ESC [ n G"
// to move to a column, "ESC [ K" to clear to the end of the line), to a
// console that does not take VT sequences: the moves and the clearing through
// the console API. Such a console moves the cursor to the next line at once
// after a character in its last column, so a line end right after that is
// not made a second time. The listing's colours ("ESC [ n m") are dropped:
// such a console shows none.
void writeThroughConsoleApi(HANDLE console, std::wstring_view text) {
  bool wrapped = false;
  while (!text.empty()) {
    if (text.starts_with(L"\r\n")) {
      if (!wrapped && !writeAll(console, L"\r\n")) return;
      wrapped = false;
      text.remove_prefix(2);
      continue;
    }
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (text.starts_with(L"\x1b[")) {
      std::size_t end = 2;
      int number = 0;
      while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') number = number * 10 + (text[end++] - L'0');
      wchar_t command = end < text.size() ? text[end] : L'\0';
      text.remove_prefix(std::min(end + 1, text.size()));
      if (!::GetConsoleScreenBufferInfo(console, &screen)) return;
      if (command == L'G') {
        COORD to{SHORT(std::min(std::max(number, 1), int(screen.dwSize.X)) - 1), screen.dwCursorPosition.Y};
        ::SetConsoleCursorPosition(console, to);
      } else if (command == L'K') {
        DWORD count = DWORD(screen.dwSize.X - screen.dwCursorPosition.X);
        DWORD done = 0;
        ::FillConsoleOutputCharacterW(console, L' ', count, screen.dwCursorPosition, &done);
        ::FillConsoleOutputAttribute(console, screen.wAttributes, count, screen.dwCursorPosition, &done);
      }
      wrapped = false;
      continue;
    }
    std::size_t end = std::min(text.find(L"\r\n"), text.find(L"\x1b["));
    if (end == std::wstring_view::npos) end = text.size();
    if (!writeAll(console, text.substr(0, end))) return;
    wrapped = ::GetConsoleScreenBufferInfo(console, &screen) && screen.dwCursorPosition.X == 0;
    text.remove_prefix(end);
  }
}

// The character set of the Windows code page `codePage`: each character that
// the code page has exactly, as WideCharToMultiByte gives it and converts
// back (so that no "best fit" look-alike is taken for it).
OutputCharset codePageCharset(UINT codePage) {
  if (codePage == CP_UTF8) return OutputCharset::utf8();
  CPINFO info;
  if (!::GetCPInfo(codePage, &info)) return OutputCharset::ascii();
  return OutputCharset::converted([codePage](Byte c) -> std::optional<std::string> {
    wchar_t character = wchar_t(cp437Glyph(c));
    char bytes[16];
    int length = ::WideCharToMultiByte(codePage, 0, &character, 1, bytes, int(sizeof bytes), nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    wchar_t back[4];
    if (::MultiByteToWideChar(codePage, 0, bytes, length, back, 4) != 1 || back[0] != character) return std::nullopt;
    return std::string(bytes, std::size_t(length));
  });
}

std::string asciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = char(toAsciiUpper(Byte(c)));
  return upper;
}

// The number in `text` after `prefix`, or 0.
UINT numberAfter(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return 0;
  UINT number = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9' || number > 100000) return 0;
    number = number * 10 + UINT(c - '0');
  }
  return number;
}

// The Windows code page of the set that the C library calls `codeset`; 0 for
// one that Windows has no code page of.
UINT codePageNamed(std::string_view codeset) {
  std::string name = asciiUpper(codeset);
  struct Named {
    const char* name;
    UINT codePage;
  };
  constexpr Named kNamed[] = {{"UTF-8", CP_UTF8},         {"UTF8", CP_UTF8},       {"ANSI_X3.4-1968", 20127},
                              {"ASCII", 20127},           {"US-ASCII", 20127},     {"KOI8-R", 20866},
                              {"KOI8-U", 21866},          {"EUC-JP", 51932},       {"EUC-KR", 51949},
                              {"ISO-2022-JP", 50220},     {"GB2312", 936},         {"GBK", 936},
                              {"GB18030", 54936},         {"BIG5", 950},           {"SHIFT_JIS", 932}};
  for (const Named& named : kNamed) {
    if (name == named.name) return named.codePage;
  }
  // ISO-8859-N is code page 28590 + N.
  if (UINT part = numberAfter(name, "ISO-8859-"); part >= 1 && part <= 15) return 28590 + part;
  for (std::string_view prefix : {"CP", "WINDOWS-", "IBM"}) {
    if (UINT number = numberAfter(name, prefix)) return number;
  }
  return 0;
}

}  // namespace

ConsoleMode detectConsoleMode(int descriptor) {
  HANDLE handle = handleOf(descriptor);
  DWORD mode = 0;
  if (!consoleModeOf(handle, mode)) return ConsoleMode::stream;
  useVirtualTerminal(handle, mode);
  return ConsoleMode::terminal;
}

OutputCharset localOutputCharset() { return codePageCharset(::GetACP()); }

bool isTerminal(int descriptor) {
  DWORD mode = 0;
  return consoleModeOf(handleOf(descriptor), mode);
}

int writeAllBytes(int descriptor, Bytes bytes) {
  // WriteFile on the handle: the C library's text mode, which would make
  // each LF a CR LF, is not in the way.
  HANDLE handle = handleOf(descriptor);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, std::size_t(1) << 30));
    if (!::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) return int(::GetLastError());
    done += written;
    // A pipe set not to wait (PIPE_NOWAIT) takes nothing while it is full.
    if (written == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

OutputCharset outputCharsetFor(int descriptor) {
  // A console is sent UTF-16, which holds every CP437 character; the model
  // hands the console UTF-8 until the write.
  DWORD mode = 0;
  if (consoleModeOf(handleOf(descriptor), mode)) return OutputCharset::utf8();
  return localOutputCharset();
}

OutputCharset outputCharsetNamed(std::string_view codeset) {
  UINT codePage = codePageNamed(codeset);
  return codePage == 0 ? OutputCharset::ascii() : codePageCharset(codePage);
}

void Console::flush() {
  if (failure_ != 0) pending_.clear();
  HANDLE handle = handleOf(descriptor_);
  DWORD mode = 0;
  if (consoleModeOf(handle, mode)) {
    std::wstring text = utf16Of(pending_);
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      if (!writeAll(handle, text)) noteFailure(int(::GetLastError()));
    } else {
      writeThroughConsoleApi(handle, text);
    }
    pending_.clear();
    return;
  }
  std::size_t done = 0;
  while (done < pending_.size()) {
    DWORD written = 0;
    DWORD chunk = DWORD(std::min<std::size_t>(pending_.size() - done, std::size_t(1) << 30));
    if (!::WriteFile(handle, pending_.data() + done, chunk, &written, nullptr)) {
      // A closed or broken output must not stop the run over the file base:
      // what follows is dropped, and the failure kept for the exit status.
      noteFailure(int(::GetLastError()));
      break;
    }
    done += written;
    // A pipe set not to wait (PIPE_NOWAIT) takes nothing while it is full.
    if (written == 0 && !waitForRoom()) break;
  }
  pending_.clear();
}

bool Console::waitForRoom() {
  using namespace std::chrono;
  if (stallLeft_ <= steady_clock::duration::zero()) return false;
  // A pipe has nothing to wait on for room, so the wait polls.
  steady_clock::time_point start = steady_clock::now();
  std::this_thread::sleep_for(std::min<steady_clock::duration>(stallLeft_, milliseconds(5)));
  stallLeft_ -= steady_clock::now() - start;
  return true;
}

void prepareStandardStreams() {
  // A program started without one of its standard handles gets the null
  // device there, at both the handle and the C library's descriptor, so that
  // what is written to it goes nowhere rather than failing.
  constexpr DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    HANDLE handle = ::GetStdHandle(kStandardHandles[descriptor]);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) continue;
    int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(null), 0);
    if (opened < 0) {
      ::SetStdHandle(kStandardHandles[descriptor], null);
      continue;
    }
    if (opened != descriptor) {
      ::_dup2(opened, descriptor);
      ::_close(opened);
    }
    ::SetStdHandle(kStandardHandles[descriptor], handleOf(descriptor));
  }
}

std::vector<ByteString> commandLineWords(int, char**) {
  // The C library's argv has the words in the ANSI code page, where a
  // character it lacks is lost or replaced by a look-alike; the command line
  // itself has them all.
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<ByteString> result;
  if (words == nullptr) return result;
  for (int i = 1; i < count; ++i) {
    ByteString word;
    for (const wchar_t* c = words[i]; *c != 0; ++c) word.push_back(cp437ByteOf(char16_t(*c)).value_or(Byte('?')));
    result.push_back(std::move(word));
  }
  ::LocalFree(words);
  return result;
}

void writeErrorLine(Bytes line) {
  // ASCII only, so the bytes read the same to a console and to a file.
  std::string text = escapedForErrors(line) + "\n";
  HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!::WriteFile(errors, text.data() + done, DWORD(text.size() - done), &written, nullptr) || written == 0) {
      break;  // nothing more can be done about a message that cannot be shown
    }
    done += written;
  }
}

bool isSystemHelpWord(Bytes word) {
  std::string lower;
  for (Byte c : word) lower += char(toAsciiLower(c));
  return lower == "/h" || lower == "/help";
}
const std::string_view kSystemHelpWords = ", /h, /help";

// Windows says ERROR_NO_DATA for a pipe whose reader closed it; Wine says
// ERROR_PIPE_NOT_CONNECTED.
bool isBrokenPipe(int error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

int closeStandardOutput() {
  // A console keeps its handle: its mode is put back at exit through it, and
  // a console reports every failure at the write. Elsewhere the C library's
  // close lets the handle go; where the system refuses, _doserrno holds its
  // error code.
  if (isTerminal(1)) return standardOutputFailure();
  if (::_close(1) != 0 && _doserrno != 0) noteStandardOutputFailure(int(_doserrno));
  return standardOutputFailure();
}

bool standardErrorIsStandardOutput() {
  HANDLE output = handleOf(1);
  HANDLE errors = handleOf(2);
  if (output == errors) return true;
  BY_HANDLE_FILE_INFORMATION a, b;
  if (::GetFileInformationByHandle(output, &a) && ::GetFileInformationByHandle(errors, &b)) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
  }
  // A pipe or a console has no file index; two handles of one object are
  // told apart by the system where it can (CompareObjectHandles, Windows 10).
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  HMODULE kernel = ::GetModuleHandleW(L"kernelbase.dll");
  auto compare = kernel != nullptr ? reinterpret_cast<Compare>(reinterpret_cast<void*>(
                                         ::GetProcAddress(kernel, "CompareObjectHandles")))
                                   : nullptr;
  return compare != nullptr && compare(output, errors);
}
