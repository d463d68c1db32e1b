// CaseCleaner gives the file base's texts one capitalisation: a letter that
// begins a word becomes upper case, every other letter lower case. By default
// only the 26 ASCII letters ever change, and with Letters::cp437 also CP437's
// eight case pairs; every other byte, the control codes included, comes back
// as it was, so a cleaned text has exactly the length of the text handed over
// and can be written back over the same bytes. Which bytes separate words is
// the same with either letters.
//
// A letter begins a word when the character before it is a separator. The run
// keeps one CaseCleaner, and its wordStart flag runs on from the last character
// of one text to the first of the next: from record to record, from the file
// list to the extended descriptions and from area to area. It is never reset.
#pragma once

#include <array>
#include <cstddef>

#include "text/bytes.h"
#include "text/letters.h"

// True for the characters after which the next character begins a word: the
// control codes, blank, ! " # $ % & ( ) * + , - . / < > @ [ \ ] ` { }.
// The apostrophe, digits, letters, : ; = ? ^ _ | ~, 127 and every byte from 128
// on are not separators.
bool isSeparator(Byte c);

// How a text of a TextRun gives its size: every text holds the run's `size`
// bytes, or a length byte comes first and the text after it holds as many
// bytes as it says, never more than `size`.
enum class TextLength { fixed, lengthPrefixed };

// How the first character of each text of a TextRun is cased: like every
// other one, by the flag carried in from the text before; or always upper
// case, as a description's is.
enum class FirstCharacter { followsFlag, upperCase };

// Texts that lie one after another at a fixed distance in a block of
// records, cleaned in turn as that many calls of the cleaner would clean them.
// Text i begins `i * stride` bytes after `first` (at its length byte when
// `length` is lengthPrefixed). Requires: `size` bytes after each text's start
// (after its length byte) lie in the buffer; those past the text are read and
// written back unchanged.
struct TextRun {
  Byte* first = nullptr;
  std::size_t stride = 0;
  std::size_t count = 0;
  std::size_t size = 0;
  TextLength length = TextLength::fixed;
  FirstCharacter firstCharacter = FirstCharacter::followsFlag;
  // When set, `count` bytes: changed[i] becomes 1 when cleaning changed a
  // byte of text i and 0 when it came back as it was, so that the passes
  // write back only what changed without keeping a copy to compare.
  Byte* changed = nullptr;
};

// The byte loops behind CaseCleaner, open for its tests and the benchmark.
// Each cleans a run given the flag on entry and returns the flag after it;
// all give the same bytes and flag, and the cleaner runs the fastest one this
// processor has. Those named Cp437 case Letters::cp437, the others ASCII's.
namespace case_loops {
// A table step per byte, for any processor.
bool cleanPortable(const TextRun& run, bool wordStart);
bool cleanPortableCp437(const TextRun& run, bool wordStart);
// 32 bytes a step. Requires: haveAvx2().
bool cleanAvx2(const TextRun& run, bool wordStart);
bool cleanAvx2Cp437(const TextRun& run, bool wordStart);
bool haveAvx2();
}  // namespace case_loops

class CaseCleaner {
 public:
  CaseCleaner() = default;
  // A cleaner that cases the letters of `letters`; the default is ASCII's.
  explicit CaseCleaner(Letters letters) : letters_(letters) {}
  // A cleaner like this one whose flag is `wordStart`, as it stands between
  // two texts: the passes take up the run again from there when they clean
  // some texts anew.
  CaseCleaner withWordStart(bool wordStart) const {
    CaseCleaner cleaner = *this;
    cleaner.wordStart_ = wordStart;
    return cleaner;
  }

  // Set when the next character cleaned is to be upper-cased.
  bool wordStart() const { return wordStart_; }
  Letters letters() const { return letters_; }

  // A .FB description: its first character upper-cased whatever the flag,
  // each later one upper-cased after a separator and lower-cased otherwise.
  ByteString cleanDescription(Bytes text);
  // A .FBE text: like a description, but the first character is upper-cased
  // only when wordStart is set on entry, and lower-cased otherwise.
  ByteString cleanExtendedText(Bytes text);

  // The same two operations on bytes in place, for the passes, which clean
  // records inside a block read from the file.
  void cleanDescriptionInPlace(Byte* text, std::size_t size);
  void cleanExtendedTextInPlace(Byte* text, std::size_t size);
  // Many texts of a block at once, in file order.
  void cleanRun(const TextRun& run);

 private:
  bool wordStart_ = false;
  Letters letters_ = Letters::ascii;
};
