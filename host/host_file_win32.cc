// The host file calls on Windows: handles from CreateFileW, ReadFile and
// WriteFile at offsets, LockFileEx for record ranges and for the base.
//
// A host path is bytes, each the CP437 character it stands for; it reaches
// Windows as UTF-16, absolute and behind the "\\?\" prefix, so that the file
// system takes every character as it is: no trailing blank or dot is
// dropped, "CON.FB" is a file like any other, and a long path is no failure.
// "." and ".." are resolved here, by name, as Windows itself resolves them.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "host/host_file.h"
#include "text/cp437.h"

namespace host_file {

namespace {

// Every open lets a running BBS, and any other program, go on reading,
// writing, renaming and deleting the file; what keeps two writers apart is the
// record locks.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A link in the last component is opened as itself, never followed: whoever
// may write the file-list directory must not be able to aim a run at any file
// of the system.
constexpr DWORD kOpenFlags = FILE_FLAG_OPEN_REPARSE_POINT;

// Where the base lock lies: far beyond the end of any config.tg. A Windows lock
// keeps every other handle from reading and writing the bytes it covers, so a
// lock on bytes of the file would keep the BBS from reading its own
// configuration.
constexpr std::uint64_t kBaseLockOffset = 0x7FFF000000000000;

// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kLargestTransfer = std::size_t(1) << 30;

HANDLE handleOf(HostHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// A name that Windows gives as `name`, as CP437 bytes; none when it holds a
// character that CP437 lacks, which no name QUORL builds can have.
std::optional<std::string> bytesOfName(std::wstring_view name) {
  std::string bytes;
  bytes.reserve(name.size());
  for (wchar_t c : name) {
    std::optional<Byte> byte = cp437ByteOf(char16_t(c));
    if (!byte) return std::nullopt;
    bytes.push_back(char(*byte));
  }
  return bytes;
}

constexpr bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Splits an absolute path into its root, as a "\\?\" path begins ("\\?\C:",
// "\\?\UNC\server\share"), and the rest; false for a path that is relative
// or starts at the root of no drive in particular.
bool splitRoot(std::wstring_view path, std::wstring& root, std::wstring& rest) {
  // The end of the component that starts at `from`.
  auto componentEnd = [&](std::size_t from) {
    std::size_t end = path.find(L'\\', from);
    return end == std::wstring_view::npos ? path.size() : end;
  };
  if (path.starts_with(L"\\\\?\\")) {
    std::size_t end = componentEnd(4);
    if (path.substr(4, end - 4) == L"UNC") end = componentEnd(std::min(componentEnd(end + 1) + 1, path.size()));
    root = path.substr(0, end);
    rest = path.substr(end);
    return true;
  }
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == L':') {
    root = L"\\\\?\\" + std::wstring(path.substr(0, 2));
    rest = path.substr(2);
    return true;
  }
  if (path.starts_with(L"\\\\")) {
    std::size_t end = componentEnd(std::min(componentEnd(2) + 1, path.size()));
    root = L"\\\\?\\UNC\\" + std::wstring(path.substr(2, end - 2));
    rest = path.substr(end);
    return true;
  }
  return false;
}

std::wstring currentDirectoryW() {
  std::wstring directory(MAX_PATH, L'\0');
  while (true) {
    DWORD length = ::GetCurrentDirectoryW(DWORD(directory.size()), directory.data());
    if (length == 0) return L".";
    if (length < directory.size()) {
      directory.resize(length);
      return directory;
    }
    directory.resize(length);
  }
}

// The path that Windows is given for the host path `path`: each byte its CP437
// character, "/" and "\" separators alike, absolute, "." and ".." resolved.
// A drive letter with nothing after it ("C:") is the drive's root: there is no
// current directory per drive for QUORL.
std::wstring windowsPath(const std::string& path) {
  std::wstring units;
  units.reserve(path.size());
  for (char c : path) units.push_back(c == '/' ? L'\\' : wchar_t(cp437Character(Byte(c))));
  std::wstring root;
  std::wstring rest;
  if (!splitRoot(units, root, rest)) {
    std::wstring inCurrent;
    splitRoot(currentDirectoryW(), root, inCurrent);
    rest = units.starts_with(L'\\') ? units : inCurrent + L"\\" + units;
  }
  std::vector<std::wstring_view> components;
  std::wstring_view remaining = rest;
  while (!remaining.empty()) {
    std::size_t end = remaining.find(L'\\');
    std::wstring_view component = remaining.substr(0, end);
    remaining = end == std::wstring_view::npos ? std::wstring_view() : remaining.substr(end + 1);
    if (component.empty() || component == L".") continue;
    if (component == L"..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  std::wstring result = root;
  for (std::wstring_view component : components) {
    result += L'\\';
    result += component;
  }
  if (components.empty()) result += L'\\';
  return result;
}

// The directory that holds the file at the absolute `windows` path.
std::wstring parentOf(const std::wstring& windows) {
  std::size_t separator = windows.rfind(L'\\');
  return windows.substr(0, separator + 1);
}

bool isDirectory(const std::wstring& windows) {
  DWORD attributes = ::GetFileAttributesW(windows.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD desiredAccess(FileAccess access) {
  // The attributes are read in every access, for the checks after the open.
  switch (access) {
    case FileAccess::readWrite: return GENERIC_READ | GENERIC_WRITE;
    case FileAccess::writeOnly: return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    case FileAccess::readOnly: return GENERIC_READ;
  }
  return GENERIC_READ;
}

// Why the open of `windows` failed with `error`: a directory refuses every
// access, which is no want of rights but something other than a file, and a
// link to a directory (a junction, a symbolic link) is a link.
HostError openFailure(const std::wstring& windows, DWORD error) {
  DWORD attributes = ::GetFileAttributesW(windows.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return HostError{HostError::Kind::symbolicLink, 0};
    return HostError{HostError::Kind::notRegularFile, 0};
  }
  return HostError::system(int(error));
}

HostError lastError() { return HostError::system(int(::GetLastError())); }

// The volume and the file index of an open file, which tell one file from
// another.
std::pair<DWORD, std::uint64_t> fileIdOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return {0, 0};
  return {info.dwVolumeSerialNumber, std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// Keeps what the open gave only when it is a regular file. A reparse point
// that stands for another name (a symbolic link, a junction) is refused; any
// other (a deduplicated, compressed or cloud file) holds the file's own data
// and is opened again through the file system that serves that data, which
// must then be the same file.
HostError adopt(HANDLE opened, const std::wstring& windows, FileAccess access, HostHandle& handle) {
  std::pair<DWORD, std::uint64_t> reparsePoint{0, 0};
  for (bool reopened = false;; reopened = true) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileType(opened) != FILE_TYPE_DISK) {
      ::CloseHandle(opened);
      return HostError{HostError::Kind::notRegularFile, 0};
    }
    if (!::GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag)) {
      HostError error = lastError();
      ::CloseHandle(opened);
      return error;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      ::CloseHandle(opened);
      return HostError{HostError::Kind::notRegularFile, 0};
    }
    if (reopened) {
      // A link put under the name between the two opens leads elsewhere.
      if (fileIdOf(opened) == reparsePoint) break;
      ::CloseHandle(opened);
      return HostError{HostError::Kind::symbolicLink, 0};
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) break;
    reparsePoint = fileIdOf(opened);
    ::CloseHandle(opened);
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) return HostError{HostError::Kind::symbolicLink, 0};
    opened = ::CreateFileW(windows.c_str(), desiredAccess(access), kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return lastError();
  }
  handle = reinterpret_cast<HostHandle>(opened);
  return {};
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = DWORD(offset);
  overlapped.OffsetHigh = DWORD(offset >> 32);
  return overlapped;
}

// Waits while bytes to be read or written are locked by another program,
// which on Windows keeps this one from them, until kLockWait has passed. The
// first retries come quickly, since a record is mostly locked for one rewrite.
class LockedBytesWait {
 public:
  // Pauses; false once the wait has lasted kLockWait.
  bool pause() {
    auto now = std::chrono::steady_clock::now();
    if (!deadline_) deadline_ = now + kLockWait;
    if (now >= *deadline_) return false;
    std::this_thread::sleep_for(pause_);
    pause_ = std::min(pause_ * 2, std::chrono::milliseconds{50});
    return true;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::chrono::milliseconds pause_{1};
};

HostError lock(HostHandle handle, DWORD flags, std::uint64_t start, std::uint64_t length, bool& granted) {
  OVERLAPPED overlapped = at(start);
  granted = true;
  if (::LockFileEx(handleOf(handle), flags | LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(length), DWORD(length >> 32),
                   &overlapped)) {
    return {};
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
    granted = false;
    return {};
  }
  return HostError::system(int(error));
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info, const FILE_BASIC_INFO& basic) {
  return FileIdentity{info.dwVolumeSerialNumber, std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                      std::int64_t(basic.ChangeTime.QuadPart)};
}

HostError identityAndInfo(HANDLE handle, FileIdentity& identity, BY_HANDLE_FILE_INFORMATION& info) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return lastError();
  }
  identity = identityFrom(info, basic);
  return {};
}

}  // namespace

const char kPathSeparator = '\\';

const std::string_view kUnmappedDriveHelp =
    "QUORL_DRIVE_X (X upper case); an unset one is Windows's own drive X:,\n"
    "and \"Device unavailable\" where there is no such drive.\n";

const std::string_view kExamplesHelp =
    "For example, with the BBS in C:\\BBS (no drive map needed):\n"
    "  cd /d C:\\BBS\n"
    "  quorl --diff | more\n"
    "  quorl -L\n"
    "  quorl --undo\n";

std::optional<std::string> driveRoot(Byte letter) {
  if (letter < 'A' || letter > 'Z' || (::GetLogicalDrives() & (DWORD(1) << (letter - 'A'))) == 0) return std::nullopt;
  return std::string{char(letter), ':'};
}

HostError open(const std::string& path, FileAccess access, HostHandle& handle, bool& missing) {
  missing = false;
  handle = kNoHandle;
  std::wstring windows = windowsPath(path);
  HANDLE opened = ::CreateFileW(windows.c_str(), desiredAccess(access), kShareAll, nullptr, OPEN_EXISTING,
                                kOpenFlags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && isDirectory(parentOf(windows))) {
      missing = true;
      return {};
    }
    return openFailure(windows, error);
  }
  return adopt(opened, windows, access, handle);
}

HostError openOrCreate(const std::string& path, FileAccess access, HostHandle& handle, bool& created) {
  created = false;
  handle = kNoHandle;
  std::wstring windows = windowsPath(path);
  // OPEN_ALWAYS creates and opens in one step, so no other program can come
  // between the two; a link under the name is opened as itself.
  HANDLE opened = ::CreateFileW(windows.c_str(), desiredAccess(access), kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | kOpenFlags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return openFailure(windows, ::GetLastError());
  created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  return adopt(opened, windows, access, handle);
}

bool standardOutputFile(FileIdentity& identity) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE || ::GetFileType(output) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return !identityAndInfo(output, identity, info);
}

HostError identityOf(HostHandle handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  return identityAndInfo(handleOf(handle), identity, info);
}

HostError nameCountOf(HostHandle handle, std::uint64_t& names) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handleOf(handle), &info)) return lastError();
  names = info.nNumberOfLinks;
  return {};
}

HostError sizeOf(HostHandle handle, std::int64_t& size) {
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(handleOf(handle), &length)) return lastError();
  size = std::int64_t(length.QuadPart);
  return {};
}

HostError readAt(HostHandle handle, Byte* into, std::size_t count, std::int64_t offset, std::size_t& got) {
  got = 0;
  LockedBytesWait wait;
  while (got < count) {
    OVERLAPPED overlapped = at(std::uint64_t(offset) + got);
    DWORD n = 0;
    if (!::ReadFile(handleOf(handle), into + got, DWORD(std::min(count - got, kLargestTransfer)), &n, &overlapped)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      if (error == ERROR_LOCK_VIOLATION && wait.pause()) continue;
      return HostError::system(int(error));
    }
    if (n == 0) break;  // the end of the file
    got += n;
  }
  return {};
}

HostError writeAt(HostHandle handle, const Byte* from, std::size_t count, std::int64_t offset) {
  std::size_t done = 0;
  LockedBytesWait wait;
  while (done < count) {
    OVERLAPPED overlapped = at(std::uint64_t(offset) + done);
    DWORD n = 0;
    if (!::WriteFile(handleOf(handle), from + done, DWORD(std::min(count - done, kLargestTransfer)), &n, &overlapped)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_LOCK_VIOLATION && wait.pause()) continue;
      return HostError::system(int(error));
    }
    if (n == 0) return HostError{HostError::Kind::nothingWritten, 0};
    done += n;
  }
  return {};
}

HostError close(HostHandle handle) {
  if (!::CloseHandle(handleOf(handle))) return lastError();
  return {};
}

HostError setSize(HostHandle handle, std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(handleOf(handle), FileEndOfFileInfo, &end, sizeof end)) return lastError();
  return {};
}

HostError flushToDisk(HostHandle handle) {
  if (!::FlushFileBuffers(handleOf(handle))) return lastError();
  return {};
}

// Flushing a whole volume takes rights a sysop's run does not have.
const bool kFlushesFileSystems = false;

HostError flushFileSystem(HostHandle handle) { return flushToDisk(handle); }

// Windows writes back on its own; FlushFileBuffers waits for what is left.
HostError startWriteBack(HostHandle, std::int64_t, std::int64_t) { return {}; }

HostError tryLockRange(HostHandle handle, std::int64_t start, std::int64_t length, bool& granted) {
  return lock(handle, LOCKFILE_EXCLUSIVE_LOCK, std::uint64_t(start), std::uint64_t(length), granted);
}

HostError unlockRange(HostHandle handle, std::int64_t start, std::int64_t length) {
  OVERLAPPED overlapped = at(std::uint64_t(start));
  if (!::UnlockFileEx(handleOf(handle), 0, DWORD(std::uint64_t(length)), DWORD(std::uint64_t(length) >> 32),
                      &overlapped)) {
    return lastError();
  }
  return {};
}

HostError openLockHandle(const std::string& path, HostHandle& handle) {
  handle = kNoHandle;
  std::wstring windows = windowsPath(path);
  HANDLE opened = ::CreateFileW(windows.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, kOpenFlags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return openFailure(windows, ::GetLastError());
  return adopt(opened, windows, FileAccess::readOnly, handle);
}

HostError tryLockBase(HostHandle handle, LockKind kind, bool& granted) {
  // A lock of one byte, shared or exclusive as LockFileEx has them, taken on
  // a handle opened for reading only, as a preview in a base it may only read
  // opens it.
  DWORD flags = kind == LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  return lock(handle, flags, kBaseLockOffset, 1, granted);
}

HostError removeIfStillEmpty(const std::string& path, const FileIdentity& identity, bool& removed) {
  removed = false;
  std::wstring windows = windowsPath(path);
  // The checks and the delete are made on one open handle, so the file they
  // check is the file deleted, whatever another program does to the name.
  HANDLE file = ::CreateFileW(windows.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              kOpenFlags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // Gone, or a directory in its place now: either way not the empty file.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    if (error == ERROR_ACCESS_DENIED && isDirectory(windows)) return {};
    return HostError::system(int(error));
  }
  FileIdentity now;
  BY_HANDLE_FILE_INFORMATION info{};
  HostError error = identityAndInfo(file, now, info);
  bool stillEmpty = !error && ::GetFileType(file) == FILE_TYPE_DISK &&
                    (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                    now == identity && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
  if (stillEmpty) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
      removed = true;
    } else {
      error = lastError();
    }
  }
  // The file goes when its last handle closes; other programs' handles were
  // opened with FILE_SHARE_DELETE or the delete would have been refused.
  if (!::CloseHandle(file) && !error) error = lastError();
  return error;
}

HostError listDirectory(const std::string& directory, std::vector<std::string>& names, bool& missing) {
  missing = false;
  names.clear();
  std::wstring pattern = windowsPath(directory);
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // The root of an empty drive has no entries at all, not even "." and "..".
    if (error == ERROR_FILE_NOT_FOUND) return {};
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
      missing = true;
      return {};
    }
    return HostError::system(int(error));
  }
  do {
    std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (std::optional<std::string> bytes = bytesOfName(name)) names.push_back(std::move(*bytes));
  } while (::FindNextFileW(find, &entry));
  DWORD error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return HostError::system(int(error));
  return {};
}

bool refusesAccess(const HostError& error) {
  if (error.kind != HostError::Kind::system) return false;
  // A sharing violation refuses the access asked for, not the file: another
  // program that opened it without sharing writes still lets it be read.
  switch (DWORD(error.code)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return true;
    default: return false;
  }
}

bool entryExists(const std::string& path) {
  return ::GetFileAttributesW(windowsPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string reasonFor(const HostError& error) {
  switch (error.kind) {
    case HostError::Kind::none: return "";
    case HostError::Kind::symbolicLink:
      return "a symbolic link or junction, which QUORL never opens a data file through";
    case HostError::Kind::notRegularFile: return "not a regular file";
    case HostError::Kind::nothingWritten: return "the file system took no more bytes";
    case HostError::Kind::otherNames: return std::string(kOtherNamesReason);
    case HostError::Kind::system: break;
  }
  wchar_t text[512];
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0;
  const WORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
  for (WORD language : languages) {
    length = ::FormatMessageW(kFlags, nullptr, DWORD(error.code), language, text, DWORD(std::size(text)), nullptr);
    if (length != 0) break;
  }
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) --length;
  if (length == 0) return "Windows error " + std::to_string(error.code);
  std::string reason;
  for (wchar_t c : std::wstring_view(text, length)) {
    std::optional<Byte> byte = cp437ByteOf(char16_t(c));
    reason.push_back(byte && *byte >= 32 && *byte != 127 ? char(*byte) : '?');
  }
  return reason;
}

unsigned usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  unsigned count = 0;
  for (DWORD_PTR bits = process; bits != 0; bits &= bits - 1) ++count;
  return count > 1 ? count : 1u;
}

int currentProcessor() { return int(::GetCurrentProcessorNumber()); }

void keepThreadOff(int processor) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (processor < 0 || processor >= int(8 * sizeof(DWORD_PTR)) ||
      !::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    return;
  }
  DWORD_PTR allowed = process & ~(DWORD_PTR(1) << processor);
  // Nothing left: the thread stays where it may.
  if (allowed != 0) ::SetThreadAffinityMask(::GetCurrentThread(), allowed);
}

std::string currentDirectory() {
  std::string directory;
  for (wchar_t c : currentDirectoryW()) directory.push_back(char(cp437ByteOf(char16_t(c)).value_or(Byte('?'))));
  return directory;
}

}  // namespace host_file
