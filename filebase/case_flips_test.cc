#include "filebase/case_flips.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The plain rule: a letter flips where the two texts differ, and nothing
// else may differ.
TEST(CaseFlipsTest, FlipsGiveBothTextsBackByteForByte) {
  struct Case {
    const char* name;
    ByteString before;
    ByteString after;
    Letters letters;
  } cases[] = {
      {"all capitals", bytesOf("FIRST LETTER OF EACH WORD 1995"), bytesOf("First Letter Of Each Word 1995"),
       Letters::ascii},
      {"all lower case", bytesOf("a game for two players"), bytesOf("A Game For Two Players"), Letters::ascii},
      {"mixed, few flips", bytesOf("Utilities for the BBS sysop, v2.1 (c) someone"),
       bytesOf("Utilities For The Bbs Sysop, V2.1 (C) Someone"), Letters::ascii},
      {"one letter", bytesOf("x"), bytesOf("X"), Letters::ascii},
      {"words in capitals between bytes that are no ASCII letters",
       bytesOf("ABC{DEF|GHI~JKL\x7FMNO\x80PQR\xC1STU\xE1VWX@YZA`BCD"),
       bytesOf("Abc{Def|Ghi~Jkl\x7FMno\x80Pqr\xC1Stu\xE1Vwx@Yza`Bcd"), Letters::ascii},
      {"accented, cp437", bytesOf("\x80\x41\x8E\x99 \x87\x81 z"), bytesOf("\x80\x61\x84\x94 \x80\x81 Z"),
       Letters::cp437},
      {"letters after a long run of others", bytesOf(std::string(300, '.') + "abc"),
       bytesOf(std::string(300, '.') + "aBc"), Letters::ascii},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ByteString flips;
    ASSERT_TRUE(encodeFlips(row.before, row.after, row.letters, flips));
    EXPECT_EQ(flipsLength(flips), flips.size());
    for (const auto& [from, to] : {std::pair{row.after, row.before}, std::pair{row.before, row.after}}) {
      ByteString bytes = from;
      ASSERT_TRUE(applyFlips(flips, row.letters, bytes.data(), bytes.size(), 0, bytes.size(), 0, bytes.size()));
      EXPECT_EQ(bytes, to);
    }
    // In two parts, at every byte: the same.
    for (std::size_t cut = 0; cut <= row.after.size(); ++cut) {
      ByteString bytes = row.after;
      ASSERT_TRUE(applyFlips(flips, row.letters, bytes.data(), bytes.size(), 0, cut, 0, bytes.size()));
      ASSERT_TRUE(applyFlips(flips, row.letters, bytes.data(), bytes.size(), cut, bytes.size(), 0, bytes.size()));
      EXPECT_EQ(bytes, row.before) << cut;
    }
  }
}

TEST(CaseFlipsTest, AnythingButTheCaseOfLettersIsRefused) {
  struct Case {
    const char* name;
    ByteString before;
    ByteString after;
    Letters letters;
  } cases[] = {
      {"the same", bytesOf("Same"), bytesOf("Same"), Letters::ascii},
      {"another letter", bytesOf("abc"), bytesOf("abd"), Letters::ascii},
      {"a byte that is no letter", bytesOf("a-c"), bytesOf("a_c"), Letters::ascii},
      {"the 0x20 bit of a digit", bytesOf("1"), bytesOf("\x11"), Letters::ascii},
      {"an accented letter without cp437", bytesOf("\x84"), bytesOf("\x8E"), Letters::ascii},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ByteString flips = bytesOf("kept");
    EXPECT_FALSE(encodeFlips(row.before, row.after, row.letters, flips));
    EXPECT_EQ(flips, bytesOf("kept"));
  }
}

// A flip set is applied only where the record has the letters it names, and
// only within the bytes it is allowed.
TEST(CaseFlipsTest, FlipsBeyondTheLettersOrOutsideTheTextAreRefused) {
  ByteString flips;
  ASSERT_TRUE(encodeFlips(bytesOf("ab cd"), bytesOf("ab cD"), Letters::ascii, flips));
  struct Refused {
    const char* name;
    ByteString record;
    std::size_t allowedTo;
  } refused[] = {{"no letter there", bytesOf("ab c."), 5}, {"outside the text", bytesOf("ab cd"), 4},
                 {"past the record", bytesOf("ab c"), 4}};
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.name);
    ByteString record = row.record;
    EXPECT_FALSE(applyFlips(flips, Letters::ascii, record.data(), record.size(), 0, record.size(), 0, row.allowedTo));
    EXPECT_EQ(record, row.record);
  }
  struct Bad {
    const char* name;
    ByteString flips;
  } bad[] = {{"an unknown mode", {8, 0, 1, 0}},
             {"an empty span", {kGuessNone, 0, 0, 0}},
             {"a bitmap cut short", {kFlipBitmap, 0, 20, 1}},
             {"a run of nothing", {kGuessNone, 0, 4, 1, 0, 0}},
             {"a run past the span", {kGuessNone, 0, 4, 1, 2, 3}},
             {"a varint that never ends", {kGuessNone, 0x80, 0x80}}};
  for (const Bad& row : bad) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(flipsLength(row.flips), 0u);
  }
}


// A bitmap names, bit j of its byte j / 8, the byte `from + j` of the span,
// wherever the span starts; the bits past the span in its last byte name
// nothing.
TEST(CaseFlipsTest, ABitmapFlipsTheBytesItsBitsName) {
  const ByteString letters = bytesOf("abcdefghijklmnopqrstuvwxyzabcdefghijklmn");
  for (std::size_t from = 0; from < 10; ++from) {
    for (std::size_t span = 1; span <= 24; ++span) {
      SCOPED_TRACE("from " + std::to_string(from) + ", span " + std::to_string(span));
      ByteString flips = {Byte(kGuessNone | kFlipBitmap), Byte(from), Byte(span)};
      ByteString expected = letters;
      for (std::size_t j = 0; j < (span + 7) / 8 * 8; ++j) {
        // Both ends flipped, as every span is made, and some bits between.
        const bool named = j == 0 || j + 1 == span || j % 3 == 1 || j >= span;
        if (j % 8 == 0) flips.push_back(0);
        if (named) flips.back() = Byte(flips.back() | 1u << (j % 8));
        if (named && j < span) expected[from + j] = Byte(expected[from + j] ^ 0x20);
      }
      ASSERT_EQ(flipsLength(flips), flips.size());
      ByteString record = letters;
      ASSERT_TRUE(applyFlips(flips, Letters::ascii, record.data(), record.size(), 0, record.size(), 0, record.size()));
      EXPECT_EQ(record, expected);
    }
  }
}

}  // namespace
