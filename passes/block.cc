#include "passes/block.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "filebase/record_layout.h"
#include "passes/record_writer.h"

const RecordKind kFileListKind{.recordSize = layout::kFileListRecordSize,
                               .textStart = layout::kDescriptionLengthOffset,
                               .textRoom = layout::kDescriptionRoom,
                               .textLength = TextLength::lengthPrefixed,
                               .firstCharacter = FirstCharacter::upperCase,
                               .cleanRecord = cleanFileListRecord};
const RecordKind kExtDescKind{.recordSize = layout::kExtDescRecordSize,
                              .textStart = layout::kTextOffset,
                              .textRoom = layout::kExtendedTextSize,
                              .textLength = TextLength::fixed,
                              .firstCharacter = FirstCharacter::followsFlag,
                              .cleanRecord = cleanExtDescRecord};

void cleanFileListRecord(Byte* record, std::size_t size, CaseCleaner& cleaner) {
  if (size <= layout::kTextOffset) return;
  std::size_t length = std::min<std::size_t>(record[layout::kDescriptionLengthOffset], size - layout::kTextOffset);
  cleaner.cleanDescriptionInPlace(record + layout::kTextOffset, length);
}

void cleanExtDescRecord(Byte* record, std::size_t size, CaseCleaner& cleaner) {
  if (size <= layout::kTextOffset) return;
  cleaner.cleanExtendedTextInPlace(record + layout::kTextOffset, size - layout::kTextOffset);
}

Bytes RecordKind::textOf(const Byte* record, std::size_t size) const {
  if (size <= layout::kTextOffset) return {};
  std::size_t length = size - layout::kTextOffset;
  if (textLength == TextLength::lengthPrefixed) length = std::min<std::size_t>(record[textStart], length);
  return Bytes(record + layout::kTextOffset, length);
}

TextRun RecordKind::wholeRecords(Byte* records, std::size_t count, Byte* changed) const {
  return TextRun{.first = records + textStart,
                 .stride = recordSize,
                 .count = count,
                 .size = textRoom,
                 .length = textLength,
                 .firstCharacter = firstCharacter,
                 .changed = changed};
}

// What the journal's entries add to a record's old bytes at most: its new
// bytes' hash (8 bytes) and, for an entry of one record, the entry's frame.
constexpr std::size_t kJournalBytesPerRecordAtMost = 72;

std::size_t Block::firstChanged() const {
  const void* at = std::memchr(changed.data(), 1, changed.size());
  return at == nullptr ? changed.size() : std::size_t(static_cast<const Byte*>(at) - changed.data());
}

void BlockStages::prepare(const DataFile& file, Block& block, const BlockJob& job) const {
  lockAndRead(file, block, job, [] {});
  cleanRead(block);
}

void BlockStages::start(Block& block, const BlockJob& job) {
  assert(job.cleaner.has_value());
  block.job = job;
  block.size = 0;
  block.changedCount = 0;
  block.failure = nullptr;
  block.journalBytes.clear();
  block.journalRecords = 0;
  // A lock from an earlier read of these bytes goes first: a lock is no
  // count, and letting the old one go later would let the new one go too.
  block.lock.reset();
}

void BlockStages::cleanRead(Block& block) const {
  if (block.failure) return;
  try {
    if (journal_ != nullptr) {
      // Room for the most a block's entries can take, once: left to grow
      // they would double past it, and the pages not written to cost no
      // memory.
      const std::size_t most = block.size + block.records(kind_.recordSize) * kJournalBytesPerRecordAtMost;
      if (block.journalBytes.capacity() < most) block.journalBytes.reserve(std::max(most, kBlockBytes));
    }
    clean(block);
  } catch (...) {
    block.failure = std::current_exception();
  }
}

void BlockStages::lock(const DataFile& file, Block& block) const {
  const BlockJob& job = block.job;
  if (job.lock == LockChoice::none) return;
  std::optional<DataFile::RangeLock> held = RecordWriter(file).lock(job.offset, std::int64_t(job.want), job.lock == LockChoice::wait);
  if (held) block.lock.emplace(std::move(*held));
}

void BlockStages::read(const DataFile& file, Block& block) const {
  const BlockJob& job = block.job;
  Byte* buffer = block.buffer;
  // A block read ahead takes the byte before it too, the last of the text
  // before: the flag its first text starts with, where texts take one. The
  // read starts on the buffer's cache line either way, where the kernel
  // copies fastest.
  const bool byteBefore =
      job.flag == FlagSource::byteBefore && job.offset > 0 && kind_.firstCharacter == FirstCharacter::followsFlag;
  block.flagIn = job.cleaner->wordStart();
  if (byteBefore) {
    std::size_t got = file.readDetached(job.offset, buffer, job.want + 1);
    block.bytes = buffer + 1;
    block.size = got == 0 ? 0 : got - 1;
    if (got > 0) block.flagIn = isSeparator(buffer[0]);
  } else {
    block.bytes = buffer;
    block.size = file.readDetached(job.offset + 1, buffer, job.want);
  }
}

void BlockStages::clean(Block& block) const {
  assert(journal_ == nullptr || block.asRead == nullptr);
  const std::size_t recordSize = kind_.recordSize;
  const std::size_t whole = block.size / recordSize;
  const std::size_t pieceSize = block.size - whole * recordSize;
  block.changed.assign(block.records(recordSize), 0);
  if (block.asRead != nullptr) std::memcpy(block.asRead, block.bytes, block.size);
  CaseCleaner cleaner = block.job.cleaner->withWordStart(block.flagIn);
  TextRun texts = kind_.wholeRecords(block.bytes, whole, nullptr);
  if (keepList_ == nullptr && journal_ == nullptr) {
    // The cleaner marks what it changed, and nothing else changes.
    texts.changed = block.changed.data();
    cleaner.cleanRun(texts);
  } else if (block.asRead != nullptr) {
    cleaner.cleanRun(texts);
    keepList_->apply(texts);
    // A kept word can put back the very bytes that cleaning changed, so
    // with a keep list only a comparison with the bytes as read tells what
    // changed.
    for (std::size_t record = 0; record < whole; ++record) {
      std::size_t at = record * recordSize;
      block.changed[record] = std::memcmp(block.bytes + at, block.asRead + at, recordSize) != 0;
    }
  } else {
    cleanInChunks(block, texts, cleaner);
  }
  block.changedCount = whole == 0 ? 0 : std::size_t(std::count(block.changed.begin(), block.changed.begin() + std::ptrdiff_t(whole), Byte(1)));
  if (pieceSize == 0) return;
  Byte* piece = block.bytes + whole * recordSize;
  std::array<Byte, layout::kExtDescRecordSize> original;
  std::memcpy(original.data(), piece, pieceSize);
  kind_.cleanRecord(piece, pieceSize, cleaner);
  if (keepList_ != nullptr) keepList_->apply(piece + layout::kTextOffset, kind_.textOf(piece, pieceSize).size());
  block.changed[whole] = std::memcmp(original.data(), piece, pieceSize) != 0;
  block.changedCount += block.changed[whole];
  if (block.changed[whole]) {
    keepInJournal(block, whole * recordSize, Bytes(original.data(), pieceSize), Bytes(piece, pieceSize));
  }
}

void BlockStages::cleanInChunks(Block& block, TextRun texts, CaseCleaner& cleaner) const {
  const std::size_t recordSize = kind_.recordSize;
  const std::size_t perChunk = kScratchBytes / recordSize;
  const std::size_t count = texts.count;
  for (std::size_t first = 0; first < count; first += perChunk) {
    const std::size_t records = std::min(perChunk, count - first);
    Byte* chunk = block.bytes + first * recordSize;
    std::memcpy(block.scratch, chunk, records * recordSize);
    TextRun part = texts;
    part.first += first * recordSize;
    part.count = records;
    Byte* changed = block.changed.data() + first;
    if (keepList_ == nullptr) {
      // The cleaner marks what it changed, and nothing else changes.
      part.changed = changed;
      cleaner.cleanRun(part);
    } else {
      cleaner.cleanRun(part);
      keepList_->apply(part);
      for (std::size_t record = 0; record < records; ++record) {
        std::size_t at = record * recordSize;
        changed[record] = std::memcmp(chunk + at, block.scratch + at, recordSize) != 0;
      }
    }
    if (std::memchr(changed, 1, records) != nullptr) {
      keepInJournal(block, first * recordSize, Bytes(block.scratch, records * recordSize), Bytes(chunk, records * recordSize));
    }
  }
}

void BlockStages::keepInJournal(Block& block, std::size_t at, Bytes before, Bytes after) const {
  if (journal_ == nullptr) return;
  block.journalRecords += journal_->journal.encodeWrite(journal_->slot, block.job.offset + std::int64_t(at), before, after,
                                                        block.journalBytes);
}

bool BlockStages::flagAfter(const Block& block, std::size_t records, bool atStart) const {
  const std::size_t recordSize = kind_.recordSize;
  for (std::size_t index = records; index > 0; --index) {
    std::size_t at = (index - 1) * recordSize;
    Bytes text = kind_.textOf(block.bytes + at, std::min(recordSize, block.size - at));
    if (!text.empty()) return isSeparator(text.back());
  }
  return atStart;
}
