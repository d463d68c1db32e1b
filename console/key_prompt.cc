#include "console/key_prompt.h"

#include <csignal>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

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
  console.endLine();
  console.writeItem("Hit any key to return to system");
  console.flush();

  if (::tcgetattr(STDIN_FILENO, &savedSettings) == 0) {
    settingsSaved = 1;
    struct sigaction action {};
    action.sa_handler = restoreAndRaise;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    struct termios raw = savedSettings;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }

  // Keys typed while the run was working are not the answer to this prompt.
  struct timespec pause = {0, 200 * 1000 * 1000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  ::tcflush(STDIN_FILENO, TCIFLUSH);

  Byte key;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }

  if (settingsSaved) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    settingsSaved = 0;
  }
  console.endLine();
  console.flush();
}
