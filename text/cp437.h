// CP437, the character set of the BBS's texts and names, as Unicode: the
// character that each byte stands for, and the glyph that a CP437 screen draws
// for it. This is the one CP437 table of the program: the console's output
// sets and the names that a Windows host is given are both made from it.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "text/bytes.h"

namespace cp437_detail {

// The characters of bytes 128 to 255.
inline constexpr std::array<char16_t, 128> kHighCharacters = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128: Ç ü é â ä à å ç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136: ê ë è ï î ì Ä Å
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144: É æ Æ ô ö ò û ù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152: ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160: á í ó ú ñ Ñ ª º
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168: ¿ ⌐ ¬ ½ ¼ ¡ « »
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176: ░ ▒ ▓ │ ┤ ╡ ╢ ╖
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184: ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192: └ ┴ ┬ ├ ─ ┼ ╞ ╟
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200: ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216: ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224: α ß Γ π Σ σ µ τ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232: Φ Θ Ω δ ∞ φ ε ∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248: ° ∙ · √ ⁿ ² ■ (no-break space)
};

// The glyphs that a CP437 screen draws for the control codes 0 to 31; NUL
// shows as a blank.
inline constexpr std::array<char16_t, 32> kControlGlyphs = {
    0x00A0, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0:   ☺ ☻ ♥ ♦ ♣ ♠ •
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8: ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16: ► ◄ ↕ ‼ ¶ § ▬ ↨
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24: ↑ ↓ → ← ∟ ↔ ▲ ▼
};

// The glyph of 127 (DEL).
inline constexpr char16_t kDeleteGlyph = 0x2302;  // ⌂

// The bytes from 128 by their characters, sorted by character, for the way
// back from a character to its byte.
struct Inverse {
  std::array<char16_t, 128> characters{};
  std::array<Byte, 128> bytes{};
};

constexpr Inverse makeInverse() {
  Inverse inverse;
  for (std::size_t i = 0; i < 128; ++i) {
    std::size_t at = i;
    while (at > 0 && inverse.characters[at - 1] > kHighCharacters[i]) {
      inverse.characters[at] = inverse.characters[at - 1];
      inverse.bytes[at] = inverse.bytes[at - 1];
      --at;
    }
    inverse.characters[at] = kHighCharacters[i];
    inverse.bytes[at] = Byte(128 + i);
  }
  return inverse;
}

inline constexpr Inverse kInverse = makeInverse();

}  // namespace cp437_detail

// The Unicode character that byte `c` stands for as text: ASCII as itself,
// the control codes included, and bytes from 128 as CP437 has them. No two
// bytes share a character, so a name converted with it converts back to the
// same bytes.
constexpr char16_t cp437Character(Byte c) {
  return c < 128 ? char16_t(c) : cp437_detail::kHighCharacters[c - 128];
}

// The character that a CP437 screen shows for byte `c`: the character, but for
// the control codes, which the screen draws as glyphs of their own.
constexpr char16_t cp437Glyph(Byte c) {
  if (c < 32) return cp437_detail::kControlGlyphs[c];
  if (c == 127) return cp437_detail::kDeleteGlyph;
  return cp437Character(c);
}

// The byte that stands for `character` as text (the way back from
// cp437Character); none for a character that CP437 lacks.
constexpr std::optional<Byte> cp437ByteOf(char16_t character) {
  if (character < 128) return Byte(character);
  const cp437_detail::Inverse& inverse = cp437_detail::kInverse;
  std::size_t low = 0;
  std::size_t high = inverse.characters.size();
  while (low < high) {
    std::size_t middle = (low + high) / 2;
    if (inverse.characters[middle] < character) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < inverse.characters.size() && inverse.characters[low] == character) return inverse.bytes[low];
  return std::nullopt;
}

// The bytes that stand for `text`, character by character (cp437ByteOf), or
// none when it holds a character that CP437 lacks.
inline std::optional<ByteString> cp437BytesOf(std::u16string_view text) {
  ByteString bytes;
  for (char16_t character : text) {
    std::optional<Byte> found = cp437ByteOf(character);
    if (!found) return std::nullopt;
    bytes.push_back(*found);
  }
  return bytes;
}
