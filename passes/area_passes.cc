#include "passes/area_passes.h"

#include <optional>

#include "passes/block_writers.h"

std::int64_t AreaPasses::rewrite(DataFile& file, const RecordKind& kind) {
  BlockStages stages(kind, keepList_);
  const PassThreads lanes = threads_ ? *threads_ : PassLanes::threadsForThisMachine(stages.keeps());
  if (mode_ == PassMode::preview) {
    PreviewWriter writer(file, kind, state_.totals, listener_, textListener_);
    return FileRewrite<PreviewWriter>(file, stages, lanes_, lanes, state_, writer).run();
  }
  DiskWriter writer(file, kind, state_.totals, writeListener_);
  return FileRewrite<DiskWriter>(file, stages, lanes_, lanes, state_, writer).run();
}

void AreaPasses::deleteIfStillEmpty(Bytes name, const FileIdentity& identity) {
  if (deletionListener_) deletionListener_(name);
  session_.deleteIfStillEmpty(name, identity);
}

void AreaPasses::runFileListPass(const AreaEntry& area) {
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FB");
  Purpose purpose = mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read;
  std::optional<DataFile> file = DataFile::openExisting(session_, name, purpose);
  if (!file) return;
  std::int64_t sizeAtOpening = file->sizeAtOpening();
  state_.totals.areaFileBytes += std::uint64_t(sizeAtOpening);
  rewrite(*file, kFileListKind);
  FileIdentity identity = file->identity();
  file->close();
  if (sizeAtOpening == 0 && mode_ == PassMode::rewrite) deleteIfStillEmpty(name, identity);
}

void AreaPasses::runExtDescPass(const AreaEntry& area) {
  ByteString name = concat(paths_.fileListPath, area.fileName, ".FBE");
  Purpose purpose = mode_ == PassMode::rewrite ? Purpose::rewrite : Purpose::read;
  std::optional<DataFile> file = DataFile::openExisting(session_, name, purpose);
  if (!file) return;
  state_.totals.areaFileBytes += std::uint64_t(file->sizeAtOpening());
  std::int64_t sizeAtEnd = rewrite(*file, kExtDescKind);
  FileIdentity identity = file->identity();
  file->close();
  if (sizeAtEnd == 0 && mode_ == PassMode::rewrite) deleteIfStillEmpty(name, identity);
}
