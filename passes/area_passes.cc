/*
 * Opens one area's file, runs the rewrite pipeline over it, closes it, and removes it if it is
 * empty. Each pass checks for a stop before it opens anything, and a missing file ends it there.
 * The mode picks the writer: a preview opens its files for reading and never reaches the journal
 * or the deletion. Totals and the cleaner are shared through `state_`, so the order in which
 * passes run affects the result.
 */
#include "passes/area_passes.h"

#include <optional>


std::int64_t AreaPasses::rewrite(DataFile& file, const RecordKind& kind) {
  try {
    return rewriteUntilStopped(file, kind);
  } catch (const RunStopped&) {
    // The file that was written is closed as at its end, so that a failure
    // to close it is not lost with the stop.
    file.close();
    // If the close itself throws, that failure leaves here in place of the stop.
    throw;
  }
}

std::int64_t AreaPasses::rewriteUntilStopped(DataFile& file, const RecordKind& kind) {
  if (mode_ == PassMode::preview) {
    BlockStages stages(kind, keepList_);
    PreviewWriter writer(file, kind, state_.totals, listener_, textListener_, tally_);
    return FileRewrite<PreviewWriter>(file, stages, readAhead_, state_, writer).run();
  }
  const JournalPart part = journalPart();
  // `stages` and `writer` are given pointers into these two optionals, so both are declared first
  // and outlive them.
  std::optional<JournalFileSlot> slot;
  std::optional<BlockJournal> entries;
  if (part != JournalPart::none) slot = journal_->openFile(file.name(), file.identity(), kind.recordSize);
  if (part == JournalPart::entries) entries.emplace(BlockJournal{*journal_, *slot});
  BlockStages stages(kind, keepList_, entries ? &*entries : nullptr);
  DiskWriter writer(file, kind, state_.totals, journal_, slot ? &*slot : nullptr, part);
  return FileRewrite<DiskWriter>(file, stages, readAhead_, state_, writer).run();
}

JournalPart AreaPasses::journalPart() const {
  if (journal_ == nullptr || !journal_->wantsWrites()) return JournalPart::none;
  return JournalPart::entries;
}

void AreaPasses::heedStop() const {
  if (state_.stop != nullptr && state_.stop->requested()) throw RunStopped{};
}

void AreaPasses::deleteIfStillEmpty(Bytes name, const FileIdentity& identity) {
  // The journal keeps the deletion first, so that the run's undo can make
  // the file again.
  if (journal_ != nullptr && journal_->wantsWrites()) journal_->keepDeletion(name);
  session_.deleteIfStillEmpty(name, identity);
}

void AreaPasses::runFileListPass(const AreaEntry& area) {
  heedStop();
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FB");
  Purpose purpose = mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read;
  std::optional<DataFile> file = DataFile::openExisting(session_, name, purpose);
  if (!file) return;
  std::int64_t sizeAtOpening = file->sizeAtOpening();
  // Counted before the rewrite, in a preview too, so bytes appended during the pass are not
  // included.
  state_.totals.areaFileBytes += std::uint64_t(sizeAtOpening);
  rewrite(*file, kFileListKind);
  FileIdentity identity = file->identity();
  file->close();
  // The size at opening decides here: a file of 0 bytes that grows during the pass still gets this
  // call, and the identity goes along for the check.
  if (sizeAtOpening == 0 && mode_ == PassMode::rewrite) deleteIfStillEmpty(name, identity);
}

void AreaPasses::runExtDescPass(const AreaEntry& area) {
  heedStop();
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FBE");
  Purpose purpose = mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read;
  std::optional<DataFile> file = DataFile::openExisting(session_, name, purpose);
  if (!file) return;
  state_.totals.areaFileBytes += std::uint64_t(file->sizeAtOpening());
  std::int64_t sizeAtEnd = rewrite(*file, kExtDescKind);
  FileIdentity identity = file->identity();
  file->close();
  // Unlike the .FB pass, the size the rewrite ended at decides, so a file that was empty at
  // opening but had gained records by then is kept.
  if (sizeAtEnd == 0 && mode_ == PassMode::rewrite) deleteIfStillEmpty(name, identity);
}
