#include "filebase/undo_journal.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <random>

#include "text/hash64.h"

namespace {

constexpr std::string_view kMagic = "QUORLUND";
constexpr std::uint32_t kVersion = 1;
// The magic, the version, 4 bytes of 0, the run's key and the length of the
// journal once it is complete.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kKeyAt = 16;
constexpr std::size_t kLengthAt = 24;
// A frame's type byte, body length and the head's own check before it, its
// checksum after. The head's check tells a length that was damaged from one
// that runs past the end because the run was killed while writing it.
constexpr std::size_t kFrameHead = 7;
constexpr std::size_t kChecksumSize = 8;

enum FrameType : Byte { kFileFrame = 'F', kEntryFrame = 'E', kCompleteFrame = 'C', kUndoneFrame = 'U' };

// An entry's record count, file index and offset before its bytes.
constexpr std::size_t kEntryFixed = 12;
// A file frame's record size, device and file number before the name.
constexpr std::size_t kFileFixed = 20;
// The date and time, then two counts.
constexpr std::size_t kMarkSize = 7 + 16;
// No body is larger: an entry holds at most one write of a block, and a
// name is short. A larger length is damage, not a frame cut short.
constexpr std::uint32_t kLargestBody = 64u << 20;
constexpr std::size_t kLargestName = 4096;
constexpr std::size_t kLargestRecord = 65536;
constexpr std::int64_t kWriteBackStep = std::int64_t(8) << 20;

void put32(ByteString& to, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) to.push_back(Byte(value >> (8 * i)));
}

void put64(ByteString& to, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) to.push_back(Byte(value >> (8 * i)));
}

std::uint64_t get(const Byte* at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// The checks of a frame are keyed by the run: a frame of the journal that
// this one was written over is never taken for one of its own.
std::uint64_t headCheck(const Byte* head, std::uint64_t key) { return (hash64(Bytes(head, 5)) ^ key) & 0xFFFF; }
std::uint64_t checksum(Bytes frame, std::uint64_t key) { return hash64(frame) ^ key; }

// Opens a frame of `type` in `to`; closeFrame fills in its length and adds
// its checks.
std::size_t openFrame(ByteString& to, FrameType type) {
  std::size_t start = to.size();
  to.push_back(type);
  put32(to, 0);
  to.push_back(0);
  to.push_back(0);
  return start;
}

void closeFrame(ByteString& to, std::size_t start, std::uint64_t key) {
  std::uint64_t length = to.size() - start - kFrameHead;
  for (int i = 0; i < 4; ++i) to[start + 1 + std::size_t(i)] = Byte(length >> (8 * i));
  std::uint64_t check = headCheck(to.data() + start, key);
  to[start + 5] = Byte(check);
  to[start + 6] = Byte(check >> 8);
  put64(to, checksum(Bytes(to).subspan(start), key));
}

void putMark(ByteString& to, const ClockReading& now, std::uint64_t first, std::uint64_t second) {
  to.push_back(Byte(now.year));
  to.push_back(Byte(now.year >> 8));
  for (int part : {now.month, now.day, now.hour, now.minute, now.second}) to.push_back(Byte(part));
  put64(to, first);
  put64(to, second);
}

// A key that no other run has had.
std::uint64_t newKey() {
  std::random_device random;
  std::uint64_t key = std::uint64_t(random()) << 32 | random();
  return key ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

ByteString headerBytes(std::uint64_t key, std::uint64_t length) {
  ByteString header(kMagic.begin(), kMagic.end());
  put32(header, kVersion);
  put32(header, 0);
  put64(header, key);
  put64(header, length);
  return header;
}

[[noreturn]] void failDamaged(const DataFile& journal, std::int64_t at, std::string_view what) {
  throw RunFailure{"Undo journal damaged at byte " + std::to_string(at), "reading", journal.name(),
                   bytesOf(std::string(what) + "; nothing was changed")};
}

// Whether a whole frame of the run keyed `key` starts at `at`.
bool frameAt(DataFile& journal, std::int64_t at, std::int64_t size, std::uint64_t key) {
  if (size - at < std::int64_t(kFrameHead + kChecksumSize)) return false;
  journal.seek(at + 1);
  ByteString frame = journal.read(kFrameHead);
  std::uint64_t length = get(frame.data() + 1, 4);
  if (headCheck(frame.data(), key) != get(frame.data() + 5, 2) || length > kLargestBody ||
      at + std::int64_t(kFrameHead + length + kChecksumSize) > size) {
    return false;
  }
  append(frame, journal.read(length + kChecksumSize));
  return checksum(Bytes(frame).first(kFrameHead + length), key) == get(frame.data() + kFrameHead + length, 8);
}

}  // namespace

UndoJournal::UndoJournal(FileSession& session, JournalUse use) : session_(session), use_(use), key_(newKey()) {}

void UndoJournal::start() {
  started_ = true;
  try {
    if (use_ == JournalUse::emptyOnly) {
      std::optional<DataFile> old =
          DataFile::openExisting(session_, bytesOf(kJournalName), Purpose::rewrite, OtherNames::refused);
      if (old && old->size() != 0) {
        old->cutTo(0);
        old->flushToDisk();
      }
      if (old) old->close();
      return;
    }
    // The journal of the run before is written over, not cut first: its
    // pages and blocks serve again, which halves what the journal costs a
    // run that changes every record. Its frames beyond this run's have
    // another key and go when this run ends.
    file_.emplace(DataFile::openOrCreate(session_, bytesOf(kJournalName)));
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
  buffer_ = headerBytes(key_, 0);
  end_ = 0;
}

void UndoJournal::skipIfNothingToEmpty() {
  if (use_ != JournalUse::emptyOnly || started_) return;
  try {
    std::optional<DataFile> old =
        DataFile::openExisting(session_, bytesOf(kJournalName), Purpose::read, OtherNames::refused);
    if (!old || old->size() == 0) started_ = true;
    if (old) old->close();
  } catch (const RunFailure&) {
    // A journal that cannot even be looked at is met again, and reported,
    // where the run's first change would empty it.
  }
}

JournalFileSlot UndoJournal::openFile(Bytes fileName, const FileIdentity& identity, std::size_t recordSize) {
  JournalFileSlot slot;
  slot.recordSize = recordSize;
  slot.identity = journalIdentityOf(identity);
  for (std::size_t index = files_.size(); index > 0; --index) {
    const KeptFile& kept = files_[index - 1];
    if (kept.identity == slot.identity && kept.recordSize == recordSize &&
        std::equal(fileName.begin(), fileName.end(), kept.name.begin(), kept.name.end())) {
      slot.number = std::uint32_t(index - 1);
      slot.framed = true;
      return slot;
    }
  }
  slot.number = std::uint32_t(files_.size());
  slot.name.assign(fileName.begin(), fileName.end());
  return slot;
}

std::uint64_t UndoJournal::encodeWrite(const JournalFileSlot& slot, std::int64_t offset, Bytes before, Bytes after,
                                       ByteString& out) const {
  assert(before.size() == after.size());
  const std::size_t recordSize = slot.recordSize;
  const std::size_t records = (before.size() + recordSize - 1) / recordSize;
  auto recordAt = [&](Bytes bytes, std::size_t index) {
    std::size_t begin = index * recordSize;
    return bytes.subspan(begin, std::min(recordSize, bytes.size() - begin));
  };
  auto changed = [&](std::size_t index) {
    Bytes old = recordAt(before, index);
    return std::memcmp(old.data(), recordAt(after, index).data(), old.size()) != 0;
  };
  std::uint64_t kept = 0;
  for (std::size_t first = 0; first < records;) {
    if (!changed(first)) {
      ++first;
      continue;
    }
    std::size_t end = first + 1;
    while (end < records && changed(end)) ++end;
    std::size_t frame = openFrame(out, kEntryFrame);
    put32(out, slot.number);
    put32(out, std::uint64_t(offset) + first * recordSize);
    put32(out, end - first);
    std::size_t oldEnd = std::min(before.size(), end * recordSize);
    append(out, before.subspan(first * recordSize, oldEnd - first * recordSize));
    for (std::size_t index = first; index < end; ++index) put64(out, hash64(recordAt(after, index)));
    closeFrame(out, frame, key_);
    kept += end - first;
    first = end;
  }
  return kept;
}

void UndoJournal::appendWrite(JournalFileSlot& slot, Bytes encoded, std::uint64_t records) {
  // A write that changes no byte changes nothing to undo: the journal of
  // the run before stays.
  if (records == 0) return;
  if (!started_) start();
  if (use_ == JournalUse::emptyOnly) return;
  if (!slot.framed) {
    assert(slot.number == files_.size());
    files_.push_back({slot.name, slot.identity, slot.recordSize});
    std::size_t frame = openFrame(buffer_, kFileFrame);
    put32(buffer_, slot.recordSize);
    put64(buffer_, slot.identity.device);
    put64(buffer_, slot.identity.file);
    append(buffer_, slot.name);
    closeFrame(buffer_, frame, key_);
    slot.framed = true;
  }
  append(buffer_, encoded);
  keptRecords_ += records;
  writeBuffer();
}

void UndoJournal::keepWrite(Bytes fileName, const FileIdentity& identity, std::int64_t offset, std::size_t recordSize,
                            Bytes before, Bytes after) {
  JournalFileSlot slot = openFile(fileName, identity, recordSize);
  ByteString encoded;
  const std::uint64_t records = encodeWrite(slot, offset, before, after, encoded);
  appendWrite(slot, encoded, records);
}

void UndoJournal::writeBuffer() {
  if (buffer_.empty()) return;
  try {
    file_->writeAt(end_ + 1, buffer_);
    end_ += std::int64_t(buffer_.size());
    buffer_.clear();
    // The disk takes the journal while the run goes on, so that the flush
    // at its end has little left to wait for.
    if (end_ - writtenBack_ >= kWriteBackStep) {
      file_->startWriteBack(writtenBack_ + 1, end_ - writtenBack_);
      writtenBack_ = end_;
    }
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
}

void UndoJournal::markComplete(const ClockReading& now, const RunCounts& counts) {
  if (!file_) return;
  std::size_t frame = openFrame(buffer_, kCompleteFrame);
  putMark(buffer_, now, counts.recordCount, counts.changedRecords);
  closeFrame(buffer_, frame, key_);
  writeBuffer();
  try {
    // What is left of the journal written over goes, and the header takes
    // the length: the reader then knows every frame up to it for this
    // run's own.
    if (file_->size() > end_) file_->cutTo(end_);
    ByteString length;
    put64(length, std::uint64_t(end_));
    file_->writeAt(kLengthAt + 1, length);
    file_->flushToDisk();
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
}

void UndoJournal::flushQuietly() {
  if (!file_ || !file_->isOpen()) return;
  try {
    if (file_->size() > end_) file_->cutTo(end_);
    file_->flushToDisk();
  } catch (const RunFailure&) {
  }
}

JournalContents readJournal(DataFile& journal) {
  JournalContents contents;
  const std::int64_t size = journal.size();
  journal.seek(1);
  ByteString header = journal.read(kHeaderSize);
  if (header.size() < kHeaderSize) {
    // Cut while the run wrote its first frames: the write they stood for
    // was never made.
    if (std::equal(header.begin(), header.end(), kMagic.begin(),
                   kMagic.begin() + std::ptrdiff_t(std::min(header.size(), kMagic.size())))) {
      return contents;
    }
    failDamaged(journal, 0, "not an undo journal of QUORL");
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) failDamaged(journal, 0, "not an undo journal of QUORL");
  if (get(header.data() + 8, 4) != kVersion) {
    failDamaged(journal, 8, "a journal of version " + std::to_string(get(header.data() + 8, 4)) +
                                ", which this QUORL does not read");
  }
  contents.key = get(header.data() + kKeyAt, 8);
  // A journal whose run ended names its length: every frame up to there
  // must be whole and sound. Without it (the run was killed, or the file
  // was cut since), the first frame that is not whole or not this run's
  // ends it, unless a frame of this run follows where that frame says it
  // ends: then it is damage too.
  const std::int64_t length = std::int64_t(get(header.data() + kLengthAt, 8));
  const bool exact = length >= std::int64_t(kHeaderSize) && length <= size;
  const std::int64_t limit = exact ? length : size;
  std::int64_t at = kHeaderSize;
  contents.end = at;
  ByteString frame;
  while (at < limit) {
    if (limit - at < std::int64_t(kFrameHead)) {
      if (exact) failDamaged(journal, at, "a frame cut short");
      break;
    }
    journal.seek(at + 1);
    frame = journal.read(kFrameHead);
    const Byte type = frame[0];
    const std::uint32_t bodyLength = std::uint32_t(get(frame.data() + 1, 4));
    if (headCheck(frame.data(), contents.key) != get(frame.data() + 5, 2)) {
      if (exact) failDamaged(journal, at, "a frame whose length is damaged");
      break;
    }
    if (bodyLength > kLargestBody) failDamaged(journal, at, "a frame of a length no frame has");
    const std::int64_t frameEnd = at + std::int64_t(kFrameHead + bodyLength + kChecksumSize);
    if (frameEnd > limit) {
      if (exact) failDamaged(journal, at, "a frame cut short");
      break;
    }
    append(frame, journal.read(bodyLength + kChecksumSize));
    Bytes body = Bytes(frame).subspan(kFrameHead, bodyLength);
    if (checksum(Bytes(frame).first(kFrameHead + bodyLength), contents.key) !=
        get(frame.data() + kFrameHead + bodyLength, 8)) {
      if (exact || frameAt(journal, frameEnd, size, contents.key)) {
        failDamaged(journal, at, "a frame whose checksum does not match");
      }
      break;  // the frame the run was writing when it was killed
    }
    if (contents.undone || (contents.complete && type != kUndoneFrame)) {
      failDamaged(journal, at, "a frame after the journal's end");
    }
    switch (type) {
      case kFileFrame: {
        if (bodyLength <= kFileFixed || bodyLength - kFileFixed > kLargestName) {
          failDamaged(journal, at, "a bad length");
        }
        JournalFile file;
        file.recordSize = std::size_t(get(body.data(), 4));
        file.identity = {get(body.data() + 4, 8), get(body.data() + 12, 8)};
        file.name.assign(body.begin() + kFileFixed, body.end());
        if (file.recordSize == 0 || file.recordSize > kLargestRecord) failDamaged(journal, at, "a bad record size");
        contents.files.push_back(std::move(file));
        break;
      }
      case kEntryFrame: {
        if (bodyLength < kEntryFixed) failDamaged(journal, at, "a bad length");
        JournalEntry entry;
        entry.fileIndex = std::size_t(get(body.data(), 4));
        entry.offset = std::int64_t(get(body.data() + 4, 4));
        entry.recordCount = std::size_t(get(body.data() + 8, 4));
        entry.frameAt = at;
        if (entry.fileIndex >= contents.files.size()) failDamaged(journal, at, "an entry of a file not named before");
        const std::size_t recordSize = contents.files[entry.fileIndex].recordSize;
        if (entry.recordCount == 0 || entry.recordCount > (bodyLength - kEntryFixed) / kChecksumSize) {
          failDamaged(journal, at, "a bad length");
        }
        entry.oldSize = bodyLength - kEntryFixed - entry.recordCount * kChecksumSize;
        if (entry.oldSize <= (entry.recordCount - 1) * recordSize || entry.oldSize > entry.recordCount * recordSize ||
            entry.offset % std::int64_t(recordSize) != 0 ||
            entry.offset + std::int64_t(entry.oldSize) > DataFile::kLargestPosition) {
          failDamaged(journal, at, "a bad length");
        }
        contents.recordCount += entry.recordCount;
        contents.entries.push_back(entry);
        break;
      }
      case kCompleteFrame:
      case kUndoneFrame:
        if (bodyLength != kMarkSize) failDamaged(journal, at, "a bad length");
        (type == kCompleteFrame ? contents.complete : contents.undone) = true;
        break;
      default: failDamaged(journal, at, "a frame of an unknown type");
    }
    at = frameEnd;
    contents.end = at;
  }
  return contents;
}

EntryBytes readEntry(DataFile& journal, const JournalContents& contents, const JournalEntry& entry) {
  const std::size_t length = kEntryFixed + entry.oldSize + entry.recordCount * kChecksumSize;
  journal.seek(entry.frameAt + 1);
  ByteString frame = journal.read(kFrameHead + length + kChecksumSize);
  if (frame.size() != kFrameHead + length + kChecksumSize ||
      checksum(Bytes(frame).first(kFrameHead + length), contents.key) != get(frame.data() + kFrameHead + length, 8)) {
    throw RunFailure{"Undo journal changed while it was undone", "reading", journal.name(),
                     bytesOf("the entry at byte " + std::to_string(entry.frameAt))};
  }
  EntryBytes bytes;
  const Byte* old = frame.data() + kFrameHead + kEntryFixed;
  bytes.oldBytes.assign(old, old + entry.oldSize);
  for (std::size_t index = 0; index < entry.recordCount; ++index) {
    bytes.newHashes.push_back(get(old + entry.oldSize + index * kChecksumSize, 8));
  }
  return bytes;
}

void markUndone(DataFile& journal, const JournalContents& contents, const ClockReading& now,
                std::uint64_t putBack, std::uint64_t leftAlone) {
  // A journal whose header was cut short gets a whole one: an empty journal
  // of a run, undone.
  const bool headerWhole = contents.end >= std::int64_t(kHeaderSize);
  const std::int64_t at = headerWhole ? contents.end : 0;
  ByteString buffer = headerWhole ? ByteString() : headerBytes(contents.key, 0);
  std::size_t frame = openFrame(buffer, kUndoneFrame);
  putMark(buffer, now, putBack, leftAlone);
  closeFrame(buffer, frame, contents.key);
  // What lies beyond the last whole frame goes: the undone frame takes its
  // place, and the header the new length.
  if (journal.size() > at) journal.cutTo(at);
  journal.writeAt(at + 1, buffer);
  ByteString length;
  put64(length, std::uint64_t(at) + buffer.size());
  journal.writeAt(kLengthAt + 1, length);
  journal.flushToDisk();
}
