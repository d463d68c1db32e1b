#include "passes/area_passes.h"

#include <optional>

#include "passes/block_writers.h"

std::int64_t AreaPasses::rewrite(DataFile& file, const RecordKind& kind) {
  BlockStages stages(kind, keepList_);
  if (mode_ == PassMode::preview) {
    PreviewWriter writer(file, kind, state_.totals, listener_, textListener_);
    return FileRewrite<PreviewWriter>(file, stages, readAhead_, state_, writer).run();
  }
  DiskWriter writer(file, kind, state_.totals, writeListener_);
  return FileRewrite<DiskWriter>(file, stages, readAhead_, state_, writer).run();
}

void AreaPasses::heedStop() const {
  if (state_.stop != nullptr && state_.stop->requested()) throw RunStopped{};
}

void AreaPasses::runFileListPass(const AreaEntry& area) {
  heedStop();
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FB");
  Purpose purpose = mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read;
  std::optional<DataFile> file = DataFile::openExisting(session_, name, purpose);
  if (!file) return;
  std::int64_t sizeAtOpening = file->sizeAtOpening();
  rewrite(*file, kFileListKind);
  FileIdentity identity = file->identity();
  file->close();
  if (sizeAtOpening == 0 && mode_ == PassMode::rewrite) session_.deleteIfStillEmpty(name, identity);
}

void AreaPasses::runExtDescPass(const AreaEntry& area) {
  heedStop();
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FBE");
  Purpose purpose = mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read;
  std::optional<DataFile> file = DataFile::openExisting(session_, name, purpose);
  if (!file) return;
  std::int64_t sizeAtEnd = rewrite(*file, kExtDescKind);
  FileIdentity identity = file->identity();
  file->close();
  if (sizeAtEnd == 0 && mode_ == PassMode::rewrite) session_.deleteIfStillEmpty(name, identity);
}
