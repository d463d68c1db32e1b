// Which bytes are letters that have a case. The default is the 26 ASCII
// letters alone, byte for byte as QUORL has always cleaned; on request also
// CP437's eight case pairs: Ç/ç (0x80/0x87), ü/Ü (0x81/0x9A), é/É (0x82/0x90),
// ä/Ä (0x84/0x8E), å/Å (0x86/0x8F), æ/Æ (0x91/0x92), ö/Ö (0x94/0x99) and
// ñ/Ñ (0xA4/0xA5). CP437's other letters (â à ê ... ß) have no capital there
// and keep their byte in either setting.
#pragma once

#include <array>

#include "text/bytes.h"

enum class Letters { ascii, cp437 };

// CP437's case pairs, each as its lower and its upper case byte.
struct CasePair {
  Byte lower;
  Byte upper;
};
inline constexpr std::array<CasePair, 8> kCp437Pairs = {{
    {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
}};

// `c` in lower and in upper case with `letters`: an ASCII letter always, a
// byte of a CP437 pair with cp437, every other byte as it is.
constexpr Byte toLowerCase(Byte c, Letters letters) {
  if (letters == Letters::cp437) {
    for (CasePair pair : kCp437Pairs) {
      if (c == pair.upper) return pair.lower;
    }
  }
  return toAsciiLower(c);
}

constexpr Byte toUpperCase(Byte c, Letters letters) {
  if (letters == Letters::cp437) {
    for (CasePair pair : kCp437Pairs) {
      if (c == pair.lower) return pair.upper;
    }
  }
  return toAsciiUpper(c);
}
