#include "console/key_prompt.h"

#include <csignal>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Keys typed this long before the prompt, or while it appears, are dropped.
constexpr long kPauseNanoseconds = 200L * 1000 * 1000;

// The signals that can end the wait from the keyboard or from outside; each
// puts the terminal back before the process ends by it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct termios savedSettings;
volatile sig_atomic_t settingsSaved = 0;

void restoreAndRaise(int signalNumber) {
  if (settingsSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

bool runsOnConsole() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

void waitForKey(Console& console) {
  struct sigaction previous[std::size(kEndingSignals)];
  if (::tcgetattr(STDIN_FILENO, &savedSettings) == 0) {
    settingsSaved = 1;
    struct sigaction action {};
    action.sa_handler = restoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &action, &previous[i]);
    // One key, unechoed, without waiting for Enter. Ctrl-C still interrupts.
    struct termios raw = savedSettings;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  // The terminal is raw before the prompt shows, so that no key pressed
  // in answer to it is echoed.
  console.endLine();
  console.writeItem("Hit any key to return to system");
  // A stream shows a row only once it is final, so there the prompt's row
  // ends before the wait; the screen left is the same either way.
  if (console.mode() == ConsoleMode::stream) console.endLine();
  console.flush();

  // Keys typed while the run was working are not the answer to this prompt.
  struct timespec pause = {0, kPauseNanoseconds};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  ::tcflush(STDIN_FILENO, TCIFLUSH);

  // A hung-up terminal reads as the end of input, which ends the wait too.
  Byte key;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }

  if (settingsSaved) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    settingsSaved = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &previous[i], nullptr);
  }
  if (console.mode() == ConsoleMode::terminal) console.endLine();
  console.flush();
}
