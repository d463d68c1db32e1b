#include "passes/block_writers.h"

#include <algorithm>
#include <cassert>
#include <cstring>

// Flags must be exactly 0 or 1, as the search compares whole bytes. Finding nothing gives
// changed_.size(), which next() takes as the end.
std::size_t ChangedSpans::find(std::size_t from, Byte value) const {
  if (from >= changed_.size()) return changed_.size();
  const void* at = std::memchr(changed_.data() + from, value, changed_.size() - from);
  return at == nullptr ? changed_.size() : std::size_t(static_cast<const Byte*>(at) - changed_.data());
}

std::optional<Span> ChangedSpans::next() {
  std::size_t first = find(from_, 1);
  if (first == changed_.size()) return std::nullopt;
  Span span{first, first, 0};
  std::size_t run = first;
  // With records of 1024 bytes and flags 1,0,0,0,0,1, the gap is 4096 bytes and still joined:
  // first 0, last 5, changed 2. One more 0 makes two spans.
  while (true) {
    std::size_t runEnd = find(run, 0);
    span.last = runEnd - 1;
    span.changed += runEnd - run;
    std::size_t next = find(runEnd, 1);
    if (next == changed_.size() || (next - runEnd) * recordSize_ > kLargestJoinedGap) break;
    run = next;
  }
  from_ = span.last + 1;
  return span;
}

bool DiskWriter::write(const Block& block) {
  const std::size_t recordSize = kind_.recordSize;
  const std::int64_t offset = block.job.offset;
  if (!block.anyChanged()) return true;
  if (file_.access() == FileAccess::readOnly) {
    const std::size_t firstChanged = block.firstChanged();
    file_.writeDetached(offset + std::int64_t(firstChanged * recordSize) + 1,
                        Bytes(block.bytes + firstChanged * recordSize, 1));
  }
  RecordWriter writer(file_);
  writer.lookAtSize();
  keepInJournal(block);
  ChangedSpans spans(block.changed, recordSize);
  while (std::optional<Span> span = spans.next()) {
    const std::size_t start = span->first * recordSize;
    const std::size_t end = std::min(block.size, (span->last + 1) * recordSize);
    const std::size_t written = writer.write(offset + std::int64_t(start), Bytes(block.bytes + start, end - start));
    totals_.changedRecords += span->changed;
    if (written < end - start) return false;
  }
  return true;
}

void DiskWriter::keepInJournal(const Block& block) {
  if (part_ == JournalPart::none) return;
  // A file found shorter than the block gets the writes cut to its size;
  // the journal keeps the block's entries whole, and an undo finds the
  // records past the end gone and leaves them.
  journal_->appendWrite(*slot_, block.journalBytes, block.journalRecords);
}

void PreviewWriter::report(const Block& block, std::size_t records) {
  const std::size_t recordSize = kind_.recordSize;
  assert(records <= block.changed.size());
  // A short piece left for its whole record's read is not told of here.
  totals_.changedRecords += block.changedCount;
  if (records < block.changed.size()) totals_.changedRecords -= block.changed[records];
  if (tally_ != nullptr) tally_->addRecords(kind_, block.asRead, std::min(block.size, records * recordSize), records);
  if (!texts_ && !changes_) return;
  for (std::size_t index = 0; index < records; ++index) {
    std::size_t start = index * recordSize;
    std::size_t size = std::min(recordSize, block.size - start);
    if (texts_) texts_(kind_.textOf(block.asRead + start, size));
    if (!block.changed[index] || !changes_) continue;
    RecordChange change{std::uint64_t(block.job.offset) / recordSize + index + 1, kind_.textOf(block.asRead + start, size),
                        kind_.textOf(block.bytes + start, size)};
    changes_(file_.name(), change);
  }
}
