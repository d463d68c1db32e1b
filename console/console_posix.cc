// The console on a POSIX host: the terminal test, the locale's character set
// through iconv(3), and the writes to the descriptor.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console/console.h"
#include "console/console_host.h"
#include "console/standard_streams.h"

namespace {

// The names that iconv(3) knows CP437 by.
constexpr const char* kCp437Names[] = {"CP437", "IBM437"};

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = char(toAsciiLower(Byte(c)));
  return lower;
}

bool namesUtf8(std::string_view name) {
  std::string lower = asciiLower(name);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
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
  return ConsoleMode::terminal;
}

bool isTerminal(int descriptor) { return ::isatty(descriptor) == 1; }

int writeAllBytes(int descriptor, Bytes bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An output left non-blocking: what it holds is wanted, so it is
      // waited for as long as it takes.
      struct pollfd room = {descriptor, POLLOUT, 0};
      ::poll(&room, 1, -1);
    } else if (n < 0 && errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

OutputCharset localOutputCharset() {
  // The C library finds the locale's character set only for a locale it has
  // loaded. The rest of the program relies on the C locale, so it is put back
  // at once. (newlocale would leave the process alone, but the C library
  // loses memory in it whenever LOCPATH is set.)
  const char* loaded = ::setlocale(LC_CTYPE, "");
  std::string codeset = loaded != nullptr ? ::nl_langinfo(CODESET) : "";
  ::setlocale(LC_CTYPE, "C");
  if (loaded == nullptr) {
    // A locale that is not installed: its name is all there is to go by.
    const char* name = firstSet({"LC_ALL", "LC_CTYPE", "LANG"});
    return name != nullptr && namesUtf8(name) ? OutputCharset::utf8() : OutputCharset::ascii();
  }
  return outputCharsetNamed(codeset);
}

OutputCharset outputCharsetFor(int) { return localOutputCharset(); }

OutputCharset outputCharsetNamed(std::string_view codeset) {
  std::string lower = asciiLower(codeset);
  if (lower == "utf-8" || lower == "utf8") return OutputCharset::utf8();
  std::string target(codeset);
  iconv_t converter = iconv_t(-1);
  for (const char* name : kCp437Names) {
    converter = ::iconv_open(target.c_str(), name);
    if (converter != iconv_t(-1)) break;
  }
  if (converter == iconv_t(-1)) return OutputCharset::ascii();
  OutputCharset charset = OutputCharset::converted([&](Byte c) -> std::optional<std::string> {
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char in = char(c);
    char* inAt = &in;
    std::size_t inLeft = 1;
    char out[16];
    char* outAt = out;
    std::size_t outLeft = sizeof out;
    // A count of irreversible conversions means the set has only an
    // approximation, which is no better than a stand-in.
    if (::iconv(converter, &inAt, &inLeft, &outAt, &outLeft) != 0) return std::nullopt;
    // A set with shift states returns to the initial one after each
    // character; those bytes belong to it.
    if (::iconv(converter, nullptr, nullptr, &outAt, &outLeft) != 0) return std::nullopt;
    return std::string(out, std::size_t(outAt - out));
  });
  ::iconv_close(converter);
  return charset;
}

void Console::flush() {
  if (failure_ != 0) pending_.clear();
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(descriptor_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An output left non-blocking by whoever started the run, with no room.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom()) continue;
    // A closed or broken output must not stop the run over the file base:
    // what follows is dropped, and the failure kept for the exit status.
    // A full pipe past the stall budget is no failure: its reader is there.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) noteFailure(errno);
    break;
  }
  pending_.clear();
}

bool Console::waitForRoom() {
  using namespace std::chrono;
  if (stallLeft_ <= steady_clock::duration::zero()) return false;
  steady_clock::time_point start = steady_clock::now();
  struct pollfd room = {descriptor_, POLLOUT, 0};
  // Rounded up, so that a budget of less than a millisecond still waits.
  int timeoutMs = int(ceil<milliseconds>(stallLeft_).count());
  int ready = ::poll(&room, 1, timeoutMs);
  stallLeft_ -= steady_clock::now() - start;
  return ready > 0 || (ready < 0 && errno == EINTR);
}

void prepareStandardStreams() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one that is missing.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

std::vector<ByteString> commandLineWords(int argc, char** argv) {
  std::vector<ByteString> words;
  for (int i = 1; i < argc; ++i) words.push_back(bytesOf(argv[i]));
  return words;
}

void writeErrorLine(Bytes line) {
  std::string text = escapedForErrors(line) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // nothing more can be done about a message that cannot be shown
    }
  }
}

bool isSystemHelpWord(Bytes) { return false; }
const std::string_view kSystemHelpWords = "";

bool isBrokenPipe(int error) { return error == EPIPE; }

int closeStandardOutput() {
  // A close that EINTR cut short has still let the descriptor go (Linux);
  // it is not tried again, since the number may be another file's by then.
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) noteStandardOutputFailure(errno);
  return standardOutputFailure();
}

bool standardErrorIsStandardOutput() {
  struct stat output, errors;
  if (::fstat(STDOUT_FILENO, &output) != 0 || ::fstat(STDERR_FILENO, &errors) != 0) return false;
  return output.st_dev == errors.st_dev && output.st_ino == errors.st_ino;
}
