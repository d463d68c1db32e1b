// The host file calls on a POSIX system: descriptors, pread/pwrite, open
// file description locks for record ranges and flock for the base.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_file.h"

namespace host_file {

namespace {

// A FIFO or a device under a data file's name would hang or mislead the run;
// O_NONBLOCK keeps the open itself from waiting, and the check after it
// refuses anything but a regular file. O_NOFOLLOW refuses a link in the last
// component: whoever may write the file-list directory must not be able to
// aim a run, perhaps root's from cron, at any file of the system.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

int accessFlags(FileAccess access) {
  switch (access) {
    case FileAccess::readWrite: return O_RDWR;
    case FileAccess::writeOnly: return O_WRONLY;
    case FileAccess::readOnly: return O_RDONLY;
  }
  return O_RDONLY;
}

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why the open of `path` failed with `error`: a symbolic link in the last
// component gives ELOOP just as a loop among the directories does.
HostError openFailure(const std::string& path, int error) {
  struct stat info;
  if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return HostError{HostError::Kind::symbolicLink, error};
  }
  return HostError::system(error);
}

// Keeps what the open gave only when it is a regular file, and never on the
// descriptors of standard input, output and error: a run started with one of
// them closed must not have the console's writes land in a data file.
HostError adopt(int fd, HostHandle& handle) {
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return HostError::system(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return HostError{HostError::Kind::notRegularFile, 0};
  }
  if (fd <= STDERR_FILENO) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    ::close(fd);
    if (moved < 0) return HostError::system(error);
    fd = moved;
  }
  handle = fd;
  return {};
}

int descriptorOf(HostHandle handle) { return int(handle); }

FileIdentity identityFrom(const struct stat& info) {
  return FileIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino),
                      std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

HostError rangeLock(HostHandle handle, short type, std::int64_t start, std::int64_t length, bool& granted) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = off_t(start);
  range.l_len = off_t(length);
  granted = true;
  while (::fcntl(descriptorOf(handle), F_OFD_SETLK, &range) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) {
      granted = false;
      return {};
    }
    return HostError::system(errno);
  }
  return {};
}

}  // namespace

const char kPathSeparator = '/';

// A POSIX host has no drive letters: a drive is only what QUORL_DRIVE_X maps.
std::optional<std::string> driveRoot(Byte) { return std::nullopt; }
const std::string_view kUnmappedDriveHelp = "QUORL_DRIVE_X (X upper case); an unset one is \"Device unavailable\".\n";

const std::string_view kExamplesHelp =
    "For example, with config.tg naming C:\\BBS\\FILES\\ :\n"
    "  cd /srv/bbs/c/BBS && QUORL_DRIVE_C=/srv/bbs/c quorl --diff | less\n"
    "  cd /srv/bbs/c/BBS && QUORL_DRIVE_C=/srv/bbs/c quorl -L\n"
    "  cd /srv/bbs/c/BBS && QUORL_DRIVE_C=/srv/bbs/c quorl --undo\n";

HostError open(const std::string& path, FileAccess access, HostHandle& handle, bool& missing) {
  missing = false;
  handle = kNoHandle;
  int fd = openRetrying(path, accessFlags(access) | kOpenFlags);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT && isDirectory(directoryOf(path))) {
      missing = true;
      return {};
    }
    return openFailure(path, error);
  }
  return adopt(fd, handle);
}

HostError openOrCreate(const std::string& path, FileAccess access, HostHandle& handle, bool& created) {
  created = false;
  handle = kNoHandle;
  int flags = accessFlags(access) | kOpenFlags;
  int fd = openRetrying(path, flags);
  if (fd < 0 && errno == ENOENT) {
    fd = openRetrying(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) created = true;
    // Another program created it between the two opens: take it as it is.
    if (fd < 0 && errno == EEXIST) fd = openRetrying(path, flags);
  }
  if (fd < 0) return openFailure(path, errno);
  return adopt(fd, handle);
}

HostError identityOf(HostHandle handle, FileIdentity& identity) {
  struct stat info;
  if (::fstat(descriptorOf(handle), &info) != 0) return HostError::system(errno);
  identity = identityFrom(info);
  return {};
}

HostError nameCountOf(HostHandle handle, std::uint64_t& names) {
  struct stat info;
  if (::fstat(descriptorOf(handle), &info) != 0) return HostError::system(errno);
  names = std::uint64_t(info.st_nlink);
  return {};
}

HostError sizeOf(HostHandle handle, std::int64_t& size) {
  struct stat info;
  if (::fstat(descriptorOf(handle), &info) != 0) return HostError::system(errno);
  size = std::int64_t(info.st_size);
  return {};
}

HostError readAt(HostHandle handle, Byte* into, std::size_t count, std::int64_t offset, std::size_t& got) {
  got = 0;
  while (got < count) {
    ssize_t n = ::pread(descriptorOf(handle), into + got, count - got, off_t(offset + std::int64_t(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HostError::system(errno);
    if (n == 0) break;  // the end of the file
    got += std::size_t(n);
  }
  return {};
}

HostError writeAt(HostHandle handle, const Byte* from, std::size_t count, std::int64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(descriptorOf(handle), from + done, count - done, off_t(offset + std::int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HostError::system(errno);
    if (n == 0) return HostError{HostError::Kind::nothingWritten, 0};
    done += std::size_t(n);
  }
  return {};
}

HostError close(HostHandle handle) {
  // Not retried on EINTR: the descriptor is gone either way on Linux.
  if (::close(descriptorOf(handle)) != 0 && errno != EINTR) return HostError::system(errno);
  return {};
}

HostError setSize(HostHandle handle, std::int64_t size) {
  while (::ftruncate(descriptorOf(handle), off_t(size)) != 0) {
    if (errno != EINTR) return HostError::system(errno);
  }
  return {};
}

HostError flushToDisk(HostHandle handle) {
  while (::fsync(descriptorOf(handle)) != 0) {
    if (errno != EINTR) return HostError::system(errno);
  }
  return {};
}

#ifdef __linux__
const bool kFlushesFileSystems = true;
#else
const bool kFlushesFileSystems = false;
#endif

HostError flushFileSystem(HostHandle handle) {
#ifdef __linux__
  if (::syncfs(descriptorOf(handle)) != 0) return HostError::system(errno);
  return {};
#else
  return flushToDisk(handle);
#endif
}

HostError startWriteBack(HostHandle handle, std::int64_t start, std::int64_t length) {
  while (::sync_file_range(descriptorOf(handle), off_t(start), off_t(length), SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno != EINTR) return HostError::system(errno);
  }
  return {};
}

HostError tryLockRange(HostHandle handle, std::int64_t start, std::int64_t length, bool& granted) {
  return rangeLock(handle, F_WRLCK, start, length, granted);
}

HostError unlockRange(HostHandle handle, std::int64_t start, std::int64_t length) {
  bool granted;
  return rangeLock(handle, F_UNLCK, start, length, granted);
}

HostError openLockHandle(const std::string& path, HostHandle& handle) {
  handle = kNoHandle;
  int fd = openRetrying(path, O_RDONLY | kOpenFlags);
  if (fd < 0) return openFailure(path, errno);
  return adopt(fd, handle);
}

HostError tryLockBase(HostHandle handle, LockKind kind, bool& granted) {
  // flock, not a record lock: it never meets the record locks that a BBS
  // takes on config.tg itself, and it can be taken on a file opened for
  // reading only, as a preview in a base it may only read opens it.
  int operation = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  granted = true;
  while (::flock(descriptorOf(handle), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      granted = false;
      return {};
    }
    return HostError::system(errno);
  }
  return {};
}

HostError removeIfStillEmpty(const std::string& path, const FileIdentity& identity, bool& removed) {
  removed = false;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return HostError::system(errno);
  }
  if (!S_ISREG(info.st_mode) || identityFrom(info) != identity || info.st_size != 0) return {};
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return HostError::system(errno);
  }
  removed = true;
  return {};
}

HostError listDirectory(const std::string& directory, std::vector<std::string>& names, bool& missing) {
  missing = false;
  names.clear();
  DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
  if (stream == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      missing = true;
      return {};
    }
    return HostError::system(errno);
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int error = errno;
  ::closedir(stream);
  if (error != 0) return HostError::system(error);
  return {};
}

bool refusesAccess(const HostError& error) {
  if (error.kind != HostError::Kind::system) return false;
  return error.code == EACCES || error.code == EPERM || error.code == EROFS || error.code == EISDIR;
}

bool entryExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string reasonFor(const HostError& error) {
  switch (error.kind) {
    case HostError::Kind::none: return "";
    case HostError::Kind::symbolicLink: return "a symbolic link, which QUORL never opens a data file through";
    case HostError::Kind::notRegularFile: return "not a regular file";
    case HostError::Kind::nothingWritten: return "the file system took no more bytes";
    case HostError::Kind::otherNames: return std::string(kOtherNamesReason);
    case HostError::Kind::system: break;
  }
  static const locale_t english = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (english == locale_t(0)) return std::strerror(error.code);
  return ::strerror_l(error.code, english);
}

bool standardOutputFile(FileIdentity& identity) {
  struct stat info;
  if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  identity = identityFrom(info);
  return true;
}

unsigned usableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  int count = CPU_COUNT(&allowed);
  return count > 1 ? unsigned(count) : 1u;
}

int currentProcessor() { return ::sched_getcpu(); }

void keepThreadOff(int processor) {
  // The process's first thread keeps the affinity the process was given.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (processor < 0 || processor >= CPU_SETSIZE || ::sched_getaffinity(::getpid(), sizeof allowed, &allowed) != 0) {
    return;
  }
  CPU_CLR(processor, &allowed);
  // Nothing left: the thread stays where it may.
  if (CPU_COUNT(&allowed) > 0) ::sched_setaffinity(0, sizeof allowed, &allowed);
}

std::string currentDirectory() {
  std::string directory(256, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    directory.resize(directory.size() * 2);
  }
  directory.resize(std::strlen(directory.c_str()));
  return directory;
}

}  // namespace host_file
