#include "passes/undo_pass.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "filebase/data_file.h"
#include "filebase/record_layout.h"
#include "passes/block.h"
#include "text/hash64.h"
#include "text/letters.h"

namespace {

// The text of a record or piece of `size` bytes, as the preview lists it:
// a description as its length byte counts it, an extended text whole.
Bytes textOf(const Byte* record, std::size_t size, std::size_t recordSize) {
  if (size <= layout::kTextOffset) return {};
  std::size_t length = size - layout::kTextOffset;
  if (recordSize == layout::kFileListRecordSize) {
    length = std::min<std::size_t>(record[layout::kDescriptionLengthOffset], length);
  }
  return Bytes(record + layout::kTextOffset, length);
}

// Whether the record `now` of `size` bytes, at 0-based `offset` in its file,
// is one that a run killed during its write left half written: the kernel
// copies a write into the file a page at a time, and a kill can stop it
// between two pages. Such a record holds the run's bytes up to a page's
// start and its old bytes from there; since a run changes nothing but the
// case of letters, the part before differs from the old bytes in case
// alone. Every page size is a multiple of 4096 bytes.
bool tornAtAPage(const Byte* now, const Byte* old, std::size_t size, std::int64_t offset) {
  constexpr std::int64_t kSmallestPage = 4096;
  for (std::int64_t page = (offset / kSmallestPage + 1) * kSmallestPage; page < offset + std::int64_t(size);
       page += kSmallestPage) {
    const std::size_t at = std::size_t(page - offset);
    if (std::memcmp(now + at, old + at, size - at) != 0) continue;
    bool caseAlone = true;
    for (std::size_t i = 0; i < at && caseAlone; ++i) {
      caseAlone = toLowerCase(now[i], Letters::cp437) == toLowerCase(old[i], Letters::cp437);
    }
    if (caseAlone) return true;
  }
  return false;
}

}  // namespace

UndoPass::UndoPass(FileSession& session, const BbsPaths& paths, DataFile& journal, const JournalContents& contents,
                   PassMode mode)
    : session_(session), paths_(paths), journal_(journal), contents_(contents), mode_(mode) {
  counts_.recordCount = contents.recordCount;
  fileDone_.assign(contents.files.size(), false);
  // Of a run that did not end, the write in hand when it was killed may have
  // been cut off. Its entries are the journal's last, all within the block
  // of the last one.
  if (!contents.complete && !contents.entries.empty()) {
    const JournalEntry& last = contents.entries.back();
    const std::size_t recordSize = contents.files[last.fileIndex].recordSize;
    const std::int64_t block = std::int64_t(kBlockBytes / recordSize * recordSize);
    lastWrite_ = LastWrite{last.fileIndex, last.offset / block * block, last.offset / block * block + block};
  }
}

void UndoPass::runArea(const AreaEntry& area) {
  undoFile(concat(paths_.fileListPath, area.fileName, ".FB"), layout::kFileListRecordSize);
  undoFile(concat(paths_.fileListPath, area.fileName, ".FBE"), layout::kExtDescRecordSize);
}

void UndoPass::undoFile(Bytes name, std::size_t recordSize) {
  std::optional<DataFile> file =
      DataFile::openExisting(session_, name, mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read);
  if (!file) return;
  const JournalIdentity identity = journalIdentityOf(file->identity());
  std::vector<bool> ours(contents_.files.size(), false);
  bool any = false;
  for (std::size_t index = 0; index < contents_.files.size(); ++index) {
    const JournalFile& named = contents_.files[index];
    if (fileDone_[index] || named.identity != identity || named.recordSize != recordSize) continue;
    ours[index] = fileDone_[index] = true;
    any = true;
  }
  if (any && mode_ == PassMode::rewrite) {
    for (auto entry = contents_.entries.rbegin(); entry != contents_.entries.rend(); ++entry) {
      if (ours[entry->fileIndex]) undoEntry(*file, *entry);
    }
  } else if (any) {
    // Nothing is written, so the order tells only the listing's: the file's.
    for (const JournalEntry& entry : contents_.entries) {
      if (ours[entry.fileIndex]) undoEntry(*file, entry);
    }
  }
  file->close();
}

void UndoPass::undoEntry(DataFile& file, const JournalEntry& entry) {
  const std::size_t recordSize = contents_.files[entry.fileIndex].recordSize;
  const EntryBytes bytes = readEntry(journal_, contents_, entry);
  const bool writes = mode_ == PassMode::rewrite;
  std::optional<DataFile::RangeLock> lock;
  if (writes && file.access() != FileAccess::readOnly) {
    lock.emplace(file.lockForWriting(entry.offset + 1, std::int64_t(entry.oldSize)));
  }
  now_.resize(entry.oldSize);
  file.seek(entry.offset + 1);
  const std::size_t got = file.readInto(now_.data(), entry.oldSize);

  // Which records get their old bytes written.
  std::vector<Byte> putBack(entry.recordCount, 0);
  for (std::size_t index = 0; index < entry.recordCount; ++index) {
    const std::size_t start = index * recordSize;
    const std::size_t size = std::min(recordSize, entry.oldSize - start);
    if (got < start + size) break;  // the file is shorter now
    const Byte* record = now_.data() + start;
    if (std::memcmp(record, bytes.oldBytes.data() + start, size) == 0) {
      ++counts_.putBack;
    } else if (hash64(Bytes(record, size)) == bytes.newHashes[index]) {
      putBack[index] = 1;
    } else if (lastWrite_ && lastWrite_->holds(entry) &&
               tornAtAPage(record, bytes.oldBytes.data() + start, size, entry.offset + std::int64_t(start))) {
      putBack[index] = 1;
    }
  }

  std::int64_t room = writes ? file.size() - entry.offset : std::int64_t(got);
  for (std::size_t first = 0; first < entry.recordCount; ++first) {
    if (!putBack[first]) continue;
    std::size_t end = first + 1;
    while (end < entry.recordCount && putBack[end]) ++end;
    const std::size_t start = first * recordSize;
    // Never past the file's end, should it have been cut meanwhile by a
    // program that takes no lock.
    std::size_t stop = std::min(entry.oldSize, end * recordSize);
    while (stop > start && std::int64_t(stop) > room) {
      --end;
      stop = std::min(entry.oldSize, end * recordSize);
    }
    if (stop > start) {
      if (writes) {
        file.writeAt(entry.offset + std::int64_t(start) + 1,
                     Bytes(bytes.oldBytes.data() + start, stop - start));
      } else if (listener_) {
        for (std::size_t index = first; index < end; ++index) {
          const std::size_t at = index * recordSize;
          const std::size_t size = std::min(recordSize, entry.oldSize - at);
          RecordChange change{std::uint64_t(entry.offset) / recordSize + index + 1,
                              textOf(now_.data() + at, size, recordSize),
                              textOf(bytes.oldBytes.data() + at, size, recordSize)};
          listener_(file.name(), change);
        }
      }
      counts_.putBack += end - first;
    }
    first = std::max(first, end);
  }
}
