#include "passes/undo_pass.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "filebase/case_flips.h"
#include "filebase/data_file.h"
#include "filebase/record_layout.h"
#include "passes/block.h"
#include "host/host_file.h"
#include "text/hash64.h"

namespace {

// The kernel copies a write into the file a page at a time, and a kill can
// stop it between two pages. Every page size is a multiple of 4096 bytes.
constexpr std::int64_t kSmallestPage = 4096;

std::string keyOf(Bytes name) { return std::string(name.begin(), name.end()); }

}  // namespace

UndoPass::UndoPass(FileSession& session, const BbsPaths& paths, DataFile& journal, const JournalRun& run,
                   PassMode mode)
    : session_(session), paths_(paths), journal_(journal), run_(run), mode_(mode) {
  counts_.recordCount = run.recordCount;
}

void UndoPass::indexRun() {
  reader_.emplace(journal_, run_);
  JournalRunReader& reader = *reader_;
  for (JournalRunReader::Kind kind; (kind = reader.next(JournalRunReader::Read::fileOnly)) != JournalRunReader::Kind::end;) {
    switch (kind) {
      case JournalRunReader::Kind::file:
        byName_[keyOf(reader.file().name)].push_back(std::uint32_t(files_.size()));
        files_.push_back({reader.file(), nullptr, {}});
        break;
      case JournalRunReader::Kind::deleted: deleted_.push_back(reader.file().name); break;
      case JournalRunReader::Kind::entry:
        // A stretch holds the entries of one pass over a file, in file
        // order. An entry that starts before the last one's end is a pass
        // over the file again (an area list that names it twice, or a short
        // last piece read again whole): its stretch is a new one, so that it
        // goes back first, and a record the run wrote twice comes back
        // through both writes.
        if (!stretches_.empty() && stretches_.back().file == reader.entryFile() &&
            reader.entryStart() >= stretches_.back().end) {
          stretches_.back().lastFrame = reader.frameAt();
          stretches_.back().end = reader.entryEnd();
        } else {
          stretches_.push_back({reader.entryFile(), reader.frameAt(), reader.frameAt(), reader.entryEnd()});
        }
        break;
      case JournalRunReader::Kind::end: break;
    }
  }
}

void UndoPass::noteArea(const AreaEntry& area) {
  takeFile(concat(paths_.fileListPath, area.fileName, ".FB"), kFileListKind, area.fileName);
  takeFile(concat(paths_.fileListPath, area.fileName, ".FBE"), kExtDescKind, area.fileName);
}

void UndoPass::takeFile(Bytes name, const RecordKind& kind, Bytes areaName) {
  auto named = byName_.find(keyOf(name));
  if (named == byName_.end()) {
    // An empty area file the run deleted comes back, empty, where nothing
    // has taken its name since.
    if (mode_ == PassMode::rewrite &&
        std::any_of(deleted_.begin(), deleted_.end(),
                    [&](const ByteString& gone) { return std::equal(gone.begin(), gone.end(), name.begin(), name.end()); }) &&
        !DataFile::openExisting(session_, name, Purpose::read)) {
      DataFile::openOrCreate(session_, name).close();
    }
    return;
  }
  std::optional<DataFile> file = DataFile::openExisting(session_, name, Purpose::read);
  if (!file) return;
  const JournalIdentity identity = journalIdentityOf(file->identity());
  file->close();
  for (std::uint32_t number : named->second) {
    RunFile& runFile = files_[number];
    if (runFile.named.identity == identity && runFile.named.recordSize == kind.recordSize) {
      runFile.kind = &kind;
      runFile.areaName.assign(areaName.begin(), areaName.end());
    }
  }
}

void UndoPass::putBack() {
  // Damage anywhere changes nothing: every entry is looked at before any is
  // written.
  counts_.putBack = 0;
  goThrough(false);
  if (mode_ != PassMode::rewrite) return;
  counts_.putBack = 0;
  goThrough(true);
}

void UndoPass::goThrough(bool writes) {
  JournalRunReader& reader = *reader_;
  for (auto stretch = stretches_.rbegin(); stretch != stretches_.rend(); ++stretch) {
    const RunFile& runFile = files_[stretch->file];
    if (runFile.kind == nullptr) continue;
    std::optional<DataFile> file =
        DataFile::openExisting(session_, runFile.named.name, writes ? Purpose::rewrite : Purpose::read);
    // Gone, or another file under its name since it was taken.
    if (!file || journalIdentityOf(file->identity()) != runFile.named.identity) {
      if (file) file->close();
      continue;
    }
    bool wrote = false;
    if (!writes && areaListener_) areaListener_(runFile.areaName);
    reader.seek(stretch->firstFrame);
    for (;;) {
      const JournalRunReader::Kind kind = reader.next();
      if (kind == JournalRunReader::Kind::end) break;
      if (kind == JournalRunReader::Kind::entry && reader.entryFile() == stretch->file) {
        wrote = undoEntry(*file, runFile, reader.records(), run_.ending == RunEnd::killed, writes,
                          reader.frameAt()) ||
                wrote;
      }
      if (reader.frameAt() >= stretch->lastFrame) break;
    }
    // What was put back is on stable storage before the run is marked
    // undone: a file system at a time where the host can, else file by file.
    if (writes && wrote) {
      if (!host_file::kFlushesFileSystems) {
        file->flushToDisk();
      } else if (std::none_of(flushLater_.begin(), flushLater_.end(), [&](const DataFile& kept) {
                   return kept.identity().device == file->identity().device;
                 })) {
        flushLater_.push_back(std::move(*file));
        continue;
      }
    }
    file->close();
  }
  for (DataFile& kept : flushLater_) {
    kept.flushFileSystem();
    kept.close();
  }
  flushLater_.clear();
}

void UndoPass::damaged(std::int64_t frameAt) const {
  throw RunFailure{"Undo journal damaged at byte " + std::to_string(frameAt), "reading", journal_.name(),
                   bytesOf("an entry that would change more than the case of letters; nothing was changed")};
}

bool UndoPass::isDamage(const JournalRecord& record, const RecordKind& kind, Byte* now, std::size_t got,
                        std::int64_t fileSize) const {
  // What examine finds damage: flips that do not fit a record that holds
  // the run's bytes. Flips that fit the bytes there now need no hash.
  const std::size_t size = record.size;
  if (got < size) return false;
  if (size < kind.recordSize && record.offset + std::int64_t(size) != fileSize) return false;
  const Bytes text = kind.textOf(now, size);
  const std::size_t textFrom = text.empty() ? 0 : std::size_t(text.data() - now);
  // Flipping within no bytes checks the whole set and changes nothing.
  if (applyFlips(record.flips, run_.letters, now, size, 0, 0, textFrom, textFrom + text.size())) return false;
  return hash64(Bytes(now, size)) == record.newHash;
}

UndoPass::Found UndoPass::examine(const JournalRecord& record, const RecordKind& kind, const Byte* now,
                                  std::size_t got, std::int64_t fileSize, bool killedRun, Byte* old) const {
  const std::size_t size = record.size;
  if (got < size) return Found::left;  // the file is shorter now
  // A short piece was the file's end: once the file grew, the run's bytes
  // are part of a whole record that it never wrote.
  if (size < kind.recordSize && record.offset + std::int64_t(size) != fileSize) return Found::left;
  const Bytes text = kind.textOf(now, size);
  const std::size_t textFrom = text.empty() ? 0 : std::size_t(text.data() - now);
  const std::size_t textTo = textFrom + text.size();
  const Letters letters = run_.letters;
  auto flip = [&](Byte* bytes, std::size_t from, std::size_t to) {
    return applyFlips(record.flips, letters, bytes, size, from, to, textFrom, textTo);
  };
  std::memcpy(old, now, size);
  if (hash64(Bytes(now, size)) == record.newHash) return flip(old, 0, size) ? Found::putBack : Found::damage;
  if (!flip(old, 0, size)) return Found::left;
  if (hash64(Bytes(old, size)) == record.newHash) return Found::alreadyBack;
  scratch_.resize(size);
  for (std::int64_t page = (record.offset / kSmallestPage + 1) * kSmallestPage;
       page < record.offset + std::int64_t(size); page += kSmallestPage) {
    const std::size_t at = std::size_t(page - record.offset);
    // A killed undo: its old bytes up to the page, the run's after.
    std::memcpy(scratch_.data(), now, size);
    flip(scratch_.data(), 0, at);
    if (hash64(scratch_) == record.newHash) {
      std::memcpy(old, now, size);
      flip(old, at, size);
      return Found::putBack;
    }
    // The write a killed run had in hand (the hash tells which record that
    // was): its bytes up to the page, the old ones after.
    if (!killedRun) continue;
    std::memcpy(scratch_.data(), now, size);
    flip(scratch_.data(), at, size);
    if (hash64(scratch_) == record.newHash) {
      std::memcpy(old, now, size);
      flip(old, 0, at);
      return Found::putBack;
    }
  }
  return Found::left;
}

bool UndoPass::undoEntry(DataFile& file, const RunFile& runFile, const std::vector<JournalRecord>& records,
                         bool killedRun, bool writes, std::int64_t frameAt) {
  const RecordKind& kind = *runFile.kind;
  const std::int64_t start = records.front().offset;
  const std::int64_t end = records.back().offset + std::int64_t(records.back().size);
  std::optional<DataFile::RangeLock> lock;
  if (writes && file.access() != FileAccess::readOnly) lock.emplace(file.lockForWriting(start + 1, end - start));
  now_.resize(std::size_t(end - start));
  old_.resize(now_.size());
  file.seek(start + 1);
  const std::size_t got = file.readInto(now_.data(), now_.size());
  const std::int64_t fileSize = file.size();

  // Stretches of records to write, each record adjoining the one before.
  std::int64_t writeFrom = -1;
  std::int64_t writeTo = -1;
  bool wrote = false;
  auto flush = [&] {
    if (writeFrom < 0) return;
    wrote = true;
    // Never past the file's end, should it have been cut meanwhile by a
    // program that takes no lock.
    const std::int64_t stop = std::min(writeTo, fileSize);
    if (stop > writeFrom) {
      file.writeAt(writeFrom + 1, Bytes(old_.data() + (writeFrom - start), std::size_t(stop - writeFrom)));
    }
    writeFrom = writeTo = -1;
  };
  const bool onlyChecks = !writes && mode_ == PassMode::rewrite;
  for (const JournalRecord& record : records) {
    const std::size_t at = std::size_t(record.offset - start);
    const std::size_t have = got > at ? got - at : 0;
    if (onlyChecks) {
      if (isDamage(record, kind, now_.data() + at, std::min(have, record.size), fileSize)) damaged(frameAt);
      continue;
    }
    const Found found = examine(record, kind, now_.data() + at, std::min(have, record.size), fileSize, killedRun,
                                old_.data() + at);
    if (found == Found::damage) damaged(frameAt);
    if (found == Found::left) continue;
    ++counts_.putBack;
    if (found != Found::putBack) continue;
    if (writes) {
      if (writeTo != record.offset) flush();
      if (writeFrom < 0) writeFrom = record.offset;
      writeTo = record.offset + std::int64_t(record.size);
      if (writeTo > fileSize) writeTo = fileSize;
    } else if (listener_ && mode_ != PassMode::rewrite) {
      RecordChange change{std::uint64_t(record.offset) / kind.recordSize + 1,
                          kind.textOf(now_.data() + at, record.size), kind.textOf(old_.data() + at, record.size)};
      listener_(file.name(), change);
    }
  }
  if (writes) flush();
  return wrote;
}
