// The CP437 character set as a Unicode terminal shows it.
#pragma once

#include <string_view>

#include "text/bytes.h"

// The UTF-8 form of the character that a CP437 screen shows for byte `c`.
std::string_view cp437ToUtf8(Byte c);

// True for the bytes that a terminal would take as commands, not characters:
// the control codes and 127.
constexpr bool isCp437Control(Byte c) { return c < 32 || c == 127; }
