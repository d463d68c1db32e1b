#include "text/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Cp437Test, EveryByteHasACharacterOfItsOwn) {
  std::set<char16_t> seen;
  for (int value = 0; value < 256; ++value) {
    char16_t character = cp437Character(Byte(value));
    EXPECT_TRUE(seen.insert(character).second) << "byte " << value << " shares U+" << std::hex << int(character);
    if (value < 128) {
      EXPECT_EQ(character, char16_t(value));
    }
  }
}

// A name that goes to the host as characters comes back as the same bytes;
// a character outside CP437, or a glyph drawn for a control code, has none.
TEST(Cp437Test, CharactersLeadBackToTheirBytes) {
  for (int value = 0; value < 256; ++value) {
    EXPECT_EQ(cp437ByteOf(cp437Character(Byte(value))), std::optional<Byte>(Byte(value))) << value;
  }
  for (char16_t other : {char16_t(0x20AC), char16_t(0x263A), char16_t(0x2302), char16_t(0x0100), char16_t(0xFFFD)}) {
    EXPECT_EQ(cp437ByteOf(other), std::nullopt) << int(other);
  }
}

TEST(Cp437Test, KnownCharactersAndGlyphs) {
  struct Row {
    Byte byte;
    char16_t character;
    char16_t glyph;
  };
  const Row rows[] = {
      {0x00, 0x0000, 0x00A0}, {0x01, 0x0001, 0x263A}, {0x1B, 0x001B, 0x2190}, {0x1F, 0x001F, 0x25BC},
      {0x20, 0x0020, 0x0020}, {0x5C, 0x005C, 0x005C}, {0x7F, 0x007F, 0x2302}, {0x80, 0x00C7, 0x00C7},
      {0x9E, 0x20A7, 0x20A7}, {0xB3, 0x2502, 0x2502}, {0xC4, 0x2500, 0x2500}, {0xE1, 0x00DF, 0x00DF},
      {0xEE, 0x03B5, 0x03B5}, {0xFE, 0x25A0, 0x25A0}, {0xFF, 0x00A0, 0x00A0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.byte));
    EXPECT_EQ(cp437Character(row.byte), row.character);
    EXPECT_EQ(cp437Glyph(row.byte), row.glyph);
  }
  // Only the control codes are drawn as something other than their character.
  for (int value = 32; value < 256; ++value) {
    if (value != 127) {
      EXPECT_EQ(cp437Glyph(Byte(value)), cp437Character(Byte(value))) << value;
    }
  }
}

}  // namespace
