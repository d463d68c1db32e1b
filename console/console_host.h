// What the console needs of the host beyond its own writes; one source file
// per system (console_posix.cc, console_win32.cc).
#pragma once

#include "text/bytes.h"

// Writes all of `bytes` to `descriptor`, waiting while a pipe is full and
// taking up a write cut short; 0, or the host's error code of the write that
// failed.
int writeAllBytes(int descriptor, Bytes bytes);
