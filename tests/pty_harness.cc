/*
 * Starts a program on a fresh pseudo-terminal and collects what it writes, with a deadline on the
 * waiting methods. The constructor prepares the terminal, forks, and redirects the child before
 * running the program. From then on `readSome` moves output into `output_`, which also keeps the
 * child from blocking on a full buffer, and `reap` fetches the exit status once and stores it. The
 * open flags say whether a descriptor can still deliver bytes; the descriptors themselves stay
 * open until the destructor.
 */
#include "tests/pty_harness.h"

#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "tests/test_support.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

}  // namespace

PtyProcess::PtyProcess(const std::string& program, const PtyOptions& options) {
  int pipeFds[2] = {-1, -1};
  if (options.outputThroughPipe && ::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  int terminal = -1;
  if (::openpty(&master_, &terminal, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  {
    // Set before the child exists, so that no key sent early is echoed.
    struct termios settings;
    ::tcgetattr(terminal, &settings);
    if (!options.echo) settings.c_lflag &= ~tcflag_t(ECHO);
    if (!options.translateLineEnds) settings.c_oflag &= ~tcflag_t(OPOST);
    ::tcsetattr(terminal, TCSANOW, &settings);
  }
  // The keys wait in the terminal's input queue until the child reads them. This follows the
  // settings above because echo is decided as each key arrives.
  if (!options.typedAhead.empty() &&
      ::write(master_, options.typedAhead.data(), options.typedAhead.size()) != ssize_t(options.typedAhead.size())) {
    throw std::runtime_error("typing ahead failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(master_);
    // `login_tty` makes this the controlling terminal of a new session and puts it on descriptors
    // 0, 1 and 2, so the redirections have to come after it.
    if (::login_tty(terminal) != 0) ::_exit(125);
    if (options.outputThroughPipe) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      ::dup2(pipeFds[1], STDERR_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    // Files come after the pipe, so a named file wins for its own stream. O_CLOEXEC drops the
    // extra descriptor at exec, while the copy made by `dup2` stays open.
    for (auto [name, descriptor] : {std::pair{&options.outputToFile, STDOUT_FILENO}, std::pair{&options.errorsToFile, STDERR_FILENO}}) {
      if (!*name) continue;
      int file = ::open((*name)->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (file < 0 || ::dup2(file, descriptor) < 0) ::_exit(124);
    }
    if (::chdir(options.directory.c_str()) != 0) ::_exit(126);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::unsetenv("LOCPATH");
    if (options.term) {
      ::setenv("TERM", options.term->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
    ::setenv("LANG", "C.UTF-8", 1);
    // These come last, so an entry such as TERM=vt100 overrides the value set above. `putenv`
    // keeps the pointer, not a copy, so the strings must live until exec.
    for (const std::string& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execProgram(program, argv);
    ::_exit(127);
  }
  ::close(terminal);
  // While the parent held a write end, the pipe would never report its end.
  if (options.outputThroughPipe) {
    ::close(pipeFds[1]);
    pipe_ = pipeFds[0];
    pipeOpen_ = true;
  }
  masterOpen_ = true;
}

PtyProcess::~PtyProcess() {
  if (!reap(false)) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (pipe_ >= 0) ::close(pipe_);
}

bool PtyProcess::reap(bool wait) {
  if (exitStatus_ >= 0) return true;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return false;
  // Death by SIGKILL, signal 9, gives 137.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

void PtyProcess::send(std::string_view keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("writing to the terminal failed");
    done += std::size_t(n);
  }
}

int PtyProcess::readSome(int timeoutMs) {
  struct pollfd fds[2];
  bool* open[2];
  nfds_t count = 0;
  if (masterOpen_) {
    open[count] = &masterOpen_;
    fds[count++] = {master_, POLLIN, 0};
  }
  if (pipeOpen_) {
    open[count] = &pipeOpen_;
    fds[count++] = {pipe_, POLLIN, 0};
  }
  if (count == 0) return -1;
  int ready = ::poll(fds, count, timeoutMs);
  // A timeout and a failed poll both count as no bytes yet; the waiting loops hold the deadline
  // and try again.
  if (ready <= 0) return 0;
  int got = 0;
  for (nfds_t i = 0; i < count; ++i) {
    // A hangup can set revents without POLLIN, and it is the read that then shows the end.
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, std::size_t(n));
      got += int(n);
    } else if (n == 0 || errno != EINTR) {
      // The terminal's other side has been closed by its last holder (EIO),
      // or the pipe has reached its end. The terminal stays open for
      // `terminalSettings`.
      *open[i] = false;
    }
  }
  return got;
}

bool PtyProcess::waitFor(std::string_view text, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The search covers all output since the start, so text that came before the call matches at
  // once, even with a timeout of 0.
  while (output_.find(text) == std::string::npos) {
    int left = millisecondsLeft(deadline);
    if (left == 0 || readSome(left) < 0) return false;
  }
  return true;
}

int PtyProcess::waitForExit(int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!reap(false)) {
    int left = millisecondsLeft(deadline);
    if (left == 0) return -1;
    // Slices of at most 20 ms let a silent exit be noticed soon. With no descriptor left to poll,
    // the short sleep keeps the loop from spinning.
    if (readSome(left < 20 ? left : 20) < 0) ::usleep(1000);
  }
  // Bytes written just before the exit may still be buffered, so they are collected before
  // returning.
  while (readSome(0) > 0) {
  }
  return exitStatus_;
}

bool PtyProcess::stillRunningAfter(int milliseconds) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (int left = millisecondsLeft(deadline)) {
    if (reap(false)) return false;
    if (readSome(left < 20 ? left : 20) < 0) ::usleep(1000);
  }
  return !reap(false);
}

struct termios PtyProcess::terminalSettings() const {
  struct termios settings {};
  if (master_ < 0 || ::tcgetattr(master_, &settings) != 0) throw std::runtime_error("tcgetattr failed");
  return settings;
}

}  // namespace testing_support
