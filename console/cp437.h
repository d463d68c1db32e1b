// The CP437 character set as a Unicode terminal shows it.
#pragma once

#include <string_view>

#include "text/bytes.h"

// The UTF-8 form of the character that a CP437 screen shows for byte `c`.
std::string_view cp437ToUtf8(Byte c);

// True for the bytes that a terminal with a single-byte character set may take
// as commands rather than characters: the C0 control codes, 127, and 128 to
// 159, which ISO 8859 terminals read as C1 controls (155 opens a command
// sequence just as ESC [ does).
constexpr bool isTerminalControl(Byte c) { return c < 32 || (c >= 127 && c < 160); }

// What a terminal with a single-byte character set that is not known to be
// CP437 is sent for `c`: the byte itself, or "?" for a byte it could take as a
// command. "?" cannot occur in a DOS file name, so it never reads as part of
// one.
constexpr Byte terminalSafeByte(Byte c) { return isTerminalControl(c) ? Byte('?') : c; }
