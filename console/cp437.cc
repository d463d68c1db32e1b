#include "console/cp437.h"

#include <array>

#include "text/cp437.h"

namespace {

// The UTF-8 form of the glyph of each byte, made from the CP437 table once,
// at compile time. Every glyph lies below U+10000, so three bytes hold it.
struct Utf8Glyphs {
  std::array<std::array<char, 3>, 256> bytes{};
  std::array<unsigned char, 256> sizes{};
};

constexpr Utf8Glyphs makeUtf8Glyphs() {
  Utf8Glyphs glyphs;
  for (int value = 0; value < 256; ++value) {
    char16_t code = cp437Glyph(Byte(value));
    std::array<char, 3>& out = glyphs.bytes[std::size_t(value)];
    unsigned char& size = glyphs.sizes[std::size_t(value)];
    if (code < 0x80) {
      out[0] = char(code);
      size = 1;
    } else if (code < 0x800) {
      out[0] = char(0xC0 | (code >> 6));
      out[1] = char(0x80 | (code & 0x3F));
      size = 2;
    } else {
      out[0] = char(0xE0 | (code >> 12));
      out[1] = char(0x80 | ((code >> 6) & 0x3F));
      out[2] = char(0x80 | (code & 0x3F));
      size = 3;
    }
  }
  return glyphs;
}

constexpr Utf8Glyphs kUtf8Glyphs = makeUtf8Glyphs();

// The one-column ASCII stand-in for each byte from 128, where the output's
// character set lacks the character: an accented letter its base letter, a
// Greek letter its Latin look-alike or the letter it is written with (the
// version's beta reads "B"), box drawing "+", "-" and "|", shades and blocks
// "#", a few signs their nearest look-alike, and anything else "?".
constexpr std::string_view kHighStandIns =
    "CueaaaaceeeiiiAA"  // 128: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "EaAooouuyOUcLYPf"  // 144: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aiounNao?--\?\?!<>"  // 160: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    "###|++++++|+++++"  // 176: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "++++-++++++++-++"  // 192: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "+++++++++++#####"  // 208: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    "aBGpSsutFOOd?fen"  // 224: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    "=+><\?\?/~o..vn2# "; // 240: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ (no-break space)
static_assert(kHighStandIns.size() == 128);

}  // namespace

std::string_view cp437ToUtf8(Byte c) { return std::string_view(kUtf8Glyphs.bytes[c].data(), kUtf8Glyphs.sizes[c]); }

Byte asciiStandIn(Byte c) {
  if (isCp437ControlCode(c)) return '?';
  if (c < 128) return c;
  return Byte(kHighStandIns[c - 128]);
}
