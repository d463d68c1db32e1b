#include "text/keep_suggestion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// What a byte is to the word rules, as bits.
constexpr Byte kWordByte = 1;  // a letter or a digit
// A digit carries kWordByte alone, and a CP437 letter outside the case pairs carries kWordByte and
// kLetter but neither case bit.
constexpr Byte kLetter = 2;
constexpr Byte kUpper = 4;
constexpr Byte kLower = 8;
constexpr Byte kJoiner = 16;  // joins two word bytes it stands between

// With cp437 a word here runs on through these bytes, whereas KeepList::apply ends a word at a
// byte from 128 on.
constexpr bool isCp437Letter(int c) { return (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA5) || c == 0xE1; }

constexpr std::array<Byte, 256> makeClasses(Letters letters) {
  std::array<Byte, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    Byte bits = 0;
    if (c >= '0' && c <= '9') bits = kWordByte;
    if (isAsciiUpper(Byte(c))) bits = kWordByte | kLetter | kUpper;
    if (isAsciiLower(Byte(c))) bits = kWordByte | kLetter | kLower;
    if (isCp437Letter(c)) bits = kWordByte | kLetter;
    if (c == '.' || c == '-' || c == '\'' || c == '&') bits = kJoiner;
    classes[std::size_t(c)] = bits;
  }
  if (letters == Letters::cp437) {
    for (CasePair pair : kCp437Pairs) {
      classes[pair.upper] |= kUpper;
      classes[pair.lower] |= kLower;
    }
  }
  return classes;
}

// Maps both cases of a letter to one byte, so that "BBS", "Bbs" and "bbs" share a key; other bytes
// map to themselves.
constexpr std::array<Byte, 256> makeFolds(Letters letters) {
  std::array<Byte, 256> folds{};
  for (int c = 0; c < 256; ++c) folds[std::size_t(c)] = toAsciiLower(Byte(c));
  if (letters == Letters::cp437) {
    for (CasePair pair : kCp437Pairs) folds[pair.upper] = pair.lower;
  }
  return folds;
}

constexpr std::array<Byte, 256> kAsciiClasses = makeClasses(Letters::ascii);
constexpr std::array<Byte, 256> kCp437Classes = makeClasses(Letters::cp437);
// A byte of a text as its example shows it: the list is CP437 text, so the
// letters stay as written; every other byte outside 32 to 126 is '?'.
constexpr std::array<Byte, 256> makeShown() {
  std::array<Byte, 256> shown{};
  for (int c = 0; c < 256; ++c) shown[std::size_t(c)] = (c >= 32 && c < 127) || isCp437Letter(c) ? Byte(c) : Byte('?');
  return shown;
}

constexpr std::array<Byte, 256> kShown = makeShown();
// An example is the text around the form's first place in it, at most this
// many bytes on either side, marked where it was cut.
constexpr std::size_t kExampleContext = 24;
constexpr std::string_view kCut = "...";
constexpr std::size_t kUnknownEnd = ~std::size_t(0);

constexpr std::array<Byte, 256> kAsciiFolds = makeFolds(Letters::ascii);
constexpr std::array<Byte, 256> kCp437Folds = makeFolds(Letters::cp437);

// Up to 8 bytes of `word` from `at` as a number, zero after the word's end;
// read in one load where the text goes on for 8 bytes, which most words
// allow.
inline std::uint64_t chunkAt(const Byte* word, std::size_t at, std::size_t length, const Byte* textEnd) {
  // Requires at <= length. For "BBS" the count is 3 and the mask below keeps the low 24 bits of
  // the load. A count of 8 skips the mask, since a shift by 64 is undefined.
  std::size_t count = std::min<std::size_t>(length - at, 8);
  std::uint64_t chunk = 0;
  if (std::endian::native == std::endian::little && word + at + 8 <= textEnd) {
    std::memcpy(&chunk, word + at, 8);
    if (count < 8) chunk &= (std::uint64_t(1) << (8 * count)) - 1;
  } else {
    // Puts the first byte lowest, as the little-endian load does, so a word gives the same number
    // wherever it lies. Prefix compares and hashes depend on that.
    for (std::size_t i = 0; i < count; ++i) chunk |= std::uint64_t(word[at + i]) << (8 * i);
  }
  return chunk;
}

// `prefix` must be chunkAt of the word's first 8 bytes; the loop mixes in only what follows. A
// word of 20 bytes takes two more rounds, at 8 and at 16, the last with 4 bytes.
inline std::uint32_t hashOf(const Byte* word, std::size_t length, std::uint64_t prefix, const Byte* textEnd) {
  std::uint64_t hash = (0x9E3779B97F4A7C15u ^ length) + prefix;
  hash *= 0xFF51AFD7ED558CCDu;
  for (std::size_t at = 8; at < length; at += 8) {
    hash ^= hash >> 32;
    hash = (hash + chunkAt(word, at, length, textEnd)) * 0xFF51AFD7ED558CCDu;
  }
  hash ^= hash >> 29;
  hash *= 0xC4CEB9FE1A85EC53u;
  return std::uint32_t(hash >> 32);
}

// The word's own end serves as the text's end, so nothing past it is read, yet the hash equals the
// one taken inside a text.
inline std::uint32_t hashOf(Bytes word) {
  const Byte* end = word.data() + word.size();
  return hashOf(word.data(), word.size(), chunkAt(word.data(), 0, word.size(), end), end);
}

// Where the text ends once its trailing NULs are left out: most extended
// texts are a line padded with NULs, and no NUL is part of a word.
std::size_t endWithoutNuls(Bytes text) {
  // For "DOS" and ten NULs, 13 bytes, one step of eight brings the end to 5 and the byte loop
  // brings it to 3. A text of NULs alone gives 0, and a NUL before other bytes stays.
  std::size_t end = text.size();
  while (end >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + end - 8, 8);
    if (chunk != 0) break;
    end -= 8;
  }
  while (end > 0 && text[end - 1] == 0) --end;
  return end;
}

// Whether any byte of `chunk` lies strictly between `low` and `high`, each
// of them below 128: eight bytes at once, so that most texts are found to
// hold both cases within their first words, and the others are read at a
// few instructions for eight bytes.
constexpr std::uint64_t kEveryByte = ~std::uint64_t(0) / 255;
inline bool holdsByteBetween(std::uint64_t chunk, std::uint64_t low, std::uint64_t high) {
  // In each byte the first term sets bit 7 when its low seven bits are below `high`, the last when
  // they are above `low`, and ~chunk drops bytes from 128 on. No byte carries into or borrows from
  // its neighbour. With 64 and 91, 'B' (66) gives 152 and 129, both with bit 7 set, while '[' (91)
  // gives 127 in the first.
  return ((kEveryByte * (127 + high) - (chunk & kEveryByte * 127)) & ~chunk &
          ((chunk & kEveryByte * 127) + kEveryByte * (127 - low)) & kEveryByte * 128) != 0;
}

// Doubles a table of slots until `used` entries fill less than half of it
// (and makes the first one), placing each entry again by its hash.
template <typename Slot>
void growIfFull(std::vector<Slot>& slots, std::size_t used) {
  if (!slots.empty() && used * 2 < slots.size()) return;
  std::size_t size = slots.empty() ? 1024 : slots.size() * 2;
  while (used * 2 >= size) size *= 2;
  std::vector<Slot> grown(size, Slot{0, 0});
  const std::size_t mask = grown.size() - 1;
  for (const Slot& slot : slots) {
    if (slot.entry == 0) continue;
    std::size_t to = slot.hash & mask;
    while (grown[to].entry != 0) to = (to + 1) & mask;
    grown[to] = slot;
  }
  slots.swap(grown);
}

// A DOS file name: one '.', with 1 to 8 bytes before it and 1 to 3 after.
bool isFileName(Bytes word) {
  const auto dot = std::find(word.begin(), word.end(), Byte('.'));
  if (dot == word.end() || std::find(dot + 1, word.end(), Byte('.')) != word.end()) return false;
  const std::size_t before = std::size_t(dot - word.begin());
  const std::size_t after = word.size() - before - 1;
  return before >= 1 && before <= 8 && after >= 1 && after <= 3;
}

constexpr std::string_view kFileNamesLine = "; File names\n";

bool sameBytes(Bytes a, Bytes b) { return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace

bool isInformative(Bytes text, Letters letters) {
  if (letters == Letters::cp437) {
    Byte seen = 0;
    for (std::size_t at = 0; at < text.size() && (seen & (kUpper | kLower)) != (kUpper | kLower); ++at) {
      seen |= kCp437Classes[text[at]];
    }
    return (seen & (kUpper | kLower)) == (kUpper | kLower);
  }
  bool upper = false;
  bool lower = false;
  std::size_t at = 0;
  for (; at + 8 <= text.size() && !(upper && lower); at += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + at, 8);
    upper = upper || holdsByteBetween(chunk, 'A' - 1, 'Z' + 1);
    lower = lower || holdsByteBetween(chunk, 'a' - 1, 'z' + 1);
  }
  for (; at < text.size() && !(upper && lower); ++at) {
    upper = upper || isAsciiUpper(text[at]);
    lower = lower || isAsciiLower(text[at]);
  }
  return upper && lower;
}


// Both pointers lead to tables that live as long as the program, so they stay valid in a copy of
// the tally.
WordTally::WordTally(Letters letters)
    : letters_(letters),
      classes_(letters == Letters::cp437 ? kCp437Classes.data() : kAsciiClasses.data()),
      folds_(letters == Letters::cp437 ? kCp437Folds.data() : kAsciiFolds.data()) {}

void WordTally::addText(Bytes whole, std::uint64_t number) {
  ++textCount_;
  lastNumber_ = number;
  const Bytes text = whole.first(endWithoutNuls(whole));
  if (!isInformative(text, letters_)) return;
  ++informativeCount_;
  exampleEnd_ = kUnknownEnd;
  // Room for every word the text can hold, one in two bytes at most, so
  // that no word needs to look.
  growIfFull(formSlots_, forms_.size() + text.size() / 2 + 1);
  Votes votes;
  const Byte* bytes = text.data();
  const std::size_t end = text.size();
  std::size_t at = 0;
  while (at < end) {
    Byte bits = classes_[bytes[at]];
    if ((bits & kWordByte) == 0) {
      ++at;
      continue;
    }
    const std::size_t start = at++;
    while (at < end) {
      const Byte next = classes_[bytes[at]];
      if (next & kWordByte) {
        bits |= next;
        ++at;
      } else if ((next & kJoiner) && at + 1 < end && (classes_[bytes[at + 1]] & kWordByte)) {
        bits |= classes_[bytes[at + 1]];
        at += 2;
      } else {
        break;
      }
    }
    countWord(text, start, at - start, bits, number, votes);
  }
}

inline void WordTally::countWord(Bytes text, std::size_t start, std::size_t length, Byte bits, std::uint64_t number,
                                 Votes& votes) {
  // A word without a letter is never suggested, and is no neighbour.
  if ((bits & kLetter) == 0) return;
  const Byte* word = text.data() + start;
  const std::uint32_t form =
      formInText(word, length, chunkAt(word, 0, length, text.data() + text.size()), text, start, number);
  // A word in capitals votes only beside a word with a lower-case letter:
  // a line typed in capitals says nothing of how its words are written,
  // even where the text goes on in mixed case. Such a word after one
  // without lower case waits for the next word with a letter.
  const bool lower = (bits & kLower) != 0;
  if (votes.waiting != Votes::kNoForm && lower) vote(votes.waiting, number);
  votes.waiting = Votes::kNoForm;
  if (lower || votes.lowerBefore || (bits & kUpper) == 0) {
    vote(form, number);
  } else {
    votes.waiting = form;
  }
  votes.lowerBefore = lower;
}

inline std::size_t WordTally::formSlot(Bytes word, std::uint64_t prefix, std::uint32_t hash) const {
  const std::size_t mask = formSlots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& at = formSlots_[slot];
    if (at.entry == 0) return slot;
    if (at.hash != hash) continue;
    const Form& form = forms_[at.entry - 1];
    if (form.prefix != prefix || form.length != word.size()) continue;
    if (word.size() <= 8 || std::memcmp(formBytes_.data() + form.bytes + 8, word.data() + 8, word.size() - 8) == 0) {
      return slot;
    }
  }
}

std::uint32_t WordTally::formInText(const Byte* word, std::size_t length, std::uint64_t prefix, Bytes text,
                                    std::size_t start, std::uint64_t number) {
  const std::uint32_t hash = hashOf(word, length, prefix, text.data() + text.size());
  const std::size_t slot = formSlot(Bytes(word, length), prefix, hash);
  if (formSlots_[slot].entry == 0) {
    const std::uint32_t added = addForm(Bytes(word, length), prefix);
    formSlots_[slot] = Slot{hash, added + 1};
    Form& form = forms_[added];
    // Its first text in this tally is its first anywhere in the tally's texts.
    if (form.upperCount > 0) {
      form.firstText = number;
      form.example = exampleOf(text, start, length, form.exampleLength);
    }
  }
  const std::uint32_t index = formSlots_[slot].entry - 1;
  Key& key = keys_[forms_[index].key];
  if (key.lastText != number) {
    key.lastText = number;
    ++key.texts;
  }
  return index;
}

void WordTally::vote(std::uint32_t index, std::uint64_t number) {
  Form& form = forms_[index];
  if (form.lastText == number) return;
  form.lastText = number;
  ++form.texts;
}

// Finds or adds the key of a word. Folding a word that is already folded changes nothing, so merge
// can pass in stored keys.
std::uint32_t WordTally::keyOf(Bytes word) {
  folded_.resize(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) folded_[i] = folds_[word[i]];
  const Bytes folded(folded_);
  growIfFull(keySlots_, keys_.size());
  const std::uint32_t hash = hashOf(folded);
  const std::size_t mask = keySlots_.size() - 1;
  std::size_t slot = hash & mask;
  for (; keySlots_[slot].entry != 0; slot = (slot + 1) & mask) {
    const Slot& at = keySlots_[slot];
    if (at.hash == hash && sameBytes(keyBytes(keys_[at.entry - 1]), folded)) return at.entry - 1;
  }
  keys_.push_back(Key{keyBytes_.size(), std::uint32_t(folded.size()), 0, 0});
  keyBytes_.insert(keyBytes_.end(), folded.begin(), folded.end());
  keySlots_[slot] = Slot{hash, std::uint32_t(keys_.size())};
  return std::uint32_t(keys_.size() - 1);
}

std::uint32_t WordTally::addForm(Bytes word, std::uint64_t prefix) {
  std::uint32_t upperCount = 0;
  for (Byte c : word) upperCount += (classes_[c] & kUpper) != 0;
  Form form{prefix, std::uint32_t(word.size()), keyOf(word), 0, 0, formBytes_.size(), upperCount, 0, 0, 0};
  formBytes_.insert(formBytes_.end(), word.begin(), word.end());
  forms_.push_back(form);
  return std::uint32_t(forms_.size() - 1);
}

std::size_t WordTally::exampleOf(Bytes text, std::size_t start, std::size_t length, std::uint32_t& exampleLength) {
  if (exampleEnd_ == kUnknownEnd) {
    exampleEnd_ = text.size();
    while (exampleEnd_ > 0 && (text[exampleEnd_ - 1] == 0 || text[exampleEnd_ - 1] == ' ')) --exampleEnd_;
  }
  // A word is never blanks or NULs, so it ends within the trimmed text.
  const std::size_t from = start > kExampleContext ? start - kExampleContext : 0;
  const std::size_t to = std::min(exampleEnd_, start + length + kExampleContext);
  const std::size_t at = examples_.size();
  if (from > 0) append(examples_, kCut);
  for (std::size_t i = from; i < to; ++i) examples_.push_back(kShown[text[i]]);
  if (to < exampleEnd_) append(examples_, kCut);
  exampleLength = std::uint32_t(examples_.size() - at);
  return at;
}

void WordTally::merge(const WordTally& other) {
  for (const Key& key : other.keys_) keys_[keyOf(other.keyBytes(key))].texts += key.texts;
  for (const Form& theirs : other.forms_) {
    const Bytes word = other.formBytes(theirs);
    growIfFull(formSlots_, forms_.size());
    const std::uint32_t hash = hashOf(word);
    const std::size_t slot = formSlot(word, theirs.prefix, hash);
    if (formSlots_[slot].entry == 0) formSlots_[slot] = Slot{hash, addForm(word, theirs.prefix) + 1};
    Form& form = forms_[formSlots_[slot].entry - 1];
    // The example is the one of the first text that holds the form.
    if (theirs.firstText != 0 && (form.firstText == 0 || theirs.firstText < form.firstText)) {
      form.firstText = theirs.firstText;
      form.example = examples_.size();
      form.exampleLength = theirs.exampleLength;
      examples_.insert(examples_.end(), other.examples_.begin() + std::ptrdiff_t(theirs.example),
                       other.examples_.begin() + std::ptrdiff_t(theirs.example + theirs.exampleLength));
    }
    form.texts += theirs.texts;
  }
  textCount_ += other.textCount_;
  informativeCount_ += other.informativeCount_;
  lastNumber_ = std::max(lastNumber_, other.lastNumber_);
}

ByteString suggestedKeepList(const WordTally& tally, const KeepList& keepList) {
  using Form = WordTally::Form;
  const std::vector<Form>& forms = tally.forms_;
  auto better = [&](const Form& a, const Form& b) {
    if (a.texts != b.texts) return a.texts > b.texts;
    if (a.upperCount != b.upperCount) return a.upperCount > b.upperCount;
    Bytes x = tally.formBytes(a);
    Bytes y = tally.formBytes(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  };
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::vector<std::uint32_t> best(tally.keys_.size(), kNone);
  for (std::uint32_t index = 0; index < forms.size(); ++index) {
    std::uint32_t& chosen = best[forms[index].key];
    if (chosen == kNone || better(forms[index], forms[chosen])) chosen = index;
  }

  const Byte* classes = tally.classes_;
  CaseCleaner runCleaner(tally.letters());
  // (d): an upper-case letter where the run, with the keep list, writes a
  // lower-case one.
  auto runLowersALetter = [&](Bytes form) {
    CaseCleaner cleaner = runCleaner;
    ByteString written = cleaner.cleanDescription(form);
    keepList.apply(written.data(), written.size());
    for (std::size_t i = 0; i < form.size(); ++i) {
      if ((classes[form[i]] & kUpper) && (classes[written[i]] & kLower)) return true;
    }
    return false;
  };
  std::vector<std::uint32_t> suggested;
  for (std::size_t key = 0; key < best.size(); ++key) {
    if (best[key] == kNone) continue;
    const Form& form = forms[best[key]];
    Bytes bytes = tally.formBytes(form);
    bool holdsLetter = std::any_of(bytes.begin(), bytes.end(), [&](Byte c) { return (classes[c] & kLetter) != 0; });
    if (!holdsLetter || form.texts < 2 || form.texts * 2 <= tally.keys_[key].texts || form.upperCount == 0) continue;
    // Longer than a keep list's entry may be, it would make the list unusable.
    if (bytes.size() > KeepList::kLongestEntry) continue;
    if (runLowersALetter(bytes)) suggested.push_back(best[key]);
  }
  // File names apart, after the words: they are many, and a sysop reads
  // the two kinds differently.
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const bool aIsName = isFileName(tally.formBytes(forms[a]));
    const bool bIsName = isFileName(tally.formBytes(forms[b]));
    if (aIsName != bIsName) return bIsName;
    if (forms[a].texts != forms[b].texts) return forms[a].texts > forms[b].texts;
    Bytes x = tally.formBytes(forms[a]);
    Bytes y = tally.formBytes(forms[b]);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  };
  std::sort(suggested.begin(), suggested.end(), before);

  ByteString list = bytesOf("; QUORL.KEP suggested from " + std::to_string(tally.informativeTextCount()) +
                            " informative texts of " + std::to_string(tally.textCount()) + "\n");
  const std::size_t shown = std::min(suggested.size(), KeepList::kMostEntries);
  for (std::size_t i = 0; i < shown; ++i) {
    const Form& form = forms[suggested[i]];
    if (isFileName(tally.formBytes(form)) && (i == 0 || !isFileName(tally.formBytes(forms[suggested[i - 1]])))) {
      append(list, kFileNamesLine);
    }
    append(list, "; " + std::to_string(form.texts) + " of " + std::to_string(tally.keys_[form.key].texts) +
                     " texts, e.g. ");
    append(list, Bytes(tally.examples_.data() + form.example, form.exampleLength));
    list.push_back('\n');
    append(list, tally.formBytes(form));
    list.push_back('\n');
  }
  if (suggested.size() > shown) append(list, "; " + std::to_string(suggested.size() - shown) + " more not shown\n");
  return list;
}
