#include "text/keep_suggestion.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

// What a byte is to the word rules, as bits.
constexpr Byte kWordByte = 1;  // a letter or a digit
constexpr Byte kLetter = 2;
constexpr Byte kUpper = 4;
constexpr Byte kLower = 8;
constexpr Byte kJoiner = 16;  // joins two word bytes it stands between

// CP437's case pairs, upper then lower.
constexpr std::array<std::array<Byte, 2>, 8> kCp437Pairs = {{{0x80, 0x87},
                                                             {0x9A, 0x81},
                                                             {0x90, 0x82},
                                                             {0x8E, 0x84},
                                                             {0x8F, 0x86},
                                                             {0x92, 0x91},
                                                             {0x99, 0x94},
                                                             {0xA5, 0xA4}}};

constexpr bool isCp437Letter(int c) { return (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA5) || c == 0xE1; }

constexpr std::array<Byte, 256> makeClasses(Letters letters) {
  std::array<Byte, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    Byte bits = 0;
    if (c >= '0' && c <= '9') bits = kWordByte;
    if (isAsciiUpper(Byte(c))) bits = kWordByte | kLetter | kUpper;
    if (isAsciiLower(Byte(c))) bits = kWordByte | kLetter | kLower;
    if (letters == Letters::cp437 && isCp437Letter(c)) bits = kWordByte | kLetter;
    if (c == '.' || c == '-' || c == '\'' || c == '&') bits = kJoiner;
    classes[std::size_t(c)] = bits;
  }
  if (letters == Letters::cp437) {
    for (const std::array<Byte, 2>& pair : kCp437Pairs) {
      classes[pair[0]] |= kUpper;
      classes[pair[1]] |= kLower;
    }
  }
  return classes;
}

constexpr std::array<Byte, 256> makeFolds(Letters letters) {
  std::array<Byte, 256> folds{};
  for (int c = 0; c < 256; ++c) folds[std::size_t(c)] = toAsciiLower(Byte(c));
  if (letters == Letters::cp437) {
    for (const std::array<Byte, 2>& pair : kCp437Pairs) folds[pair[0]] = pair[1];
  }
  return folds;
}

constexpr std::array<Byte, 256> kAsciiClasses = makeClasses(Letters::ascii);
constexpr std::array<Byte, 256> kCp437Classes = makeClasses(Letters::cp437);
constexpr std::array<Byte, 256> kAsciiFolds = makeFolds(Letters::ascii);
constexpr std::array<Byte, 256> kCp437Folds = makeFolds(Letters::cp437);

// A hash of the bytes, eight at a time.
std::uint32_t hashOf(const Byte* bytes, std::size_t length) {
  std::uint64_t hash = 0x9E3779B97F4A7C15u ^ length;
  std::size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes + at, 8);
    hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 32;
  }
  if (at < length) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, bytes + at, length - at);
    hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDu;
  }
  hash ^= hash >> 29;
  hash *= 0xC4CEB9FE1A85EC53u;
  return std::uint32_t(hash >> 32);
}

// Where the text ends once its trailing NULs are left out: most extended
// texts are a line padded with NULs, and no NUL is part of a word.
std::size_t endWithoutNuls(Bytes text) {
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

// The slot for `hash` in a table of `size` slots, a power of two, whose
// entry satisfies `matches` or is free.
template <typename Matches>
std::size_t probe(const std::vector<std::uint32_t>& index, const std::vector<std::uint32_t>& hashes,
                  std::uint32_t hash, Matches matches) {
  const std::size_t mask = index.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    if (index[slot] == 0) return slot;
    if (hashes[slot] == hash && matches(index[slot] - 1)) return slot;
  }
}

// Doubles the table when it is half full, placing each entry again by the
// hash kept beside it.
void growIfFull(std::vector<std::uint32_t>& index, std::vector<std::uint32_t>& hashes, std::size_t used) {
  if (!index.empty() && used * 2 < index.size()) return;
  std::size_t size = index.empty() ? 1024 : index.size() * 2;
  std::vector<std::uint32_t> newIndex(size, 0);
  std::vector<std::uint32_t> newHashes(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t slot = 0; slot < index.size(); ++slot) {
    if (index[slot] == 0) continue;
    std::size_t to = hashes[slot] & mask;
    while (newIndex[to] != 0) to = (to + 1) & mask;
    newIndex[to] = index[slot];
    newHashes[to] = hashes[slot];
  }
  index.swap(newIndex);
  hashes.swap(newHashes);
}

bool sameBytes(Bytes a, const Byte* b, std::size_t length) {
  return a.size() == length && std::memcmp(a.data(), b, length) == 0;
}

}  // namespace

CaseCleaner cleanerFor(Letters) {
  // The cleaner has one kind of letters for now, the ASCII ones; once it
  // takes CP437's pairs as well, the cleaner for `letters` is made here.
  return CaseCleaner();
}

WordTally::WordTally(Letters letters)
    : letters_(letters),
      classes_(letters == Letters::cp437 ? kCp437Classes.data() : kAsciiClasses.data()),
      folds_(letters == Letters::cp437 ? kCp437Folds.data() : kAsciiFolds.data()) {}

void WordTally::addText(Bytes whole) {
  ++textCount_;
  const Byte* text = whole.data();
  const std::size_t end = endWithoutNuls(whole);
  // Whether the text is informative first; most that are show it within
  // their first few words.
  Byte seen = 0;
  for (std::size_t at = 0; at < end && (seen & (kUpper | kLower)) != (kUpper | kLower); ++at) seen |= classes_[text[at]];
  if ((seen & (kUpper | kLower)) != (kUpper | kLower)) return;
  ++informativeCount_;
  Bytes counted(text, end);
  std::size_t at = 0;
  while (at < end) {
    if ((classes_[text[at]] & kWordByte) == 0) {
      ++at;
      continue;
    }
    const std::size_t start = at++;
    while (at < end) {
      Byte bits = classes_[text[at]];
      if (bits & kWordByte) {
        ++at;
      } else if ((bits & kJoiner) && at + 1 < end && (classes_[text[at + 1]] & kWordByte)) {
        at += 2;
      } else {
        break;
      }
    }
    countWord(text + start, at - start, counted);
  }
}

void WordTally::countWord(const Byte* word, std::size_t length, Bytes text) {
  growIfFull(formSlots_.index, formSlots_.hash, formSlots_.used);
  const std::uint32_t hash = hashOf(word, length);
  std::size_t slot = probe(formSlots_.index, formSlots_.hash, hash,
                           [&](std::uint32_t form) { return sameBytes(formBytes(forms_[form]), word, length); });
  std::uint32_t form;
  if (formSlots_.index[slot] != 0) {
    form = formSlots_.index[slot] - 1;
  } else {
    form = addForm(word, length, text, textCount_);
    formSlots_.index[slot] = form + 1;
    formSlots_.hash[slot] = hash;
    ++formSlots_.used;
  }
  Form& counted = forms_[form];
  if (counted.lastText == textCount_) return;
  counted.lastText = textCount_;
  ++counted.texts;
  Key& key = keys_[counted.key];
  if (key.lastText == textCount_) return;
  key.lastText = textCount_;
  ++key.texts;
}

std::uint32_t WordTally::findOrAddKey(const Byte* folded, std::size_t length, std::uint32_t hash) {
  growIfFull(keySlots_.index, keySlots_.hash, keySlots_.used);
  std::size_t slot = probe(keySlots_.index, keySlots_.hash, hash,
                           [&](std::uint32_t key) { return sameBytes(keyBytes(keys_[key]), folded, length); });
  if (keySlots_.index[slot] != 0) return keySlots_.index[slot] - 1;
  keys_.push_back(Key{keyBytes_.size(), std::uint32_t(length), 0, 0});
  keyBytes_.insert(keyBytes_.end(), folded, folded + length);
  keySlots_.index[slot] = std::uint32_t(keys_.size());
  keySlots_.hash[slot] = hash;
  ++keySlots_.used;
  return std::uint32_t(keys_.size() - 1);
}

std::uint32_t WordTally::keyOf(Bytes word) {
  folded_.resize(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) folded_[i] = folds_[word[i]];
  return findOrAddKey(folded_.data(), folded_.size(), hashOf(folded_.data(), folded_.size()));
}

std::uint32_t WordTally::addForm(const Byte* word, std::size_t length, Bytes text, std::uint64_t textNumber) {
  std::uint32_t upperCount = 0;
  for (std::size_t i = 0; i < length; ++i) upperCount += (classes_[word[i]] & kUpper) != 0;
  Form form{formBytes_.size(), std::uint32_t(length), upperCount, 0, 0, 0, 0, 0, 0};
  form.key = keyOf(Bytes(word, length));
  if (upperCount > 0) {
    form.firstText = textNumber;
    form.example = exampleOf(text, form.exampleLength);
  }
  formBytes_.insert(formBytes_.end(), word, word + length);
  forms_.push_back(form);
  return std::uint32_t(forms_.size() - 1);
}

std::size_t WordTally::exampleOf(Bytes text, std::uint32_t& length) {
  if (exampleText_ != textCount_) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == 0 || text[end - 1] == ' ')) --end;
    exampleText_ = textCount_;
    exampleAt_ = examples_.size();
    exampleLength_ = std::uint32_t(end);
    for (std::size_t i = 0; i < end; ++i) examples_.push_back(text[i] >= 32 && text[i] < 127 ? text[i] : Byte('?'));
  }
  length = exampleLength_;
  return exampleAt_;
}

void WordTally::merge(const WordTally& later) {
  const std::uint64_t before = textCount_;
  for (const Key& key : later.keys_) {
    Bytes bytes = later.keyBytes(key);
    std::uint32_t into = findOrAddKey(bytes.data(), bytes.size(), hashOf(bytes.data(), bytes.size()));
    keys_[into].texts += key.texts;
  }
  for (const Form& form : later.forms_) {
    Bytes bytes = later.formBytes(form);
    growIfFull(formSlots_.index, formSlots_.hash, formSlots_.used);
    const std::uint32_t hash = hashOf(bytes.data(), bytes.size());
    std::size_t slot = probe(formSlots_.index, formSlots_.hash, hash,
                             [&](std::uint32_t index) { return sameBytes(formBytes(forms_[index]), bytes.data(), bytes.size()); });
    if (formSlots_.index[slot] == 0) {
      Form added = form;
      added.bytes = formBytes_.size();
      added.key = keyOf(bytes);
      added.lastText = 0;
      added.example = examples_.size();
      if (form.upperCount > 0) {
        added.firstText = before + form.firstText;
        examples_.insert(examples_.end(), later.examples_.begin() + std::ptrdiff_t(form.example),
                         later.examples_.begin() + std::ptrdiff_t(form.example + form.exampleLength));
      }
      formBytes_.insert(formBytes_.end(), bytes.begin(), bytes.end());
      forms_.push_back(added);
      formSlots_.index[slot] = std::uint32_t(forms_.size());
      formSlots_.hash[slot] = hash;
      ++formSlots_.used;
    } else {
      // The first text of this tally that holds it came before any of
      // `later`'s.
      forms_[formSlots_.index[slot] - 1].texts += form.texts;
    }
  }
  textCount_ += later.textCount_;
  informativeCount_ += later.informativeCount_;
  // A text fed after the merge is numbered after every text merged.
  exampleText_ = 0;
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
  CaseCleaner runCleaner = cleanerFor(tally.letters());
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
    if (runLowersALetter(bytes)) suggested.push_back(best[key]);
  }
  std::sort(suggested.begin(), suggested.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (forms[a].texts != forms[b].texts) return forms[a].texts > forms[b].texts;
    Bytes x = tally.formBytes(forms[a]);
    Bytes y = tally.formBytes(forms[b]);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  });

  ByteString list = bytesOf("; QUORL.KEP suggested from " + std::to_string(tally.informativeTextCount()) +
                            " informative texts of " + std::to_string(tally.textCount()) + "\n");
  const std::size_t shown = std::min(suggested.size(), KeepList::kMostEntries);
  for (std::size_t i = 0; i < shown; ++i) {
    const Form& form = forms[suggested[i]];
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
