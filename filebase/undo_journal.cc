#include "filebase/undo_journal.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "filebase/case_flips.h"
#include "text/hash64.h"

namespace {

constexpr std::string_view kMagic = "QUORLUND";
constexpr std::uint32_t kVersion = 2;
// The magic, the version, 4 bytes of 0, where the first kept run starts and
// how far every frame is known sound (both 0-based).
constexpr std::int64_t kHeaderSize = 32;
constexpr std::size_t kFirstRunAt = 16;
constexpr std::size_t kSoundUpToAt = 24;
// A frame's type byte, body length and the head's own check before it, its
// checksum after. The head's check tells a length that was damaged from one
// that runs past the end because the run was killed while writing it.
constexpr std::size_t kFrameHead = 7;
constexpr std::size_t kChecksumSize = 8;

enum FrameType : Byte {
  kRunFrame = 'R',
  kFileFrame = 'F',
  kEntryFrame = 'E',
  kDeletedFrame = 'D',
  kCompleteFrame = 'C',
  kStoppedFrame = 'S',
  kUndoneFrame = 'U',
};

// The run's key, its date and time, its letter setting.
constexpr std::size_t kRunSize = 8 + 7 + 1;
// A file frame's record size, device and file number before the name.
constexpr std::size_t kFileFixed = 20;
// The date and time, then two counts.
constexpr std::size_t kMarkSize = 7 + 16;
// The run's key before the mark.
constexpr std::size_t kUndoneSize = 8 + kMarkSize;
// No body is larger: an entry holds one write of a block, and a name is
// short. A larger length is damage, not a frame cut short.
constexpr std::uint32_t kLargestBody = 4u << 20;
// No entry holds more records than a block of the smallest records: what an
// undo holds of one entry stays small whatever the journal says.
constexpr std::uint64_t kMostRecordsInAnEntry = 16384;
constexpr std::size_t kLargestName = 4096;
constexpr std::size_t kLargestRecord = 65536;
// The journal goes to stable storage once this much is waiting, or this
// long after it last went: see docs/undo_journal.md for the figures.
constexpr std::int64_t kSyncStep = std::int64_t(4) << 20;
constexpr std::uint64_t kSyncMs = 100;
constexpr std::int64_t kWriteBackStep = std::int64_t(1) << 20;
constexpr std::size_t kReadChunk = std::size_t(1) << 20;
constexpr std::size_t kHeadChunk = std::size_t(64) << 10;

void put32(ByteString& to, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) to.push_back(Byte(value >> (8 * i)));
}

void put64(ByteString& to, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) to.push_back(Byte(value >> (8 * i)));
}

std::uint64_t get(const Byte* at, int size) {
  if (size == 8 && std::endian::native == std::endian::little) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, 8);
    return value;
  }
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// A run's frames are keyed by the run, the frames of the journal's own (a
// run's start, an undo's mark) by 0: a frame is never taken for another's.
std::uint64_t headCheck(const Byte* head, std::uint64_t key) { return (hash64(Bytes(head, 5)) ^ key) & 0xFFFF; }
std::uint64_t checksum(Bytes frame, std::uint64_t key) { return hash64(frame) ^ key; }

bool journalFrame(Byte type) { return type == kRunFrame || type == kUndoneFrame; }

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

void putTime(ByteString& to, const ClockReading& now) {
  to.push_back(Byte(now.year));
  to.push_back(Byte(now.year >> 8));
  for (int part : {now.month, now.day, now.hour, now.minute, now.second}) to.push_back(Byte(part));
}

ClockReading getTime(const Byte* at) {
  ClockReading time;
  time.year = int(get(at, 2));
  time.month = at[2];
  time.day = at[3];
  time.hour = at[4];
  time.minute = at[5];
  time.second = at[6];
  return time;
}

void putMark(ByteString& to, const ClockReading& now, std::uint64_t first, std::uint64_t second) {
  putTime(to, now);
  put64(to, first);
  put64(to, second);
}

// A key that no other run has had.
std::uint64_t newKey() {
  std::random_device random;
  std::uint64_t key = std::uint64_t(random()) << 32 | random();
  return key ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::uint64_t nowMs() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

ByteString headerBytes(std::int64_t firstRun, std::int64_t soundUpTo) {
  ByteString header(kMagic.begin(), kMagic.end());
  put32(header, kVersion);
  put32(header, 0);
  put64(header, std::uint64_t(firstRun));
  put64(header, std::uint64_t(soundUpTo));
  return header;
}

void writePlaces(DataFile& journal, std::int64_t firstRun, std::int64_t soundUpTo) {
  ByteString places;
  put64(places, std::uint64_t(firstRun));
  put64(places, std::uint64_t(soundUpTo));
  journal.writeAt(std::int64_t(kFirstRunAt) + 1, places);
}

[[noreturn]] void failDamaged(const DataFile& journal, std::int64_t at, std::string_view what) {
  throw RunFailure{"Undo journal damaged at byte " + std::to_string(at), "reading", journal.name(),
                   bytesOf(std::string(what) + "; nothing was changed")};
}

// The journal's bytes, read a chunk at a time.
class ChunkReader {
 public:
  explicit ChunkReader(DataFile& file) : file_(file), size_(file.size()) {}
  std::int64_t size() const { return size_; }
  // The `count` bytes at 0-based `at`, or fewer at the file's end; they hold
  // until the next call.
  // A read that does not look far `ahead` (the heads of frames skipped)
  // takes a smaller chunk: enough for the heads of many small frames, little
  // of the body of a large one.
  Bytes bytesAt(std::int64_t at, std::size_t count, bool ahead = true) {
    if (at < start_ || at + std::int64_t(count) > start_ + std::int64_t(chunk_.size())) {
      chunk_.resize(std::max(count, ahead ? kReadChunk : kHeadChunk));
      file_.seek(at + 1);
      chunk_.resize(file_.readInto(chunk_.data(), chunk_.size()));
      start_ = at;
    }
    const std::size_t from = std::size_t(at - start_);
    return Bytes(chunk_).subspan(std::min(from, chunk_.size()), std::min(count, chunk_.size() - std::min(from, chunk_.size())));
  }

 private:
  DataFile& file_;
  std::int64_t size_;
  std::int64_t start_ = -1;
  ByteString chunk_;
};

enum class FrameRead { whole, cutShort, badHead, badChecksum, badLength };

struct Frame {
  Byte type = 0;
  std::int64_t end = 0;
  Bytes body;
  bool journals = false;  // keyed by 0
};

// Reads the frame at `at`, keyed by `runKey` (when `inRun`) or by 0. With
// `headOnly`, the body of a file, entry or deletion frame is neither read
// nor checked.
FrameRead readFrame(ChunkReader& reader, std::int64_t at, bool inRun, std::uint64_t runKey, Frame& frame,
                    bool headOnly = false) {
  if (reader.size() - at < std::int64_t(kFrameHead)) return FrameRead::cutShort;
  Bytes head = reader.bytesAt(at, kFrameHead, !headOnly);
  std::uint64_t key = 0;
  if (inRun && headCheck(head.data(), runKey) == get(head.data() + 5, 2) && !journalFrame(head[0])) {
    key = runKey;
  } else if (headCheck(head.data(), 0) != get(head.data() + 5, 2) || !journalFrame(head[0])) {
    return FrameRead::badHead;
  }
  const std::uint64_t length = get(head.data() + 1, 4);
  if (length > kLargestBody) return FrameRead::badLength;
  frame.type = head[0];
  frame.journals = key == 0;
  frame.end = at + std::int64_t(kFrameHead + length + kChecksumSize);
  if (frame.end > reader.size()) return FrameRead::cutShort;
  if (headOnly && (frame.type == kFileFrame || frame.type == kEntryFrame || frame.type == kDeletedFrame)) {
    frame.body = {};
    return FrameRead::whole;
  }
  Bytes whole = reader.bytesAt(at, kFrameHead + length + kChecksumSize, !headOnly);
  if (checksum(whole.first(kFrameHead + length), key) != get(whole.data() + kFrameHead + length, 8)) {
    return FrameRead::badChecksum;
  }
  frame.body = whole.subspan(kFrameHead, length);
  return FrameRead::whole;
}

// Reads the records of an entry's body, after its file number, each checked
// for what a record can be; false at the first that cannot.
bool readRecords(Bytes body, std::size_t at, std::size_t recordSize, std::vector<JournalRecord>* records,
                 std::uint64_t& count, std::int64_t& first, std::int64_t& end) {
  std::int64_t next = 0;
  count = 0;
  bool pieceSeen = false;
  while (at < body.size()) {
    std::uint64_t gap = 0;
    std::uint64_t piece = 0;
    if (pieceSeen || !getVarint(body, at, gap) || !getVarint(body, at, piece) || piece >= recordSize ||
        gap > std::uint64_t(DataFile::kLargestPosition) / recordSize || body.size() - at < 8) {
      return false;
    }
    JournalRecord record;
    record.offset = (next + std::int64_t(gap)) * std::int64_t(recordSize);
    record.size = piece == 0 ? recordSize : std::size_t(piece);
    if (record.offset + std::int64_t(record.size) > DataFile::kLargestPosition) return false;
    record.newHash = get(body.data() + at, 8);
    at += 8;
    const std::size_t flips = flipsLength(body.subspan(at));
    if (flips == 0) return false;
    record.flips = body.subspan(at, flips);
    at += flips;
    pieceSeen = piece != 0;
    next = record.offset / std::int64_t(recordSize) + 1;
    if (++count > kMostRecordsInAnEntry) return false;
    if (count == 1) first = record.offset;
    end = record.offset + std::int64_t(record.size);
    if (records) records->push_back(record);
  }
  return count != 0;
}

}  // namespace

std::string runTime(const ClockReading& started) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", started.month % 100, started.day % 100,
                started.year % 10000, started.hour % 100, started.minute % 100, started.second % 100);
  return text;
}

// ---- Writing.

UndoJournal::UndoJournal(FileSession& session, JournalUse use, Letters letters, const ClockReading& started)
    : session_(session), use_(use), letters_(letters), started_(started), key_(newKey()) {}

void UndoJournal::start() {
  begun_ = true;
  try {
    file_.emplace(DataFile::openOrCreate(session_, bytesOf(kJournalName)));
    const std::int64_t size = file_->size();
    JournalLayout layout;
    if (size != 0) layout = readJournalLayout(*file_, LayoutCheck::runsOnly);
    if (layout.end < kHeaderSize) {
      // None yet, or only the start of a header that never got its first run.
      if (size != 0) file_->cutTo(0);
      buffer_ = headerBytes(kHeaderSize, kHeaderSize);
      end_ = 0;
      firstRun_ = kHeaderSize;
    } else {
      // The runs already undone go now, and what a killed run left cut
      // short; the rest stays as it is, and the run's frames follow it.
      std::int64_t keep = layout.end;
      for (const JournalRun& run : layout.runs) {
        if (run.undone) {
          keep = run.start;
          break;
        }
        runStarts_.push_back(run.start);
      }
      if (size > keep) {
        writePlaces(*file_, layout.firstRun, std::min(keep, layout.soundUpTo));
        file_->cutTo(keep);
      }
      end_ = keep;
      firstRun_ = layout.firstRun;
    }
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
  std::size_t frame = openFrame(buffer_, kRunFrame);
  put64(buffer_, key_);
  putTime(buffer_, started_);
  buffer_.push_back(letters_ == Letters::cp437 ? 1 : 0);
  closeFrame(buffer_, frame, 0);
  runStart_ = end_ + (end_ == 0 ? kHeaderSize : 0);
}

JournalFileSlot UndoJournal::openFile(Bytes fileName, const FileIdentity& identity, std::size_t recordSize) {
  JournalFileSlot slot;
  slot.recordSize = recordSize;
  slot.identity = journalIdentityOf(identity);
  slot.name.assign(fileName.begin(), fileName.end());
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
  return slot;
}

std::uint64_t UndoJournal::encodeWrite(const JournalFileSlot& slot, std::int64_t offset, Bytes before, Bytes after,
                                       ByteString& out) const {
  assert(before.size() == after.size());
  const std::size_t recordSize = slot.recordSize;
  assert(offset % std::int64_t(recordSize) == 0);
  const std::size_t records = (before.size() + recordSize - 1) / recordSize;
  const std::size_t start = out.size();
  // The most a changed record takes: the records skipped, the piece's size,
  // the hash and the flip set. `out` is grown to hold that for every record
  // left, written through a pointer and cut to what was written at the end.
  const std::size_t mostARecord = 10 + 10 + 8 + largestFlips(recordSize);
  std::size_t used = start;
  auto room = [&](std::size_t recordsLeft) {
    if (out.size() < used + mostARecord) out.resize(used + recordsLeft * mostARecord);
  };
  std::uint64_t kept = 0;
  std::uint64_t inFrame = 0;
  std::size_t frame = 0;
  std::int64_t next = 0;
  for (std::size_t index = 0; index < records; ++index) {
    const std::size_t begin = index * recordSize;
    const std::size_t size = std::min(recordSize, before.size() - begin);
    Bytes old = before.subspan(begin, size);
    Bytes now = after.subspan(begin, size);
    if (std::memcmp(old.data(), now.data(), size) == 0) continue;
    // A long write goes into several entries, each within what an entry
    // may hold.
    if (inFrame == kMostRecordsInAnEntry || (inFrame != 0 && used - frame > kLargestBody / 2)) {
      out.resize(used);
      closeFrame(out, frame, key_);
      used = out.size();
      inFrame = 0;
    }
    if (inFrame == 0) {
      out.resize(used);
      frame = openFrame(out, kEntryFrame);
      putVarint(out, slot.number);
      used = out.size();
      next = 0;
    }
    room(records - index);
    ++inFrame;
    const std::int64_t number = offset / std::int64_t(recordSize) + std::int64_t(index);
    Byte* at = out.data() + used;
    at = putVarintAt(at, std::uint64_t(number - next));
    at = putVarintAt(at, size == recordSize ? 0 : size);
    const std::uint64_t hash = hash64(now);
    for (int i = 0; i < 8; ++i) at[i] = Byte(hash >> (8 * i));
    at += 8;
    const std::size_t flips = encodeFlipsAt(old, now, letters_, at);
    if (flips == 0) {
      // The undo can give back only letter case: a change of anything else
      // is not made rather than kept in a form that no undo could read.
      out.resize(start);
      throw RunFailure{"Undo journal cannot keep a change", "writing", bytesOf(kJournalName),
                       bytesOf("a record of " + std::string(slot.name.begin(), slot.name.end()) +
                               " would change in more than the case of letters; it was not written")};
    }
    used = std::size_t(at + flips - out.data());
    next = number + 1;
    ++kept;
  }
  out.resize(used);
  if (kept != 0) closeFrame(out, frame, key_);
  return kept;
}

void UndoJournal::appendWrite(JournalFileSlot& slot, Bytes encoded, std::uint64_t records) {
  // A write that changes no byte changes nothing to undo.
  if (records == 0 || use_ != JournalUse::keep) return;
  const bool first = !begun_;
  if (first) start();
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
  keptRecords_ += records;
  if (buffer_.empty()) {
    // Nothing framed before them: the entries go out as they are, uncopied.
    try {
      file_->writeAt(end_ + 1, encoded);
      end_ += std::int64_t(encoded.size());
    } catch (const RunFailure&) {
      failed_ = true;
      throw;
    }
  } else {
    append(buffer_, encoded);
    writeBuffer();
  }
  // Nothing of the base is written before the run's start is on stable
  // storage; after that, the syncs go in groups.
  if (first) {
    sync();
  } else {
    syncIfDue();
  }
}

void UndoJournal::keepDeletion(Bytes fileName) {
  if (use_ != JournalUse::keep || fileName.empty() || fileName.size() > kLargestName) return;
  const bool first = !begun_;
  if (first) start();
  std::size_t frame = openFrame(buffer_, kDeletedFrame);
  append(buffer_, fileName);
  closeFrame(buffer_, frame, key_);
  writeBuffer();
  if (first) {
    sync();
  } else {
    syncIfDue();
  }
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
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
}

void UndoJournal::sync() {
  try {
    file_->flushToDisk();
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
  synced_ = end_;
  lastSyncMs_ = nowMs();
}

void UndoJournal::syncIfDue() {
  if (end_ - synced_ >= kSyncStep || nowMs() - lastSyncMs_ >= kSyncMs) {
    sync();
    return;
  }
  // Between syncs the disk is set to work on what is waiting, so that the
  // sync, which holds up the run's writes, finds less left to wait for.
  const std::int64_t from = std::max(synced_, writingBack_);
  if (end_ - from < kWriteBackStep) return;
  try {
    file_->startWriteBack(from + 1, end_ - from);
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
  writingBack_ = end_;
}

void UndoJournal::markComplete(const ClockReading& now, const RunCounts& counts) {
  endRun(kCompleteFrame, now, counts);
}

void UndoJournal::markStopped(const ClockReading& now, const RunCounts& counts) {
  endRun(kStoppedFrame, now, counts);
}

void UndoJournal::endRun(Byte type, const ClockReading& now, const RunCounts& counts) {
  if (!file_ || !file_->isOpen()) return;
  std::size_t frame = openFrame(buffer_, FrameType(type));
  putMark(buffer_, now, counts.recordCount, counts.changedRecords);
  closeFrame(buffer_, frame, key_);
  writeBuffer();
  try {
    // The frames reach stable storage before the header says they are sound.
    file_->flushToDisk();
    if (type == kCompleteFrame) dropBeyondBound(counts.areaFileBytes);
    writePlaces(*file_, firstRun_, end_);
    file_->flushToDisk();
  } catch (const RunFailure&) {
    failed_ = true;
    throw;
  }
}

void UndoJournal::dropBeyondBound(std::uint64_t boundBytes) {
  std::vector<std::int64_t> starts = runStarts_;
  starts.push_back(runStart_);
  std::size_t drop = 0;
  while (starts.size() - drop > 1 &&
         (starts.size() - drop > kMostRunsKept || std::uint64_t(end_ - starts[drop]) > boundBytes)) {
    ++drop;
  }
  runsDropped_ = drop;
  runsKept_ = starts.size() - drop;
  if (drop == 0) return;
  firstRun_ = starts[drop];
  const std::int64_t kept = end_ - firstRun_;
  // Once the runs dropped take more room than the runs kept, the kept ones
  // move to the front, over bytes that nothing reads: a kill on the way
  // leaves the header naming them where they were.
  if (firstRun_ - kHeaderSize < kept) return;
  ByteString chunk;
  for (std::int64_t done = 0; done < kept;) {
    chunk.resize(std::size_t(std::min<std::int64_t>(kept - done, std::int64_t(kReadChunk))));
    file_->seek(firstRun_ + done + 1);
    chunk.resize(file_->readInto(chunk.data(), chunk.size()));
    if (chunk.empty()) break;
    file_->writeAt(kHeaderSize + done + 1, chunk);
    done += std::int64_t(chunk.size());
  }
  // What follows the moved runs until the file is cut is no frame: its head
  // is made to fail, so a kill before the cut leaves nothing to misread.
  const std::int64_t movedEnd = kHeaderSize + kept;
  file_->writeAt(movedEnd + 1, ByteString(kFrameHead, 0));
  file_->flushToDisk();
  firstRun_ = kHeaderSize;
  end_ = movedEnd;
  writePlaces(*file_, firstRun_, end_);
  file_->cutTo(end_);
}

void UndoJournal::flushQuietly() {
  if (!file_ || !file_->isOpen()) return;
  try {
    file_->flushToDisk();
  } catch (const RunFailure&) {
  }
}

// ---- Reading.

JournalLayout readJournalLayout(DataFile& journal, LayoutCheck check) {
  JournalLayout layout;
  ChunkReader reader(journal);
  const std::int64_t size = reader.size();
  if (size == 0) return layout;
  Bytes header = reader.bytesAt(0, std::size_t(kHeaderSize));
  if (header.size() < std::size_t(kHeaderSize)) {
    // Cut while the first run wrote its start: no write of the base followed.
    if (std::equal(header.begin(), header.begin() + std::ptrdiff_t(std::min(header.size(), kMagic.size())),
                   kMagic.begin())) {
      return layout;
    }
    failDamaged(journal, 0, "not an undo journal of QUORL");
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) failDamaged(journal, 0, "not an undo journal of QUORL");
  const std::uint64_t version = get(header.data() + 8, 4);
  if (version == 1) {
    throw RunFailure{"Undo journal of an earlier QUORL", "reading", journal.name(),
                     bytesOf("undo it with the QUORL that wrote it, or empty it with quorl --forget-undo")};
  }
  if (version != kVersion) {
    failDamaged(journal, 8, "a journal of version " + std::to_string(version) + ", which this QUORL does not read");
  }
  layout.firstRun = std::int64_t(get(header.data() + kFirstRunAt, 8));
  layout.soundUpTo = std::int64_t(get(header.data() + kSoundUpToAt, 8));
  if (layout.firstRun < kHeaderSize || layout.soundUpTo < layout.firstRun || layout.soundUpTo > size) {
    failDamaged(journal, 16, "a header that names places outside the journal");
  }
  // Up to where the header says all is sound, every frame must be whole and
  // sound; after it (a run killed, or stopped by a failure), the first
  // frame that is not whole, or not of the run, ends the journal, unless a
  // sound frame of the run follows where that frame says it ends: then it is
  // damage too.
  std::int64_t at = layout.firstRun;
  layout.end = at;
  JournalRun* run = nullptr;  // the run whose frames come
  bool runOpen = false;
  std::vector<std::size_t> recordSizes;
  Frame frame;
  while (at < size) {
    const bool sound = at < layout.soundUpTo;
    const bool headOnly = sound && check == LayoutCheck::runsOnly;
    const FrameRead read = readFrame(reader, at, runOpen, run ? run->key : 0, frame, headOnly);
    if (read == FrameRead::badLength) failDamaged(journal, at, "a frame of a length no frame has");
    if (read == FrameRead::badChecksum && !sound) {
      Frame after;
      if (frame.end < size && readFrame(reader, frame.end, runOpen, run ? run->key : 0, after) == FrameRead::whole) {
        failDamaged(journal, at, "a frame whose checksum does not match");
      }
    }
    if (read != FrameRead::whole) {
      if (sound) failDamaged(journal, at, read == FrameRead::badChecksum ? "a frame whose checksum does not match"
                                                                         : "a frame cut short or not of its run");
      break;
    }
    if (at < layout.soundUpTo && frame.end > layout.soundUpTo) failDamaged(journal, at, "a frame across the sound end");
    Bytes body = frame.body;
    switch (frame.type) {
      case kRunFrame: {
        if (body.size() != kRunSize || body[15] > 1) failDamaged(journal, at, "a bad length");
        if (!layout.runs.empty() && layout.runs.back().undone) failDamaged(journal, at, "a run after an undone one");
        JournalRun started;
        started.key = get(body.data(), 8);
        started.started = getTime(body.data() + 8);
        started.letters = body[15] == 1 ? Letters::cp437 : Letters::ascii;
        started.start = at;
        layout.runs.push_back(started);
        run = &layout.runs.back();
        runOpen = true;
        recordSizes.clear();
        break;
      }
      case kUndoneFrame: {
        if (body.size() != kUndoneSize) failDamaged(journal, at, "a bad length");
        const std::uint64_t key = get(body.data(), 8);
        auto last = std::find_if(layout.runs.rbegin(), layout.runs.rend(), [](const JournalRun& r) { return !r.undone; });
        if (last == layout.runs.rend() || last->key != key) failDamaged(journal, at, "an undo of a run not the last");
        last->undone = true;
        runOpen = false;
        break;
      }
      case kFileFrame: {
        if (headOnly) {
          recordSizes.push_back(1);
          break;
        }
        if (body.size() <= kFileFixed || body.size() - kFileFixed > kLargestName) failDamaged(journal, at, "a bad length");
        const std::size_t recordSize = std::size_t(get(body.data(), 4));
        if (recordSize == 0 || recordSize > kLargestRecord) failDamaged(journal, at, "a bad record size");
        recordSizes.push_back(recordSize);
        break;
      }
      case kEntryFrame: {
        if (headOnly) break;
        std::size_t pos = 0;
        std::uint64_t file = 0;
        if (!getVarint(body, pos, file)) failDamaged(journal, at, "a bad length");
        if (file >= recordSizes.size()) failDamaged(journal, at, "an entry of a file not named before");
        std::uint64_t count = 0;
        std::int64_t first = 0;
        std::int64_t end = 0;
        if (!readRecords(body, pos, recordSizes[file], nullptr, count, first, end)) {
          failDamaged(journal, at, "a bad record");
        }
        run->recordCount += count;
        break;
      }
      case kDeletedFrame:
        if (headOnly) break;
        if (body.empty() || body.size() > kLargestName) failDamaged(journal, at, "a bad length");
        break;
      case kCompleteFrame:
      case kStoppedFrame:
        if (body.size() != kMarkSize) failDamaged(journal, at, "a bad length");
        run->ending = frame.type == kCompleteFrame ? RunEnd::complete : RunEnd::stopped;
        runOpen = false;
        break;
      default: failDamaged(journal, at, "a frame of an unknown type");
    }
    if (run && (runOpen || frame.type == kCompleteFrame || frame.type == kStoppedFrame)) run->end = frame.end;
    at = frame.end;
    layout.end = at;
  }
  if (layout.soundUpTo > layout.end) failDamaged(journal, layout.end, "a journal cut short");
  return layout;
}

JournalRunReader::JournalRunReader(DataFile& journal, const JournalRun& run)
    : journal_(journal), run_(run), at_(run.start) {}

void JournalRunReader::seek(std::int64_t at) { at_ = at; }

Bytes JournalRunReader::bytesAt(std::int64_t at, std::size_t count) {
  // Frames are read in large pieces: most are far smaller than a piece, and
  // a seek back to a stretch often lands in the piece in hand.
  if (at < chunkStart_ || at + std::int64_t(count) > chunkStart_ + std::int64_t(chunkHeld_)) {
    if (chunk_.size() < std::max(count, kReadChunk)) chunk_.resize(std::max(count, kReadChunk));
    journal_.seek(at + 1);
    chunkStart_ = at;
    chunkHeld_ = journal_.readInto(chunk_.data(), std::max(count, kReadChunk));
  }
  const std::size_t from = std::min(std::size_t(at - chunkStart_), chunkHeld_);
  return Bytes(chunk_.data() + from, std::min(count, chunkHeld_ - from));
}

JournalRunReader::Kind JournalRunReader::next(Read read) {
  if (at_ >= run_.end) return Kind::end;
  frameAt_ = at_;
  auto changed = [&] {
    throw RunFailure{"Undo journal changed while it was undone", "reading", journal_.name(),
                     bytesOf("the frame at byte " + std::to_string(frameAt_))};
  };
  const Bytes head = bytesAt(at_, kFrameHead);
  if (head.size() != kFrameHead) changed();
  const Byte type = head[0];
  const std::uint64_t key = journalFrame(type) ? 0 : run_.key;
  const std::uint64_t length = get(head.data() + 1, 4);
  if (headCheck(head.data(), key) != get(head.data() + 5, 2) || length > kLargestBody) changed();
  const Bytes frame = bytesAt(at_, kFrameHead + std::size_t(length) + kChecksumSize);
  if (frame.size() != kFrameHead + length + kChecksumSize ||
      checksum(frame.first(kFrameHead + length), key) != get(frame.data() + kFrameHead + length, 8)) {
    changed();
  }
  at_ += std::int64_t(frame.size());
  Bytes body = frame.subspan(kFrameHead, length);
  switch (type) {
    case kRunFrame:
      if (get(body.data(), 8) != run_.key) changed();
      return next(read);
    case kFileFrame:
      if (body.size() <= kFileFixed) changed();
      file_.recordSize = std::size_t(get(body.data(), 4));
      file_.identity = {get(body.data() + 4, 8), get(body.data() + 12, 8)};
      file_.name.assign(body.begin() + kFileFixed, body.end());
      // Read again after a seek back, a file keeps its number.
      if (frameAt_ >= furthest_) recordSizes_.push_back(file_.recordSize);
      furthest_ = std::max(furthest_, at_);
      return Kind::file;
    case kEntryFrame: {
      std::size_t pos = 0;
      std::uint64_t file = 0;
      std::uint64_t count = 0;
      records_.clear();
      if (!getVarint(body, pos, file) || file >= recordSizes_.size() ||
          !readRecords(body, pos, recordSizes_[file], read == Read::whole ? &records_ : nullptr, count, entryStart_,
                       entryEnd_)) {
        changed();
      }
      entryFile_ = std::uint32_t(file);
      return Kind::entry;
    }
    case kDeletedFrame:
      if (body.empty()) changed();
      file_.name.assign(body.begin(), body.end());
      return Kind::deleted;
    case kCompleteFrame:
    case kStoppedFrame: return Kind::end;
    default: changed();
  }
  return Kind::end;
}

void markUndone(DataFile& journal, JournalLayout& layout, JournalRun& run, const ClockReading& now,
                std::uint64_t putBack, std::uint64_t leftAlone) {
  ByteString buffer;
  std::size_t frame = openFrame(buffer, kUndoneFrame);
  put64(buffer, run.key);
  putMark(buffer, now, putBack, leftAlone);
  closeFrame(buffer, frame, 0);
  // What a kill left cut short beyond the last whole frame goes: the mark
  // takes its place.
  if (journal.size() > layout.end) journal.cutTo(layout.end);
  journal.writeAt(layout.end + 1, buffer);
  journal.flushToDisk();
  layout.end += std::int64_t(buffer.size());
  writePlaces(journal, layout.firstRun, layout.end);
  journal.flushToDisk();
  run.undone = true;
}
