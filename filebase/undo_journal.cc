#include "filebase/undo_journal.h"

#include <algorithm>
#include <cstring>

#include "text/hash64.h"

namespace {

constexpr std::string_view kMagic = "QUORLUND";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 16;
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

// Opens a frame of `type` in `to`; closeFrame fills in its length and adds
// its checksum.
std::size_t openFrame(ByteString& to, FrameType type) {
  std::size_t start = to.size();
  to.push_back(type);
  put32(to, 0);
  to.push_back(0);
  to.push_back(0);
  return start;
}

void closeFrame(ByteString& to, std::size_t start) {
  std::uint64_t length = to.size() - start - kFrameHead;
  for (int i = 0; i < 4; ++i) to[start + 1 + std::size_t(i)] = Byte(length >> (8 * i));
  std::uint64_t headCheck = hash64(Bytes(to).subspan(start, 5));
  to[start + 5] = Byte(headCheck);
  to[start + 6] = Byte(headCheck >> 8);
  put64(to, hash64(Bytes(to).subspan(start)));
}

void putMark(ByteString& to, const ClockReading& now, std::uint64_t first, std::uint64_t second) {
  to.push_back(Byte(now.year));
  to.push_back(Byte(now.year >> 8));
  for (int part : {now.month, now.day, now.hour, now.minute, now.second}) to.push_back(Byte(part));
  put64(to, first);
  put64(to, second);
}

ByteString headerBytes() {
  ByteString header(kMagic.begin(), kMagic.end());
  put32(header, kVersion);
  put32(header, 0);
  return header;
}

[[noreturn]] void failDamaged(const DataFile& journal, std::int64_t at, std::string_view what) {
  throw RunFailure{"Undo journal damaged at byte " + std::to_string(at), "reading", journal.name(),
                   bytesOf(std::string(what) + "; nothing was changed")};
}

}  // namespace

void UndoJournal::start() {
  started_ = true;
  try {
    if (use_ == JournalUse::emptyOnly) {
      std::optional<DataFile> old = DataFile::openExisting(session_, bytesOf(kJournalName), Purpose::rewrite);
      if (old && old->size() != 0) {
        old->cutTo(0);
        old->flushToDisk();
      }
      if (old) old->close();
      return;
    }
    file_.emplace(DataFile::openOrCreate(session_, bytesOf(kJournalName)));
    if (file_->size() != 0) file_->cutTo(0);
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
  buffer_ = headerBytes();
  end_ = 0;
}

std::uint32_t UndoJournal::fileIndexOf(Bytes fileName, const FileIdentity& identity, std::size_t recordSize) {
  JournalIdentity id = journalIdentityOf(identity);
  // Mostly the file of the write before.
  for (std::size_t index = files_.size(); index > 0; --index) {
    const KeptFile& kept = files_[index - 1];
    if (kept.identity == id && kept.recordSize == recordSize &&
        std::equal(fileName.begin(), fileName.end(), kept.name.begin(), kept.name.end())) {
      return std::uint32_t(index - 1);
    }
  }
  files_.push_back({ByteString(fileName.begin(), fileName.end()), id, recordSize});
  std::size_t frame = openFrame(buffer_, kFileFrame);
  put32(buffer_, recordSize);
  put64(buffer_, id.device);
  put64(buffer_, id.file);
  append(buffer_, fileName);
  closeFrame(buffer_, frame);
  return std::uint32_t(files_.size() - 1);
}

void UndoJournal::keepWrite(Bytes fileName, const FileIdentity& identity, std::int64_t offset, std::size_t recordSize,
                            Bytes before, Bytes after) {
  if (!started_) start();
  if (use_ == JournalUse::emptyOnly) return;
  const std::size_t records = (before.size() + recordSize - 1) / recordSize;
  auto recordAt = [&](Bytes bytes, std::size_t index) {
    std::size_t begin = index * recordSize;
    return bytes.subspan(begin, std::min(recordSize, bytes.size() - begin));
  };
  auto changed = [&](std::size_t index) {
    Bytes old = recordAt(before, index);
    return std::memcmp(old.data(), recordAt(after, index).data(), old.size()) != 0;
  };
  std::uint32_t fileIndex = 0;
  bool named = false;
  for (std::size_t first = 0; first < records;) {
    if (!changed(first)) {
      ++first;
      continue;
    }
    std::size_t end = first + 1;
    while (end < records && changed(end)) ++end;
    if (!named) {
      fileIndex = fileIndexOf(fileName, identity, recordSize);
      named = true;
    }
    std::size_t frame = openFrame(buffer_, kEntryFrame);
    put32(buffer_, fileIndex);
    put32(buffer_, std::uint64_t(offset) + first * recordSize);
    put32(buffer_, end - first);
    std::size_t oldEnd = std::min(before.size(), end * recordSize);
    append(buffer_, before.subspan(first * recordSize, oldEnd - first * recordSize));
    for (std::size_t index = first; index < end; ++index) put64(buffer_, hash64(recordAt(after, index)));
    closeFrame(buffer_, frame);
    keptRecords_ += end - first;
    first = end;
  }
  writeBuffer();
}

void UndoJournal::writeBuffer() {
  if (buffer_.empty()) return;
  try {
    file_->writeAt(end_ + 1, buffer_);
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
  end_ += std::int64_t(buffer_.size());
  buffer_.clear();
  // The disk takes the journal while the run goes on, so that the flush at
  // its end has little left to wait for.
  if (end_ - writtenBack_ >= kWriteBackStep) {
    try {
      file_->startWriteBack(writtenBack_ + 1, end_ - writtenBack_);
    } catch (const RunFailure&) {
      failed_ = true;
      throw;
    }
    writtenBack_ = end_;
  }
}

void UndoJournal::markComplete(const ClockReading& now, const RunCounts& counts) {
  if (!file_) return;
  std::size_t frame = openFrame(buffer_, kCompleteFrame);
  putMark(buffer_, now, counts.recordCount, counts.changedRecords);
  closeFrame(buffer_, frame);
  writeBuffer();
  try {
    file_->flushToDisk();
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
}

void UndoJournal::flushQuietly() {
  if (!file_ || !file_->isOpen()) return;
  try {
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
  std::int64_t at = kHeaderSize;
  ByteString frame;
  while (at < size) {
    if (size - at < std::int64_t(kFrameHead)) break;  // cut short
    journal.seek(at + 1);
    frame = journal.read(kFrameHead);
    if (frame.size() < kFrameHead) break;
    const Byte type = frame[0];
    const std::uint32_t length = std::uint32_t(get(frame.data() + 1, 4));
    if ((hash64(Bytes(frame).first(5)) & 0xFFFF) != get(frame.data() + 5, 2) || length > kLargestBody) {
      failDamaged(journal, at, "a frame whose length is damaged");
    }
    const std::int64_t frameEnd = at + std::int64_t(kFrameHead + length + kChecksumSize);
    if (frameEnd > size) break;  // cut short
    ByteString rest = journal.read(length + kChecksumSize);
    if (rest.size() < length + kChecksumSize) break;
    append(frame, rest);
    Bytes body = Bytes(frame).subspan(kFrameHead, length);
    if (hash64(Bytes(frame).first(kFrameHead + length)) != get(frame.data() + kFrameHead + length, 8)) {
      failDamaged(journal, at, "a frame whose checksum does not match");
    }
    if (contents.undone || (contents.complete && type != kUndoneFrame)) {
      failDamaged(journal, at, "a frame after the journal's end");
    }
    switch (type) {
      case kFileFrame: {
        if (length <= kFileFixed || length - kFileFixed > kLargestName) failDamaged(journal, at, "a bad length");
        JournalFile file;
        file.recordSize = std::size_t(get(body.data(), 4));
        file.identity = {get(body.data() + 4, 8), get(body.data() + 12, 8)};
        file.name.assign(body.begin() + kFileFixed, body.end());
        if (file.recordSize == 0 || file.recordSize > kLargestRecord) failDamaged(journal, at, "a bad record size");
        contents.files.push_back(std::move(file));
        break;
      }
      case kEntryFrame: {
        if (length < kEntryFixed) failDamaged(journal, at, "a bad length");
        JournalEntry entry;
        entry.fileIndex = std::size_t(get(body.data(), 4));
        entry.offset = std::int64_t(get(body.data() + 4, 4));
        entry.recordCount = std::size_t(get(body.data() + 8, 4));
        entry.frameAt = at;
        if (entry.fileIndex >= contents.files.size()) failDamaged(journal, at, "an entry of a file not named before");
        const std::size_t recordSize = contents.files[entry.fileIndex].recordSize;
        if (entry.recordCount == 0 || entry.recordCount > (length - kEntryFixed) / kChecksumSize) {
          failDamaged(journal, at, "a bad length");
        }
        entry.oldSize = length - kEntryFixed - entry.recordCount * kChecksumSize;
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
        if (length != kMarkSize) failDamaged(journal, at, "a bad length");
        (type == kCompleteFrame ? contents.complete : contents.undone) = true;
        break;
      default: failDamaged(journal, at, "a frame of an unknown type");
    }
    at = frameEnd;
    contents.end = at;
  }
  if (contents.end == 0) contents.end = kHeaderSize;
  return contents;
}

EntryBytes readEntry(DataFile& journal, const JournalEntry& entry) {
  const std::size_t length = kEntryFixed + entry.oldSize + entry.recordCount * kChecksumSize;
  journal.seek(entry.frameAt + 1);
  ByteString frame = journal.read(kFrameHead + length + kChecksumSize);
  if (frame.size() != kFrameHead + length + kChecksumSize ||
      hash64(Bytes(frame).first(kFrameHead + length)) != get(frame.data() + kFrameHead + length, 8)) {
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
  // A header cut short is written whole again.
  const bool headerWhole = contents.end >= std::int64_t(kHeaderSize);
  const std::int64_t at = headerWhole ? contents.end : 0;
  ByteString buffer = headerWhole ? ByteString() : headerBytes();
  std::size_t frame = openFrame(buffer, kUndoneFrame);
  putMark(buffer, now, putBack, leftAlone);
  closeFrame(buffer, frame);
  // A frame cut short at the end goes: the undone frame takes its place.
  if (journal.size() > at) journal.cutTo(at);
  journal.writeAt(at + 1, buffer);
  journal.flushToDisk();
}
