// The test helpers' side on a Windows host: a temporary directory under the
// user's temporary folder, CreateProcessW with one pipe for standard output
// and error, the read-only attribute, and the ANSI code page.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "tests/test_child.h"
#include "tests/test_support.h"
#include "text/cp437.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// A name or path of the tests as Windows takes it: each byte its CP437
// character, as QUORL hands names to Windows.
std::wstring wide(std::string_view bytes) {
  std::wstring text;
  for (char c : bytes) text.push_back(wchar_t(cp437Character(Byte(c))));
  return text;
}

std::string narrow(std::wstring_view text) {
  std::string bytes;
  for (wchar_t c : text) bytes.push_back(c < 128 ? char(c) : '?');
  return bytes;
}

// The path of `directory` as the disk has it, in the case of each name there:
// QUORL resolves names to the case on disk, and the tests compare with it.
std::string pathAsOnDisk(const std::string& directory) {
  HANDLE handle = ::CreateFileW(wide(directory).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return directory;
  wchar_t path[MAX_PATH * 4];
  DWORD length = ::GetFinalPathNameByHandleW(handle, path, DWORD(std::size(path)), FILE_NAME_NORMALIZED);
  ::CloseHandle(handle);
  if (length == 0 || length >= std::size(path)) return directory;
  std::wstring_view found(path, length);
  if (found.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + narrow(found.substr(8));
  if (found.starts_with(L"\\\\?\\")) return narrow(found.substr(4));
  return narrow(found);
}

// One argument of a command line, quoted as the C library's start-up code
// splits it again.
std::wstring commandLineArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(argument);
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(backslashes * 2, L'\\');
  text.push_back(L'"');
  return text;
}

std::wstring upper(std::wstring_view text) {
  std::wstring result(text);
  for (wchar_t& c : result) {
    if (c >= L'a' && c <= L'z') c = wchar_t(c - 32);
  }
  return result;
}

// This process's environment without the locale's variables, with
// `additions` ("NAME=value") in place of any of the same name, as the block
// CreateProcessW takes: sorted by name without regard to case.
std::wstring environmentBlock(const std::vector<std::string>& additions) {
  std::vector<std::wstring> entries;
  auto nameOf = [](std::wstring_view entry) { return upper(entry.substr(0, entry.find(L'=', 1))); };
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != 0; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
  ::FreeEnvironmentStringsW(strings);
  std::vector<std::wstring> removed = {L"LC_ALL", L"LC_CTYPE", L"LANG", L"LOCPATH"};
  for (const std::string& addition : additions) removed.push_back(nameOf(wide(addition)));
  std::erase_if(entries, [&](const std::wstring& entry) {
    return std::find(removed.begin(), removed.end(), nameOf(entry)) != removed.end();
  });
  for (const std::string& addition : additions) entries.push_back(wide(addition));
  std::sort(entries.begin(), entries.end(),
            [&](const std::wstring& a, const std::wstring& b) { return nameOf(a) < nameOf(b); });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Whether a program may write a file with the read-only attribute here: the
// file of the probe is made read-only and then opened for writing.
bool readOnlyIsIgnored() {
  TempDir probe;
  std::wstring file = wide(probe.file("probe"));
  HANDLE made = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  if (made == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make the read-only probe");
  ::CloseHandle(made);
  HANDLE opened = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  bool ignored = opened != INVALID_HANDLE_VALUE;
  if (ignored) ::CloseHandle(opened);
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  return ignored;
}

std::string formattedMessage(DWORD error) {
  wchar_t text[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, DWORD(std::size(text)), nullptr);
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) --length;
  return narrow(std::wstring_view(text, length));
}

// Removes the directory at the "\\?\" path `path` and all it holds, read-only
// files included. Names that a plain Windows path cannot express (a trailing
// blank or dot, a device name such as "CON.FB") are removed as they are.
void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + entry.cFileName;
      DWORD attributes = entry.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(child.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
      }
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileW(child.c_str());
      } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::RemoveDirectoryW(child.c_str());  // a link to a directory, not what it links to
      } else {
        removeTree(child);
      }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

TempDir::~TempDir() { removeTree(L"\\\\?\\" + wide(path_)); }

TempDir::TempDir() {
  static std::mt19937_64 random{std::random_device{}() ^ ::GetCurrentProcessId()};
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "quorl-test-%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFF));
    fs::path candidate = base / name;
    if (fs::create_directory(candidate)) {
      path_ = pathAsOnDisk(candidate.string());
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    // The C library's environment, which QUORL reads; an empty value takes
    // the variable away, which is all QUORL makes of an empty one.
    ::_putenv_s(name, value != nullptr ? value : "");
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
    ::_putenv_s(entry->name.c_str(), entry->wasSet ? entry->value.c_str() : "");
  }
}

namespace {

// Reads `from` to its end into `into`.
void readAll(HANDLE from, std::string& into) {
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

// Starts `program` with the three standard handles given, all inherited.
BOOL startChild(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
                const std::vector<std::string>& environment, HANDLE input, HANDLE output, HANDLE errors,
                PROCESS_INFORMATION& process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  std::wstring commandLine = commandLineArgument(wide(program));
  for (const std::string& argument : arguments) commandLine += L" " + commandLineArgument(wide(argument));
  std::wstring block = environmentBlock(environment);
  return ::CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, block.data(), wide(directory).c_str(), &startup, &process);
}

// The null device as an inherited handle for reading, for standard input.
HANDLE inheritedNullInput() {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                       nullptr);
}

// Waits for the started process and gives its exit status.
int exitStatusOf(PROCESS_INFORMATION& process) {
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return int(status);
}

}  // namespace

ProcessResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, const std::vector<std::string>& environment, int dropToUid,
                       ErrorStream errorStream) {
  if (dropToUid >= 0) throw std::runtime_error("a Windows host has no uid to drop to");
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outputRead = nullptr;
  HANDLE outputWrite = nullptr;
  HANDLE errorRead = nullptr;
  HANDLE errorWrite = nullptr;
  if (!::CreatePipe(&outputRead, &outputWrite, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  if (errorStream == ErrorStream::apart) {
    if (!::CreatePipe(&errorRead, &errorWrite, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE input = inheritedNullInput();
  PROCESS_INFORMATION process{};
  BOOL started = startChild(program, arguments, directory, environment, input, outputWrite,
                            errorWrite != nullptr ? errorWrite : outputWrite, process);
  DWORD startError = ::GetLastError();
  ::CloseHandle(outputWrite);
  if (errorWrite != nullptr) ::CloseHandle(errorWrite);
  ::CloseHandle(input);
  ProcessResult result;
  if (started) {
    // Both pipes are read as they fill, so that neither can hold up the child.
    std::thread errors;
    if (errorRead != nullptr) errors = std::thread(readAll, errorRead, std::ref(result.errors));
    readAll(outputRead, result.output);
    if (errors.joinable()) errors.join();
  }
  ::CloseHandle(outputRead);
  if (errorRead != nullptr) ::CloseHandle(errorRead);
  if (!started) throw std::runtime_error("cannot start " + program + " (Windows error " + std::to_string(startError) + ")");
  result.exitStatus = exitStatusOf(process);
  return result;
}

namespace {

// Wine's view of the Linux host's /dev/full.
constexpr const wchar_t* kFullDevice = L"Z:\\dev\\full";

}  // namespace

ProcessResult runProgramIntoFailingOutput(FailingOutput output, const std::string& program,
                                          const std::vector<std::string>& arguments, const std::string& directory) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outputWrite = nullptr;
  if (output == FailingOutput::closedPipe) {
    HANDLE outputRead = nullptr;
    if (!::CreatePipe(&outputRead, &outputWrite, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
    // No reader anywhere before the program starts: its first write fails.
    ::CloseHandle(outputRead);
  } else {
    outputWrite = ::CreateFileW(kFullDevice, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                OPEN_EXISTING, 0, nullptr);
    if (outputWrite == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the full device");
  }
  HANDLE errorRead = nullptr;
  HANDLE errorWrite = nullptr;
  if (!::CreatePipe(&errorRead, &errorWrite, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = inheritedNullInput();
  PROCESS_INFORMATION process{};
  BOOL started = startChild(program, arguments, directory, {}, input, outputWrite, errorWrite, process);
  ::CloseHandle(outputWrite);
  ::CloseHandle(errorWrite);
  ::CloseHandle(input);
  ProcessResult result;
  if (started) readAll(errorRead, result.errors);
  ::CloseHandle(errorRead);
  if (!started) throw std::runtime_error("cannot start " + program);
  result.exitStatus = exitStatusOf(process);
  return result;
}

std::string failingOutputProblem(FailingOutput output) {
  if (output == FailingOutput::closedPipe) return "";
  HANDLE device = ::CreateFileW(kFullDevice, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return "this host has no full device (Wine's Z:\\dev\\full)";
  ::CloseHandle(device);
  return "";
}

namespace {

struct AnsiCodePage {
  std::vector<TestLocale> locales;
  TestCharset charset = TestCharset::ascii;
  std::string problem;

  AnsiCodePage() {
    UINT codePage = ::GetACP();
    // 1252 differs from ISO-8859-1 only in 128 to 159, which never go out.
    if (codePage == 1252 || codePage == 28591) {
      charset = TestCharset::latin1;
    } else if (codePage == CP_UTF8) {
      charset = TestCharset::utf8;
    } else if (codePage == 20127) {
      charset = TestCharset::ascii;
    } else {
      problem = "the tests know no texts for the ANSI code page " + std::to_string(codePage);
      return;
    }
    locales.push_back({"the ANSI code page", charset, {}});
  }
};

const AnsiCodePage& ansiCodePage() {
  static const AnsiCodePage codePage;
  return codePage;
}

}  // namespace

const std::string& latin1LocaleProblem() {
  static const std::string problem = "a Windows host has no locale of its own for each program";
  return problem;
}

const std::vector<TestLocale>& testLocales() {
  const AnsiCodePage& codePage = ansiCodePage();
  static const bool reported = [&] {
    if (!codePage.problem.empty()) std::fprintf(stderr, "The character-set cases are skipped: %s\n", codePage.problem.c_str());
    return true;
  }();
  (void)reported;
  return codePage.locales;
}

TestCharset pipeCharset() {
  const AnsiCodePage& codePage = ansiCodePage();
  if (!codePage.problem.empty()) throw std::runtime_error(codePage.problem);
  return codePage.charset;
}

int unprivilegedUid() { return -1; }
bool runningAsRoot() { return false; }
void giveTreeTo(const std::string&, int) {}

std::string readOnlyFileProblem() {
  static const std::string problem =
      readOnlyIsIgnored() ? "this host lets a program write a read-only file (Wine run as root does)" : "";
  return problem;
}

std::string readOnlyDirectoryProblem() {
  return "a Windows directory's read-only attribute does not keep files from being made in it";
}

std::string makeSymbolicLink(const std::string& target, const std::string& link) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (fs::is_directory(fs::path(link).parent_path() / target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags)) {
    return "this host makes no symbolic link (Windows error " + std::to_string(::GetLastError()) +
           "; without developer mode only an administrator may)";
  }
  DWORD attributes = ::GetFileAttributesW(wide(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    ::DeleteFileW(wide(link).c_str());
    ::RemoveDirectoryW(wide(link).c_str());
    return "this host makes no symbolic link: CreateSymbolicLinkW succeeds but leaves no reparse point (Wine)";
  }
  return "";
}

std::string makeUnreadable(const std::string&) {
  return "a Windows file's attributes cannot keep its owner from reading it";
}

std::string makeFifo(const std::string&) { return "a Windows directory holds no FIFO"; }

// Windows converts through its code pages, which it always has.
std::string charsetConversionProblem() { return ""; }

const char* const kUnsetDriveHelp =
    "QUORL_DRIVE_X (X upper case); an unset one is Windows's own drive X:,\n"
    "and \"Device unavailable\" where there is no such drive.\n";

std::string faultShim() { return ""; }
std::string faultShimProblem() { return "the fault shim is preloaded with LD_PRELOAD, which Windows does not have"; }

const char* const kNullDevice = "NUL";

std::string systemReason(SystemReason reason) {
  switch (reason) {
    case SystemReason::missingPath: return formattedMessage(ERROR_PATH_NOT_FOUND);
    case SystemReason::accessDenied: return formattedMessage(ERROR_ACCESS_DENIED);
  }
  return "";
}

char absentDriveLetter() {
  DWORD drives = ::GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'A'; --letter) {
    if ((drives & (DWORD(1) << (letter - 'A'))) == 0) return letter;
  }
  throw std::runtime_error("this host has every drive letter");
}

}  // namespace testing_support
