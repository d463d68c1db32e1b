// The keyboard of a POSIX host: the terminal on standard input, in raw mode
// through termios, with the ending signals caught to put it back.
#include <csignal>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "console/key_prompt.h"
#include "console/key_prompt_host.h"

namespace {

// Keys typed this long before the prompt, or while it appears, are dropped.
constexpr long kPauseNanoseconds = 200L * 1000 * 1000;

// The signals that can end the wait from the keyboard or from outside; each
// puts the terminal back before the process ends by it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct termios savedSettings;
volatile sig_atomic_t settingsSaved = 0;
struct sigaction previous[std::size(kEndingSignals)];

void restoreAndRaise(int signalNumber) {
  if (settingsSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

bool runsOnConsole(int screen) { return ::isatty(STDIN_FILENO) && ::isatty(screen); }

namespace key_input {

void enterKeyMode() {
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
}

void discardTypedKeys() {
  struct timespec pause = {0, kPauseNanoseconds};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void readOneKey() {
  // A hung-up terminal reads as the end of input, which ends the wait too.
  Byte key;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

void leaveKeyMode() {
  if (settingsSaved) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    settingsSaved = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &previous[i], nullptr);
  }
}

}  // namespace key_input
