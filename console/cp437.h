// The CP437 character set as other character sets can show it: the UTF-8 form
// of each byte's glyph (from the table in text/cp437.h), and a one-column ASCII
// stand-in for where a set lacks the character.
#pragma once

#include <string_view>

#include "text/bytes.h"

// The UTF-8 form of the character that a CP437 screen shows for byte `c`; the
// control codes included, as the glyphs the screen draws for them.
std::string_view cp437ToUtf8(Byte c);

// The bytes that are control codes in ASCII and so in every character set
// the console writes: a CP437 screen draws a glyph for them, but a host
// terminal would obey them.
constexpr bool isCp437ControlCode(Byte c) { return c < 32 || c == 127; }

// One ASCII character, one column wide, that stands for `c`: the byte itself
// for printable ASCII, "?" for a control code, and a look-alike (see
// cp437.cc) for the bytes from 128. "?" cannot occur in a DOS file name, so it
// never reads as part of one.
Byte asciiStandIn(Byte c);
