/*
 * Checks the flip set encoder and decoder against each other and against a slow encoder that works
 * byte by byte. Known text pairs go through encodeFlips, then through applyFlips in both
 * directions, whole and cut in two. Random texts go through encodeFlips and plainFlips, whose
 * bytes must agree, refusals included. Hand-made sets then reach what an encoder would not write:
 * broken headers, runs past their span, and padding bits that are set. The tests share no state,
 * and a failing row is named by its SCOPED_TRACE.
 */
#include "filebase/case_flips.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A text as read and as a run would write it, under a letter setting.
struct TextPair {
  const char* name;
  ByteString before;
  ByteString after;
  // Decides which bytes have a case at all: 0x84 and 0x8E are one letter in two cases under cp437,
  // and no letters under ascii.
  Letters letters;
};

// The plain rule: a letter flips where the two texts differ, and nothing
// else may differ.
TEST(CaseFlipsTest, FlipsGiveBothTextsBackByteForByte) {
  // The last row puts its one flip at byte 301, so the span's first byte takes two varint bytes
  // (0xAD 0x02) where the other rows need one.
  const TextPair cases[] = {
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
  for (const TextPair& row : cases) {
    SCOPED_TRACE(row.name);
    ByteString flips;
    ASSERT_TRUE(encodeFlips(row.before, row.after, row.letters, flips));
    // The length must come out of the set's own bytes, since nothing outside them says where a set
    // ends.
    EXPECT_EQ(flipsLength(flips), flips.size());
    // The same set is applied to both texts: it names letters to flip, not a direction.
    for (const auto& [from, to] : {std::pair{row.after, row.before}, std::pair{row.before, row.after}}) {
      ByteString bytes = from;
      ASSERT_TRUE(applyFlips(flips, row.letters, bytes.data(), bytes.size(), 0, bytes.size(), 0, bytes.size()));
      EXPECT_EQ(bytes, to);
    }
    // In two parts, at every byte: the same.
    for (std::size_t cut = 0; cut <= row.after.size(); ++cut) {
      // At cut 0 the first call has an empty range, and at the last cut the second has; both must
      // still succeed. The second call sees a record already half turned back, which leaves its
      // word starts where they were.
      ByteString bytes = row.after;
      ASSERT_TRUE(applyFlips(flips, row.letters, bytes.data(), bytes.size(), 0, cut, 0, bytes.size()));
      ASSERT_TRUE(applyFlips(flips, row.letters, bytes.data(), bytes.size(), cut, bytes.size(), 0, bytes.size()));
      EXPECT_EQ(bytes, row.before) << cut;
    }
  }
}

// The flip set byte by byte, as the journal's format gives it: the encoder,
// which works a word of bytes at a time, must make exactly these bytes.
ByteString plainFlips(Bytes before, Bytes after, Letters letters) {
  // An empty result stands for a refusal. It can't be taken for a flip set, which has at least a
  // mode, a first byte and a length.
  const std::size_t size = after.size();
  auto isLetter = [&](Byte c) { return toLowerCase(c, letters) != toUpperCase(c, letters); };
  auto other = [&](Byte c) { return toLowerCase(c, letters) == c ? toUpperCase(c, letters) : toLowerCase(c, letters); };
  std::vector<bool> flip(size);
  // The vector for kGuessNone is never filled in: all false is that guess.
  std::vector<bool> guesses[4] = {std::vector<bool>(size), std::vector<bool>(size), std::vector<bool>(size),
                                  std::vector<bool>(size)};
  // Stays at `size` until a flip is found, which is how a pair without any is told apart below.
  std::size_t first = size;
  std::size_t end = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const bool letter = isLetter(after[i]);
    // Looks at the byte before even when it lies outside the span, so a span that begins inside a
    // word doesn't begin with a word start.
    const bool start = letter && (i == 0 || !isLetter(after[i - 1]));
    guesses[kGuessWordStarts][i] = start;
    guesses[kGuessEveryLetter][i] = letter;
    guesses[kGuessInnerLetters][i] = letter && !start;
    if (before[i] == after[i]) continue;
    // Both halves are needed: for a byte without a case `other` says nothing useful, and a letter
    // may have become a different letter.
    if (!letter || other(after[i]) != before[i]) return {};
    flip[i] = true;
    first = std::min(first, i);
    end = i + 1;
  }
  if (first == size) return {};
  unsigned guess = 0;
  // Starts above any possible count, so guess 0 is always taken first. A tie keeps the lower mode:
  // for "x" made "X", guesses 1 and 2 both miss nothing, and 1 is used, giving the set 1, 0, 1, 0.
  std::size_t fewest = size + 1;
  for (unsigned candidate = 0; candidate < 4; ++candidate) {
    std::size_t count = 0;
    // Counts misses inside the span only. In "A game" made "A Game" the span is byte 2 alone, so
    // the A that starts a word without flipping costs the word-start guess nothing.
    for (std::size_t i = first; i < end; ++i) count += flip[i] != guesses[candidate][i];
    if (count < fewest) {
      fewest = count;
      guess = candidate;
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // skipped, length
  // Skips count from the span's first byte, not the record's. A first run may skip 0 bytes; a
  // later one skips at least 1, because neighbouring misses have been joined into one run.
  std::size_t lastEnd = first;
  for (std::size_t i = first; i < end;) {
    if (flip[i] == guesses[guess][i]) {
      ++i;
      continue;
    }
    std::size_t runEnd = i;
    while (runEnd < end && flip[runEnd] != guesses[guess][runEnd]) ++runEnd;
    runs.emplace_back(i - lastEnd, runEnd - i);
    lastEnd = runEnd;
    i = runEnd;
  }
  ByteString runBytes;
  putVarint(runBytes, runs.size());
  for (auto [skipped, length] : runs) {
    putVarint(runBytes, skipped);
    putVarint(runBytes, length);
  }
  ByteString bitmap((end - first + 7) / 8, 0);
  for (std::size_t i = first; i < end; ++i) {
    // Bits count from the span's first byte as well: the byte 10 places into the span is bit 2 of
    // bitmap byte 1.
    if (flip[i] != guesses[guess][i]) bitmap[(i - first) / 8] |= Byte(1u << ((i - first) % 8));
  }
  // Equal lengths go to the runs. A guess without a miss therefore never takes a bitmap: its runs
  // are the single count 0, and a bitmap has at least one byte.
  const bool useBitmap = bitmap.size() < runBytes.size();
  ByteString out{Byte(guess | (useBitmap ? kFlipBitmap : 0))};
  putVarint(out, first);
  putVarint(out, end - first);
  append(out, useBitmap ? bitmap : runBytes);
  return out;
}

// Texts of every kind a base holds, recased as a run does (and now and then
// a byte changed that is no case flip), at every length up to a few
// records and at some far longer: the encoder's bytes are the plain ones,
// and it refuses exactly what they refuse.
TEST(CaseFlipsTest, EncoderMakesTheBytesOfThePlainRule) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(20270102);
  auto pick = [&](std::size_t count) { return std::size_t(random() % count); };
  const std::string capitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  const std::string others = " .,-0123456789()!/@[`{~\x7F\xE1\xC1";
  const std::string accented = "\x80\x81\x82\x84\x86\x87\x8E\x8F\x90\x91\x92\x94\x99\x9A\xA4\xA5\x83\x85\xE1";
  enum Style { kCapitals, kLower, kMixed, kAccented, kPieces };
  auto text = [&](Style style, std::size_t size) {
    ByteString bytes(size);
    for (Byte& byte : bytes) {
      // Rolls 0 and 1 put a non-letter in about a fifth of the places, which breaks the text into
      // words. The style decides the rest; kPieces gets capitals for 2 to 8 and lower case for 9.
      const std::size_t roll = pick(10);
      const std::string& from = roll < 2                                    ? others
                                : style == kAccented && roll < 5             ? accented
                                : style == kCapitals                         ? capitals
                                : style == kLower                            ? lower
                                : style == kPieces && roll < 9               ? capitals
                                : roll % 2 == 0                              ? capitals
                                                                             : lower;
      byte = Byte(from[pick(from.size())]);
    }
    // The blank half holds nothing to recase, so a flip made by recasing lies at size / 2 or later
    // and the encoder has a long equal stretch to pass first.
    if (style == kPieces && size > 8) {
      // Short pieces of words between long stretches of the same bytes.
      std::fill(bytes.begin(), bytes.begin() + std::ptrdiff_t(size / 2), Byte(' '));
    }
    return bytes;
  };
  // Works on its own copy, as the caller still needs the text before.
  auto recase = [](ByteString bytes, Letters letters) {
    bool inWord = false;
    for (Byte& byte : bytes) {
      const bool letter = toLowerCase(byte, letters) != toUpperCase(byte, letters);
      byte = letter && !inWord ? toUpperCase(byte, letters) : toLowerCase(byte, letters);
      inWord = letter;
    }
    return bytes;
  };
  std::vector<std::size_t> sizes;
  // Takes in every short length, and with it the step from 127 to 128 where a varint grows to two
  // bytes.
  for (std::size_t size = 1; size <= 260; ++size) sizes.push_back(size);
  for (std::size_t size : {511u, 512u, 513u, 1000u, 4095u, 4096u, 65535u, 65536u}) sizes.push_back(size);
  std::size_t refused = 0;
  std::size_t bitmaps = 0;
  for (Style style : {kCapitals, kLower, kMixed, kAccented, kPieces}) {
    for (Letters cleaned : {Letters::ascii, Letters::cp437}) {
      // The setting that recased the text and the one it is encoded under vary apart. An accented
      // letter recased under cp437 is no case flip to an ascii encoder, which must then refuse the
      // whole pair.
      for (Letters kept : {Letters::ascii, Letters::cp437}) {
        for (std::size_t size : sizes) {
          const ByteString before = text(style, size);
          ByteString after = recase(before, cleaned);
          const std::size_t roll = pick(8);
          // One bit changed anywhere is mostly no case flip and leads to a refusal. Bit 0x20 is
          // one when it hits an ASCII letter, and then gives a flip that breaks the pattern of the
          // guesses.
          if (roll == 0) after[pick(size)] ^= Byte(1u << pick(8));
          if (roll == 1) after[pick(size)] ^= 0x20;
          SCOPED_TRACE(testing::Message() << "style " << int(style) << ", size " << size << ", cleaned "
                                          << int(cleaned) << ", kept " << int(kept) << ", roll " << roll);
          const ByteString expected = plainFlips(before, after, kept);
          // Bytes already there show that the encoder appends, and that a refusal leaves them
          // alone: `expected` is then empty and "kept" must remain by itself.
          ByteString flips = bytesOf("kept");
          const bool encoded = encodeFlips(before, after, kept, flips);
          ASSERT_EQ(encoded, !expected.empty());
          ASSERT_EQ(flips, concat(bytesOf("kept"), expected));
          refused += !encoded;
          bitmaps += encoded && (expected[0] & kFlipBitmap) != 0;
        }
      }
    }
  }
  // The texts reach both answers and both forms of what differs.
  EXPECT_GT(refused, 0u);
  // Without these two checks the test could pass on texts that never reach a refusal or a bitmap.
  EXPECT_GT(bitmaps, 0u);
}

TEST(CaseFlipsTest, AnythingButTheCaseOfLettersIsRefused) {
  const TextPair cases[] = {
      {"the same", bytesOf("Same"), bytesOf("Same"), Letters::ascii},
      {"another letter", bytesOf("abc"), bytesOf("abd"), Letters::ascii},
      {"a byte that is no letter", bytesOf("a-c"), bytesOf("a_c"), Letters::ascii},
      {"the 0x20 bit of a digit", bytesOf("1"), bytesOf("\x11"), Letters::ascii},
      {"an accented letter without cp437", bytesOf("\x84"), bytesOf("\x8E"), Letters::ascii},
  };
  for (const TextPair& row : cases) {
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
  // By the plain rule this set is 2, 4, 1, 0: guess every letter, span from byte 4, one byte long,
  // no runs. On "ab c." the guess then names nothing at byte 4, so the span lacks the flip it must
  // start with.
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
  // Each row breaks one rule of the format. A span of 20 needs 3 bitmap bytes and has 1; skipping
  // 2 and taking 3 makes 5 in a span of 4; 0x80 promises a further varint byte that isn't there.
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
  // Forty letters in lower case: the furthest bit, at 9 + 23, still falls on a letter, so no set
  // is refused for what it names.
  const ByteString letters = bytesOf("abcdefghijklmnopqrstuvwxyzabcdefghijklmn");
  for (std::size_t from = 0; from < 10; ++from) {
    for (std::size_t span = 1; span <= 24; ++span) {
      SCOPED_TRACE("from " + std::to_string(from) + ", span " + std::to_string(span));
      ByteString flips = {Byte(kGuessNone | kFlipBitmap), Byte(from), Byte(span)};
      ByteString expected = letters;
      // Runs on to the end of the last bitmap byte and sets the bits past the span. With a span of
      // 9, bits 9 to 15 are set while `expected` keeps those letters, so a decoder that obeyed
      // them would fail here.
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
