// The test helpers' side on a POSIX host: mkdtemp, fork and exec, uids,
// permission bits, symbolic links and FIFOs, and locales made with localedef.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/test_child.h"
#include "tests/test_support.h"

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quorl-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Tests that drop to an unprivileged user must be able to reach the files.
  fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back any write bit a test took away, so that removal cannot fail.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->symlink_status(ignored).type() == fs::file_type::directory) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so that a name given twice ends as it was before the first.
  for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
    if (entry->wasSet) {
      ::setenv(entry->name.c_str(), entry->value.c_str(), 1);
    } else {
      ::unsetenv(entry->name.c_str());
    }
  }
}

namespace {

// In a forked child whose standard output and error are set: standard input
// from the null device, the directory, the C locale unless `environment`
// names another, the user, and then `program` in place of the child.
[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory, const std::vector<std::string>& environment,
                            int dropToUid) {
  int devNull = ::open("/dev/null", O_RDONLY);
  ::dup2(devNull, 0);
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"}) ::unsetenv(name);
  for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
  if (dropToUid >= 0) {
    if (::setgid(gid_t(dropToUid)) != 0 || ::setuid(uid_t(dropToUid)) != 0) ::_exit(125);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execProgram(program, argv);
  ::_exit(127);
}

}  // namespace

ProcessResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, const std::vector<std::string>& environment, int dropToUid,
                       ErrorStream errorStream) {
  int outputFds[2];
  int errorFds[2] = {-1, -1};
  if (::pipe(outputFds) != 0) throw std::runtime_error("pipe failed");
  if (errorStream == ErrorStream::apart && ::pipe(errorFds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(outputFds[1], 1);
    ::dup2(errorStream == ErrorStream::apart ? errorFds[1] : outputFds[1], 2);
    for (int fd : {outputFds[0], outputFds[1], errorFds[0], errorFds[1]}) {
      if (fd > 2) ::close(fd);
    }
    execChild(program, arguments, directory, environment, dropToUid);
  }
  ::close(outputFds[1]);
  if (errorFds[1] >= 0) ::close(errorFds[1]);
  ProcessResult result;
  // Both pipes are read as they fill, so that neither can hold up the child.
  struct Reading {
    int fd;
    std::string* into;
  };
  std::vector<Reading> open = {{outputFds[0], &result.output}};
  if (errorFds[0] >= 0) open.push_back({errorFds[0], &result.errors});
  while (!open.empty()) {
    std::vector<struct pollfd> waits;
    for (const Reading& reading : open) waits.push_back({reading.fd, POLLIN, 0});
    if (::poll(waits.data(), nfds_t(waits.size()), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = open.size(); i-- > 0;) {
      if (waits[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(open[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        open[i].into->append(buffer, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(open[i].fd);
        open.erase(open.begin() + std::ptrdiff_t(i));
      }
    }
  }
  for (const Reading& reading : open) ::close(reading.fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult runProgramIntoFailingOutput(FailingOutput output, const std::string& program,
                                          const std::vector<std::string>& arguments, const std::string& directory) {
  int outputFd = -1;
  if (output == FailingOutput::closedPipe) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // No reader anywhere before the program starts: its first write fails.
    ::close(fds[0]);
    outputFd = fds[1];
  } else {
    outputFd = ::open("/dev/full", O_WRONLY);
    if (outputFd < 0) throw std::runtime_error("cannot open /dev/full");
  }
  int errorFds[2];
  if (::pipe(errorFds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(outputFd, 1);
    ::dup2(errorFds[1], 2);
    for (int fd : {outputFd, errorFds[0], errorFds[1]}) {
      if (fd > 2) ::close(fd);
    }
    execChild(program, arguments, directory, {}, -1);
  }
  ::close(outputFd);
  ::close(errorFds[1]);
  ProcessResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(errorFds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) result.errors.append(buffer, std::size_t(n));
    else if (errno != EINTR) break;
  }
  ::close(errorFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string failingOutputProblem(FailingOutput output) {
  if (output == FailingOutput::fullDevice && ::access("/dev/full", W_OK) != 0) return "this host has no /dev/full";
  return "";
}

#if defined(QUORL_TEST_EMULATOR)
namespace {

// The machine an ELF file is built for (its e_machine), or -1 for any other
// file: a script, or a program of the host's.
int elfMachine(const char* path) {
  unsigned char header[20] = {};
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  if (got != ssize_t(sizeof header) || std::memcmp(header, "\x7f" "ELF", 4) != 0) return -1;
  return header[18] | header[19] << 8;
}

}  // namespace
#endif

std::vector<std::string> programEmulator() {
  std::vector<std::string> words;
#if defined(QUORL_TEST_EMULATOR)
  // The emulator's words, each ended by "|".
  const std::string emulator = QUORL_TEST_EMULATOR;
  for (std::size_t at = 0, end; (end = emulator.find('|', at)) != std::string::npos; at = end + 1) {
    words.push_back(emulator.substr(at, end - at));
  }
#endif
  return words;
}

void execProgram(const std::string& program, std::vector<char*> argv) {
#if defined(QUORL_TEST_EMULATOR)
  // Only the target's programs need the emulator (under it, /proc/self/exe
  // is the test itself); the host's own, such as /bin/sh, run as they are.
  if (elfMachine(program.c_str()) != elfMachine("/proc/self/exe")) {
    ::execv(program.c_str(), argv.data());
    return;
  }
  // The emulator's words come first. The preloaded library is the target's:
  // given to the emulator's own loader it would be refused with a message on
  // standard error, so it is handed on to the program with qemu-user's -E.
  std::vector<std::string> words = programEmulator();
  if (const char* preload = std::getenv("LD_PRELOAD")) {
    words.push_back("-E");
    words.push_back(std::string("LD_PRELOAD=") + preload);
    ::unsetenv("LD_PRELOAD");
  }
  words.push_back(program);
  std::vector<char*> emulated;
  for (std::string& word : words) emulated.push_back(word.data());
  emulated.insert(emulated.end(), argv.begin() + 1, argv.end());
  ::execv(emulated[0], emulated.data());
#else
  ::execv(program.c_str(), argv.data());
#endif
}

pid_t startQuietly(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory) {
  pid_t child = ::fork();
  if (child == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execProgram(program, argv);
    ::_exit(127);
  }
  return child;
}

namespace {

// The directory of `program` on PATH, or empty.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= directories.size();) {
    std::size_t end = directories.find(':', at);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(at, end - at) + "/" + program;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

constexpr const char* kLatin1LocaleName = "en_US.ISO-8859-1";

struct Latin1Locale {
  TempDir directory;
  std::string problem;

  Latin1Locale() {
    problem = charsetConversionProblem();
    if (!problem.empty()) return;
    std::string localedef = onPath("localedef");
    if (localedef.empty()) {
      problem = "localedef is not installed";
      return;
    }
    ProcessResult made = runProgram(localedef, {"-i", "en_US", "-f", "ISO-8859-1", directory.file(kLatin1LocaleName)},
                                    directory.path());
    // localedef's status 1 means warnings, with the locale written.
    if ((made.exitStatus != 0 && made.exitStatus != 1) || !fileExists(directory.file(kLatin1LocaleName) + "/LC_CTYPE")) {
      problem = "localedef could not make " + std::string(kLatin1LocaleName) + " (status " +
                std::to_string(made.exitStatus) + "): " + made.output;
    }
  }
};

const Latin1Locale& latin1Locale() {
  static const Latin1Locale locale;
  return locale;
}

}  // namespace

std::string charsetConversionProblem() {
  iconv_t converter = ::iconv_open("ISO-8859-1", "CP437");
  if (converter == iconv_t(-1)) return "the C library cannot convert CP437 into ISO-8859-1 (no iconv module for it)";
  ::iconv_close(converter);
  return "";
}

const std::string& latin1LocaleProblem() { return latin1Locale().problem; }

const std::vector<TestLocale>& testLocales() {
  static const std::vector<TestLocale> locales = [] {
    std::vector<TestLocale> all = {{"C.UTF-8", TestCharset::utf8, {"LANG=C.UTF-8"}},
                                   {"C", TestCharset::ascii, {"LANG=C"}}};
    const Latin1Locale& latin1 = latin1Locale();
    if (latin1.problem.empty()) {
      all.push_back({kLatin1LocaleName, TestCharset::latin1,
                     {"LOCPATH=" + latin1.directory.path(), std::string("LANG=") + kLatin1LocaleName}});
    } else {
      std::fprintf(stderr, "The ISO-8859-1 cases are skipped: %s\n", latin1.problem.c_str());
    }
    return all;
  }();
  return locales;
}

TestCharset pipeCharset() { return TestCharset::ascii; }

int unprivilegedUid() { return 65534; }
bool runningAsRoot() { return ::geteuid() == 0; }

void giveTreeTo(const std::string& root, int uid) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), uid_t(uid), gid_t(uid)) != 0) {
      throw std::runtime_error("cannot give " + entry.path().string() + " to uid " + std::to_string(uid));
    }
  }
}

// Root is not held back by permission bits, but the tests drop to an
// unprivileged user for that (runProgram's `dropToUid`).
std::string readOnlyFileProblem() { return ""; }
std::string readOnlyDirectoryProblem() { return ""; }

std::string makeSymbolicLink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot make the link " + link);
  return "";
}

std::string makeUnreadable(const std::string& path) {
  if (::chmod(path.c_str(), 0200) != 0) throw std::runtime_error("cannot take away the reading of " + path);
  return "";
}

std::string makeFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make the FIFO " + path);
  return "";
}

const char* const kUnsetDriveHelp = "QUORL_DRIVE_X (X upper case); an unset one is \"Device unavailable\".\n";

std::string faultShim() { return builtProgram("libquorl_fault_shim.so"); }
std::string faultShimProblem() { return ""; }

const char* const kNullDevice = "/dev/null";

std::string systemReason(SystemReason reason) {
  switch (reason) {
    case SystemReason::missingPath: return "No such file or directory";
    case SystemReason::accessDenied: return "Permission denied";
  }
  return "";
}

char absentDriveLetter() { return 'C'; }

}  // namespace testing_support
