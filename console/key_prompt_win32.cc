// The keyboard of a Windows host: the console's input, read one event at a
// time, with Ctrl-C and Ctrl-Break caught to put its mode back.
#include <io.h>
#include <windows.h>

#include "console/key_prompt.h"
#include "console/key_prompt_host.h"

namespace {

// Keys typed this long before the prompt, or while it appears, are dropped.
constexpr DWORD kPauseMilliseconds = 200;

DWORD savedMode = 0;
volatile LONG modeSaved = 0;

HANDLE input() { return ::GetStdHandle(STD_INPUT_HANDLE); }

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Called on a thread of its own when Ctrl-C, Ctrl-Break or the closing of the
// console ends the wait, as SIGINT ends it on a POSIX host: the input mode is
// put back, and the process ends as Windows ends a console program that
// takes no Ctrl-C of its own, with STATUS_CONTROL_C_EXIT (which Wine's own
// handler does not give).
BOOL WINAPI restoreOnInterrupt(DWORD) {
  if (modeSaved) ::SetConsoleMode(input(), savedMode);
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// A key going down, other than one that only changes what the next key means.
bool isKeyPress(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN: return false;
    default: return true;
  }
}

}  // namespace

bool runsOnConsole(int screen) {
  return isConsole(input()) && isConsole(reinterpret_cast<HANDLE>(::_get_osfhandle(screen)));
}

namespace key_input {

void enterKeyMode() {
  DWORD mode = 0;
  if (!::GetConsoleMode(input(), &mode)) return;
  savedMode = mode;
  modeSaved = 1;
  ::SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
  // Key events one at a time and unechoed; Ctrl-C stays the interrupt.
  ::SetConsoleMode(input(), (mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
}

void discardTypedKeys() {
  ::Sleep(kPauseMilliseconds);
  ::FlushConsoleInputBuffer(input());
}

void readOneKey() {
  INPUT_RECORD record;
  DWORD read = 0;
  while (::ReadConsoleInputW(input(), &record, 1, &read) && read == 1) {
    if (isKeyPress(record)) return;
  }
}

void leaveKeyMode() {
  if (!modeSaved) return;
  ::SetConsoleMode(input(), savedMode);
  modeSaved = 0;
  ::SetConsoleCtrlHandler(restoreOnInterrupt, FALSE);
}

}  // namespace key_input
