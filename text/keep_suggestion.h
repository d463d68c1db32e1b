// A keep list learned from the base itself. Uploaders who type in mixed case
// write acronyms, names and file names the way they should stay (`BBS`,
// `COMMAND.COM`), so the way a word is written most often in such texts is a
// good guess at the way a sysop wants it kept.
//
// A WordTally is fed the texts of the base in run order and counts, for every
// word, the texts that hold each of its forms; tallies of consecutive runs of
// texts can be merged, so that the counting can be shared out. suggestedKeepList
// turns a tally into the bytes of a keep-list file.
//
// The rules, in the terms of this module:
// - A word is a longest run of letters and digits, where one '.', '-', '\''
//   or '&' standing between two of them also belongs to it: `COMMAND.COM`,
//   `MS-DOS`, `AT&T`, `DON'T`, `v9.0` and `386SX` are one word each,
//   `EGA/VGA` two. The letters are the ASCII ones and CP437's 0x80-0x9A,
//   0xA0-0xA5 and 0xE1 (not 0x9B-0x9F), with either Letters: `CAF\x90` is
//   one word, never the fragment `CAF`.
// - Upper and lower case are the ASCII letters' and, with cp437, the eight
//   case pairs'; the other CP437 letters are neither.
// - A text is informative when it holds a lower-case and an upper-case letter;
//   only informative texts are counted.
// - A word's key is the word with its upper-case letters in lower case. For
//   each key, the informative texts that hold it are counted, once per text.
//   For each form, the texts in which it votes: an occurrence of a form with
//   an upper-case letter and no lower-case one votes only when the nearest
//   word with a letter before it or after it holds a lower-case letter, so
//   that a line in capitals says nothing even in a text that goes on in
//   mixed case; every other occurrence votes.
// - The best form of a key is its form in the most texts; on a tie, the one
//   with more upper-case letters, then the smallest in byte order.
// - A best form is suggested when (a) it holds a letter, (b) it is in at least
//   2 informative texts, (c) in more than half of those that hold its key,
//   and (d) it holds an upper-case letter where a run writes a lower-case one,
//   a run's result being the word cleaned alone as a description, with the
//   keep list in use put back; and it is no longer than a keep list's entry
//   may be (texts from a base are never longer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/bytes.h"
#include "text/case_cleaner.h"
#include "text/keep_list.h"
#include "text/letters.h"

// Whether `text` holds an upper-case and a lower-case letter: only such a
// text says how its words are written.
bool isInformative(Bytes text, Letters letters);

class WordTally {
 public:
  explicit WordTally(Letters letters = Letters::ascii);

  // Counts `text`, the base's text number `number` in run order (from 1).
  // Requires: each text added has a greater number than the one before.
  void addText(Bytes text, std::uint64_t number);
  // Counts `text` as the text after the last one added.
  void addText(Bytes text) { addText(text, lastNumber_ + 1); }
  // Adds the counts of `other`, a tally of other texts of the same base with
  // the same letters, as if its texts had been added to this one.
  void merge(const WordTally& other);

  std::uint64_t textCount() const { return textCount_; }
  std::uint64_t informativeTextCount() const { return informativeCount_; }
  Letters letters() const { return letters_; }

 private:
  friend ByteString suggestedKeepList(const WordTally& tally, const KeepList& keepList);

  struct Form {
    // Its first 8 bytes, zero after its end, so that most comparisons of a
    // short word need no more.
    std::uint64_t prefix;
    std::uint32_t length;
    std::uint32_t key;
    std::uint64_t texts;
    // The number of the last text that counted it.
    std::uint64_t lastText;
    std::size_t bytes;  // in formBytes_
    std::uint32_t upperCount;
    std::uint32_t exampleLength;
    // The first informative text that holds it (0 for none yet), and the
    // example from it as shown after "e.g.", in examples_; only for a form
    // with an upper-case letter, the only kind that can be suggested.
    std::uint64_t firstText;
    std::size_t example;
  };
  struct Key {
    std::size_t bytes;  // in keyBytes_
    std::uint32_t length;
    std::uint64_t texts;
    std::uint64_t lastText;
  };
  // An open-addressing table of indexes into forms_ or keys_, each with its
  // entry's hash, so that most probes compare no bytes.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t entry;  // index + 1; 0 for a free slot
  };

  // The form of the word at `start` in `text`, added when it is new, with its
  // key counted for the text; the form itself is counted by vote().
  std::uint32_t formInText(const Byte* word, std::size_t length, std::uint64_t prefix, Bytes text, std::size_t start,
                           std::uint64_t number);
  void vote(std::uint32_t form, std::uint64_t number);
  // Where a text's votes stand: the form of a word in capitals whose vote
  // waits for the next word, and whether the word before held a lower-case
  // letter.
  struct Votes {
    static constexpr std::uint32_t kNoForm = 0xFFFFFFFF;
    std::uint32_t waiting = kNoForm;
    bool lowerBefore = false;
  };
  // Counts the word of `length` bytes at `start` in `text`, whose bytes have
  // the classes `bits` between them.
  void countWord(Bytes text, std::size_t start, std::size_t length, Byte bits, std::uint64_t number, Votes& votes);
  // The key of `word`, added without texts when it is new.
  std::uint32_t keyOf(Bytes word);
  std::uint32_t addForm(Bytes word, std::uint64_t prefix);
  // The slot of `word` in formSlots_, free when it is not there.
  std::size_t formSlot(Bytes word, std::uint64_t prefix, std::uint32_t hash) const;
  // Stores the example of the word at `start` in `text` and returns where.
  std::size_t exampleOf(Bytes text, std::size_t start, std::size_t length, std::uint32_t& exampleLength);
  Bytes formBytes(const Form& form) const { return Bytes(formBytes_.data() + form.bytes, form.length); }
  Bytes keyBytes(const Key& key) const { return Bytes(keyBytes_.data() + key.bytes, key.length); }

  Letters letters_;
  const Byte* classes_;
  const Byte* folds_;
  std::uint64_t textCount_ = 0;
  std::uint64_t informativeCount_ = 0;
  std::uint64_t lastNumber_ = 0;
  std::vector<Form> forms_;
  std::vector<Key> keys_;
  ByteString formBytes_;
  ByteString keyBytes_;
  ByteString examples_;
  ByteString folded_;  // room for the key of a new form
  std::vector<Slot> formSlots_;
  std::vector<Slot> keySlots_;
  // The end of the text being counted without its trailing blanks, once one
  // of its forms needed an example.
  std::size_t exampleEnd_ = 0;
};

// The keep-list file that `tally` suggests, against `keepList`, the list the
// run has in use: a first line "; QUORL.KEP suggested from N informative texts
// of M", then for each suggestion "; T of U texts, e.g. TEXT" and the form
// alone on its line: T texts in which it votes of the U that hold its key.
// The words come first, then a line "; File names" and the file names (one
// '.', 1 to 8 bytes before it and 1 to 3 after), each part by T, most first,
// then in byte order. TEXT is the first informative text that holds the form,
// its trailing NULs and blanks left out, cut to 24 bytes either side of the
// form's first place in it, "..." where it was cut; every byte outside 32 to
// 126 but CP437's letters is shown as '?'. At most KeepList::kMostEntries
// suggestions, the file names counted after the words; when more qualify, a
// last line "; N more not shown". Lines end in LF. The list is CP437 text, as
// a keep list is: forms and examples hold their letters as written.
ByteString suggestedKeepList(const WordTally& tally, const KeepList& keepList);
