// A preload library that makes one chosen system call of an unchanged quorl
// binary fail, so that the end-to-end tests see the failures a sysop's disk can
// produce (EIO, ENOSPC, a short write, EMFILE ...) with the exact message,
// exit status and bytes on disk, while the product carries no test hooks.
//
// It is configured through the environment, read once:
//   QUORL_FAULT_CALL   open, pread, pwrite, close, fstat, lstat, unlink or
//                      pthread_create (which fails with the errno as its
//                      result; QUORL_FAULT_PATH does not apply to it).
//   QUORL_FAULT_PATH   only calls on a path ending in this text count; for
//                      the descriptor calls, descriptors opened under such a
//                      path. Unset: every call counts.
//   QUORL_FAULT_NTH    the first counted call that fails (1-based, default 1).
//   QUORL_FAULT_TIMES  how many counted calls fail from there (default 1;
//                      0 means every later one).
//   QUORL_FAULT_ERRNO  the errno of a failing call, as a number; 0 makes a
//                      pread or pwrite return 0 bytes instead of failing.
//   QUORL_FAULT_SHORT  for pread and pwrite: the NTH call is carried out but
//                      takes at most this many bytes; the TIMES calls after
//                      it fail as above.
//   QUORL_FAULT_WRITING_OPENS  for open: only opens that ask for writing count.
//   QUORL_FAULT_INJECT for pread and pwrite: instead of failing, the NTH call
//                      is carried out and then the bytes of this file are
//                      written at QUORL_FAULT_INJECT_AT on the same file, as
//                      another program would write them at that moment
//                      (through a descriptor of its own when the call's
//                      descriptor may only read).
//   QUORL_FAULT_REPORT a file that receives, when the process ends,
//                      "fired=F open=O writes=W": how many calls the shim
//                      changed, how many descriptors opened through open()
//                      were never closed, and how many pwrite calls were
//                      made on descriptors that QUORL_FAULT_PATH matches.
// A failing close still releases the descriptor, as a failing close does on
// Linux.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Call { kNone, kOpen, kPread, kPwrite, kClose, kFstat, kLstat, kUnlink, kThreadStart };

constexpr int kMaxDescriptors = 4096;

struct Config {
  bool loaded = false;
  Call call = kNone;
  const char* path = nullptr;
  long nth = 1;
  long times = 1;
  int error = EIO;
  long shortBytes = -1;
  bool writingOpens = false;
  const char* inject = nullptr;
  long injectAt = 0;
  const char* report = nullptr;
};

Config config;
long counted = 0;
long fired = 0;
long writes = 0;
// Descriptors opened through open(): 1 = open, 2 = open under QUORL_FAULT_PATH.
unsigned char tracked[kMaxDescriptors];

long numberFrom(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

const Config& loaded() {
  if (config.loaded) return config;
  config.loaded = true;
  const char* call = std::getenv("QUORL_FAULT_CALL");
  struct Name {
    const char* text;
    Call call;
  };
  static const Name kNames[] = {{"open", kOpen},   {"pread", kPread}, {"pwrite", kPwrite}, {"close", kClose},
                                {"fstat", kFstat}, {"lstat", kLstat}, {"unlink", kUnlink},
                                {"pthread_create", kThreadStart}};
  for (const Name& name : kNames) {
    if (call != nullptr && std::strcmp(call, name.text) == 0) config.call = name.call;
  }
  const char* path = std::getenv("QUORL_FAULT_PATH");
  if (path != nullptr && *path != '\0') config.path = path;
  config.nth = numberFrom("QUORL_FAULT_NTH", 1);
  config.times = numberFrom("QUORL_FAULT_TIMES", 1);
  config.error = int(numberFrom("QUORL_FAULT_ERRNO", EIO));
  config.shortBytes = numberFrom("QUORL_FAULT_SHORT", -1);
  config.writingOpens = numberFrom("QUORL_FAULT_WRITING_OPENS", 0) != 0;
  config.inject = std::getenv("QUORL_FAULT_INJECT");
  config.injectAt = numberFrom("QUORL_FAULT_INJECT_AT", 0);
  config.report = std::getenv("QUORL_FAULT_REPORT");
  return config;
}

bool pathMatches(const char* path) {
  loaded();
  if (config.path == nullptr) return true;
  if (path == nullptr) return false;
  std::size_t length = std::strlen(path);
  std::size_t suffix = std::strlen(config.path);
  return length >= suffix && std::strcmp(path + length - suffix, config.path) == 0;
}

bool descriptorMatches(int fd) {
  loaded();
  if (config.path == nullptr) return true;
  return fd >= 0 && fd < kMaxDescriptors && tracked[fd] == 2;
}

enum Verdict { kReal, kShort, kFail, kInject };

// Counts a call that matches and says what to do with it.
Verdict judge(Call call, bool matches) {
  const Config& c = loaded();
  if (c.call != call || !matches) return kReal;
  long n = ++counted;
  if (c.inject != nullptr) return n == c.nth ? kInject : kReal;
  if (c.shortBytes >= 0) {
    if (n == c.nth) return kShort;
    if (n > c.nth && (c.times == 0 || n <= c.nth + c.times)) return kFail;
    return kReal;
  }
  if (n >= c.nth && (c.times == 0 || n < c.nth + c.times)) return kFail;
  return kReal;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int failWith(int error) {
  ++fired;
  errno = error;
  return -1;
}

struct Reporter {
  ~Reporter() {
    // A process that made none of the calls gets its report too.
    if (loaded().report == nullptr) return;
    int stillOpen = 0;
    for (unsigned char state : tracked) stillOpen += state != 0;
    char line[96];
    int length = std::snprintf(line, sizeof line, "fired=%ld open=%d writes=%ld\n", fired, stillOpen, writes);
    auto realOpen = next<int (*)(const char*, int, ...)>("open");
    int fd = realOpen(config.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, line, std::size_t(length)) != length) {
      // Nothing to do: the test sees a missing or short report.
    }
    next<int (*)(int)>("close")(fd);
  }
};

Reporter reporter;

// Writes the bytes of QUORL_FAULT_INJECT into the file open on `fd`.
void inject(int fd) {
  ++fired;
  auto realOpen = next<int (*)(const char*, int, ...)>("open");
  auto realPread = next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
  auto realPwrite = next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
  int source = realOpen(config.inject, O_RDONLY | O_CLOEXEC);
  if (source < 0) return;
  char bytes[65536];
  ssize_t got = realPread(source, bytes, sizeof bytes, 0);
  next<int (*)(int)>("close")(source);
  if (got <= 0) return;
  if (realPwrite(fd, bytes, std::size_t(got), off_t(config.injectAt)) == got) return;
  // A file opened only for reading, as a preview opens it, is written
  // through a descriptor of its own, as the other program would write it.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int writer = realOpen(path, O_WRONLY | O_CLOEXEC);
  if (writer < 0) return;
  if (realPwrite(writer, bytes, std::size_t(got), off_t(config.injectAt)) != got) {
    // Nothing to do: the test sees that the bytes are not there.
  }
  next<int (*)(int)>("close")(writer);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  bool matches = pathMatches(path);
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (judge(kOpen, matches && (!loaded().writingOpens || writing)) == kFail) return failWith(config.error);
  int fd = next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
  if (fd >= 0 && fd < kMaxDescriptors) tracked[fd] = matches && config.path != nullptr ? 2 : 1;
  return fd;
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  return open(path, flags, mode);
}

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  static auto real = next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
  Verdict verdict = judge(kPread, descriptorMatches(fd));
  if (verdict == kReal) return real(fd, buffer, count, offset);
  if (verdict == kInject) {
    ssize_t got = real(fd, buffer, count, offset);
    inject(fd);
    return got;
  }
  if (verdict == kShort) {
    ++fired;
    std::size_t limit = std::size_t(config.shortBytes);
    return real(fd, buffer, count < limit ? count : limit, offset);
  }
  if (config.error == 0) {
    ++fired;
    return 0;
  }
  return failWith(config.error);
}

ssize_t pread64(int fd, void* buffer, std::size_t count, off_t offset) { return pread(fd, buffer, count, offset); }

ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  static auto real = next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
  bool matches = descriptorMatches(fd);
  if (matches) ++writes;
  Verdict verdict = judge(kPwrite, matches);
  if (verdict == kReal) return real(fd, buffer, count, offset);
  if (verdict == kInject) {
    ssize_t done = real(fd, buffer, count, offset);
    inject(fd);
    return done;
  }
  if (verdict == kShort) {
    ++fired;
    std::size_t limit = std::size_t(config.shortBytes);
    return real(fd, buffer, count < limit ? count : limit, offset);
  }
  if (config.error == 0) {
    ++fired;
    return 0;
  }
  return failWith(config.error);
}

ssize_t pwrite64(int fd, const void* buffer, std::size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  Verdict verdict = judge(kClose, descriptorMatches(fd));
  int result = real(fd);
  if (fd >= 0 && fd < kMaxDescriptors) tracked[fd] = 0;
  if (verdict == kFail) return failWith(config.error);
  return result;
}

int fstat(int fd, struct stat* info) {
  static auto real = next<int (*)(int, struct stat*)>("fstat");
  if (judge(kFstat, descriptorMatches(fd)) == kFail) return failWith(config.error);
  return real(fd, info);
}

int lstat(const char* path, struct stat* info) {
  static auto real = next<int (*)(const char*, struct stat*)>("lstat");
  if (judge(kLstat, pathMatches(path)) == kFail) return failWith(config.error);
  return real(path, info);
}

int unlink(const char* path) {
  static auto real = next<int (*)(const char*)>("unlink");
  if (judge(kUnlink, pathMatches(path)) == kFail) return failWith(config.error);
  return real(path);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  static auto real = next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (judge(kThreadStart, true) == kFail) {
    ++fired;
    return config.error;
  }
  return real(thread, attributes, start, argument);
}

}  // extern "C"
