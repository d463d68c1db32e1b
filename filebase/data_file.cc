/*
 * Opens, reads, writes, locks and closes data files through host_file, and turns host errors into
 * thrown RunFailures. Callers count bytes from 1, while position_ and the host calls count from 0,
 * so a position is lowered by one on its way down. The Detached calls take their position as an
 * argument and leave position_ alone; the others build on them and move it. An open DataFile is
 * listed by address in its FileSession, which can so close whatever is still open. A session must
 * outlive its open files, as they take themselves off its list.
 */
#include "filebase/data_file.h"

#include <algorithm>
#include <thread>

namespace {

// Polls for a lock held by another program until `DataFile::kLockWait` has
// passed: true once `tryLock` gets it. The first retries come quickly, since
// a record lock is mostly held for one rewrite; later ones every 50 ms.
template <typename TryLock>
bool waitForLock(TryLock tryLock) {
  auto deadline = std::chrono::steady_clock::now() + DataFile::kLockWait;
  std::chrono::milliseconds pause{1};
  while (true) {
    // Tried before the clock is looked at, so there is one attempt even with no time left, and one
    // more after the last sleep. The pauses run 1, 2, 4, 8, 16, 32, then 50 ms, and the last may
    // end a little past the deadline.
    if (tryLock()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

}  // namespace

FileSession::FileSession() = default;

// The data files are closed before the base's lock handle, so the base stays locked while any of
// them is open. Closing also clears their handles, and a DataFile destroyed later returns without
// touching this session.
FileSession::~FileSession() {
  closeAllQuietly();
  if (baseLock_ != kNoHandle) host_file::close(baseLock_);
}

// Takes over `handle`: from here on the object closes it, also when the constructor throws.
// `refusal` is kept for later, to explain a read or write that the granted access doesn't allow.
DataFile::DataFile(FileSession& session, Bytes name, std::string hostPath, HostHandle handle, FileAccess access,
                   HostError refusal, OtherNames otherNames)
    : session_(&session),
      name_(name.begin(), name.end()),
      hostPath_(std::move(hostPath)),
      handle_(handle),
      access_(access),
      refusal_(refusal) {
  // Each question is asked only if those before it went well, so the first error is the one
  // reported.
  HostError error = host_file::identityOf(handle_, identity_);
  if (!error) error = host_file::sizeOf(handle_, sizeAtOpening_);
  if (!error && otherNames == OtherNames::refused) {
    std::uint64_t names = 0;
    error = host_file::nameCountOf(handle_, names);
    if (!error && names > 1) error = HostError{HostError::Kind::otherNames, 0};
  }
  if (error) {
    // The destructor doesn't run for an object whose constructor throws, so the handle has to be
    // closed here. Joining the session comes last for a like reason: a failed opening must leave
    // no pointer in its list.
    host_file::close(handle_);
    handle_ = kNoHandle;
    fail(error, FileOperation::opening);
  }
  session_->openFiles_.push_back(this);
}

DataFile::DataFile(DataFile&& other) noexcept
    : session_(other.session_),
      name_(std::move(other.name_)),
      hostPath_(std::move(other.hostPath_)),
      handle_(other.handle_),
      access_(other.access_),
      refusal_(other.refusal_),
      position_(other.position_),
      sizeAtOpening_(other.sizeAtOpening_),
      identity_(other.identity_) {
  // Leaves the source as a closed file, whose destructor neither closes the handle nor leaves the
  // session.
  other.handle_ = kNoHandle;
  // The session lists addresses, so the new one takes the old one's place. A file that was closed
  // already is in no list.
  if (handle_ != kNoHandle) std::replace(session_->openFiles_.begin(), session_->openFiles_.end(), &other, this);
}

DataFile::~DataFile() {
  if (handle_ == kNoHandle) return;
  leaveSession();
  host_file::close(handle_);  // a destructor reports nothing; `close` is the checked way
}

void DataFile::leaveSession() {
  auto& files = session_->openFiles_;
  files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

void DataFile::fail(const HostError& error, FileOperation operation) const {
  throw failureFrom(error, operation, name_, hostPath_);
}

// A kept refusal is the host's own reason and comes first. Without one the file was opened for
// Purpose::read, where no wider access was asked for.
void DataFile::failAccess(FileOperation operation) const {
  if (refusal_) fail(refusal_, operation);
  throw failureOf(failure::kAccessError, operation, name_,
                  failureDetail(name_, hostPath_, "opened for reading only"));
}

void DataFile::failBadRecordNumber(FileOperation operation, std::int64_t size) const {
  std::string reason = "QUORL reaches no byte of a data file beyond the 2,147,483,647th";
  // Two faults share this failure: a position out of reach, and a file that is itself too large.
  // The size given tells which to describe.
  if (size > kLargestPosition) {
    reason = "the file holds " + std::to_string(size) + " bytes; a data file may hold at most 2,147,483,647";
  }
  throw failureOf(failure::kBadRecordNumber, operation, name_, failureDetail(name_, hostPath_, reason));
}

namespace {

// Opens with the widest access the host grants for `purpose`: for a rewrite,
// reading and writing, then writing only, then reading only. `refusal` keeps
// why the wider accesses were refused.
template <typename Open>
HostError openNarrowing(Purpose purpose, Open open, FileAccess& access, HostError& refusal) {
  // Reading asks for no more than it needs and leaves `refusal` empty.
  if (purpose == Purpose::read) {
    access = FileAccess::readOnly;
    return open(access);
  }
  HostError error;
  for (FileAccess tried : {FileAccess::readWrite, FileAccess::writeOnly, FileAccess::readOnly}) {
    access = tried;
    error = open(tried);
    // Ends on success, and also on an error that has nothing to do with access, since asking for
    // less wouldn't cure it.
    if (!error || !host_file::refusesAccess(error)) return error;
    // Only the first refusal is kept; those of the narrower tries would hide why full access
    // failed.
    if (tried == FileAccess::readWrite) refusal = error;
  }
  // Every access refused: report why reading and writing was.
  return refusal;
}

}  // namespace

std::optional<DataFile> DataFile::openExisting(FileSession& session, Bytes name, Purpose purpose,
                                               OtherNames otherNames) {
  std::string path = session.hostPaths().resolve(name, FileOperation::opening);
  HostHandle handle = kNoHandle;
  bool missing = false;
  FileAccess access = FileAccess::readOnly;
  HostError refusal;
  HostError error = openNarrowing(
      purpose, [&](FileAccess tried) { return host_file::open(path, tried, handle, missing); }, access, refusal);
  if (error) throw failureFrom(error, FileOperation::opening, name, path);
  // A missing file is an answer here, not a failure, and there is no handle to close.
  if (missing) return std::nullopt;
  return DataFile(session, name, path, handle, access, refusal, otherNames);
}

DataFile DataFile::openOrCreate(FileSession& session, Bytes name) {
  std::string path = session.hostPaths().resolve(name, FileOperation::opening);
  HostHandle handle = kNoHandle;
  bool created = false;
  FileAccess access = FileAccess::readOnly;
  HostError refusal;
  HostError error = openNarrowing(
      Purpose::rewrite,
      [&](FileAccess tried) { return host_file::openOrCreate(path, tried, handle, created); }, access, refusal);
  if (error) {
    // The host's error doesn't say whether it was opening or creating that failed, so the message
    // goes by whether the name exists now.
    FileOperation operation = host_file::entryExists(path) ? FileOperation::opening : FileOperation::creating;
    throw failureFrom(error, operation, name, path);
  }
  // Noted before the DataFile is made: its constructor may still throw, and the file exists by
  // then.
  if (created) session.hostPaths().noteFileCreated(path);
  return DataFile(session, name, path, handle, access, refusal, OtherNames::refused);
}

std::int64_t DataFile::size() { return sizeDetached(); }

std::int64_t DataFile::sizeDetached() const {
  std::int64_t size = 0;
  if (HostError error = host_file::sizeOf(handle_, size)) fail(error, FileOperation::sizing);
  if (size > kLargestPosition) failBadRecordNumber(FileOperation::sizing, size);
  return size;
}

// The size is judged when asked for, not at opening, so a file that is too large can still be
// opened. Unlike `size`, this doesn't see what was added since.
std::int64_t DataFile::sizeAtOpening() const {
  if (sizeAtOpening_ > kLargestPosition) failBadRecordNumber(FileOperation::sizing, sizeAtOpening_);
  return sizeAtOpening_;
}

void DataFile::seek(std::int64_t position) {
  // Position 1 is the first byte. The highest one taken is kLargestPosition + 1, the place just
  // after the last byte a full file can hold.
  if (position <= 0 || position - 1 > kLargestPosition) failBadRecordNumber(FileOperation::reading);
  position_ = position - 1;
}

std::size_t DataFile::readInto(Byte* into, std::size_t count) {
  std::size_t got = readDetached(position_ + 1, into, count);
  // Moves on by what was read, not by what was asked for.
  position_ += std::int64_t(got);
  return got;
}

std::size_t DataFile::readDetached(std::int64_t position, Byte* into, std::size_t count) const {
  if (position <= 0 || position - 1 > kLargestPosition) failBadRecordNumber(FileOperation::reading);
  // A file opened with writing only refuses the read; what the sysop needs to
  // hear is why the open was refused reading.
  if (access_ == FileAccess::writeOnly) failAccess(FileOperation::reading);
  std::size_t got = 0;
  if (HostError error = host_file::readAt(handle_, into, count, position - 1, got)) fail(error, FileOperation::reading);
  // Checked against the bytes that came, so a large `count` near the limit is fine when the file
  // ends sooner. The buffer has been written to by the time this throws.
  if (position - 1 + std::int64_t(got) > kLargestPosition) failBadRecordNumber(FileOperation::reading);
  return got;
}

ByteString DataFile::read(std::size_t count) {
  ByteString bytes(count);
  bytes.resize(readInto(bytes.data(), count));
  return bytes;
}

void DataFile::writeAt(std::int64_t position, Bytes bytes) {
  writeDetached(position, bytes);
  // Ends just after the last byte written: 10 bytes at position 5 leave position_ at 14, so the
  // next read starts with the 15th byte. An empty write doesn't move it.
  if (!bytes.empty()) position_ = position - 1 + std::int64_t(bytes.size());
}

void DataFile::writeDetached(std::int64_t position, Bytes bytes) const {
  if (position <= 0) failBadRecordNumber(FileOperation::writing);
  // Comes before the access check, so writing nothing succeeds even on a file opened for reading
  // only.
  if (bytes.empty()) return;
  std::int64_t start = position - 1;
  if (start + std::int64_t(bytes.size()) > kLargestPosition) failBadRecordNumber(FileOperation::writing);
  // A file opened with reading only: a read-only mount is a write-protected
  // disk ("Permission denied"), a file without the right a "Path/File access
  // error".
  if (access_ == FileAccess::readOnly) failAccess(FileOperation::writing);
  if (HostError error = host_file::writeAt(handle_, bytes.data(), bytes.size(), start)) {
    fail(error, FileOperation::writing);
  }
}

void DataFile::cutTo(std::int64_t size) {
  if (access_ == FileAccess::readOnly) failAccess(FileOperation::writing);
  if (HostError error = host_file::setSize(handle_, size)) fail(error, FileOperation::writing);
  // A position past the new end is pulled back to it: at 100, a cut to 40 leaves 40. One before
  // the end stays.
  position_ = std::min(position_, size);
}

void DataFile::flushToDisk() {
  if (HostError error = host_file::flushToDisk(handle_)) fail(error, FileOperation::writing);
}

void DataFile::flushFileSystem() {
  if (HostError error = host_file::flushFileSystem(handle_)) fail(error, FileOperation::writing);
}

void DataFile::startWriteBack(std::int64_t position, std::int64_t length) {
  if (HostError error = host_file::startWriteBack(handle_, position - 1, length)) fail(error, FileOperation::writing);
}

void DataFile::close() {
  if (handle_ == kNoHandle) return;
  // Leaving the list and clearing the handle both come before the host's close, which may fail.
  // The handle is then not closed a second time by the destructor, and FileSession::closeAll can't
  // meet this file again.
  leaveSession();
  HostHandle handle = handle_;
  handle_ = kNoHandle;
  if (HostError error = host_file::close(handle)) fail(error, FileOperation::closing);
}

// The lock holds the bare handle and not the DataFile, so moving the file does it no harm. It has
// to be gone before the file is closed, as it unlocks through that handle.
DataFile::RangeLock::RangeLock(RangeLock&& other) noexcept
    : handle_(other.handle_), start_(other.start_), length_(other.length_) {
  other.handle_ = kNoHandle;
}

DataFile::RangeLock::~RangeLock() {
  // A lock that cannot be given back goes with the file when it is closed.
  if (handle_ != kNoHandle) host_file::unlockRange(handle_, start_, length_);
}

DataFile::RangeLock DataFile::lockForWriting(std::int64_t position, std::int64_t length) const {
  std::int64_t start = position - 1;
  HostError error;
  bool granted = waitForLock([&] {
    bool got = false;
    error = host_file::tryLockRange(handle_, start, length, got);
    // An error also ends the waiting, so `granted` is true for it too; that is why `error` is
    // looked at first below.
    return got || error;
  });
  if (error) fail(error, FileOperation::locking);
  if (!granted) {
    throw failureOf(failure::kPermissionDenied, FileOperation::writing, name_,
                    failureDetail(name_, hostPath_,
                                  "another program kept these records locked for " +
                                      std::to_string(kLockWait.count()) + " s"));
  }
  return RangeLock(handle_, start, length);
}

std::optional<DataFile::RangeLock> DataFile::tryLockForWriting(std::int64_t position, std::int64_t length) const {
  bool granted = false;
  // An error and a lock held elsewhere give the same empty answer, at once and without a throw.
  if (host_file::tryLockRange(handle_, position - 1, length, granted) || !granted) return std::nullopt;
  return RangeLock(handle_, position - 1, length);
}

void FileSession::closeAll() {
  std::optional<RunFailure> first;
  while (!openFiles_.empty()) {
    try {
      // `close` takes the file off the list even when it throws, so the loop gets shorter each
      // time and ends. The first failure is thrown once every file has been closed; later ones are
      // dropped.
      openFiles_.back()->close();
    } catch (const RunFailure& failure) {
      if (!first) first = failure;
    }
  }
  if (first) throw *first;
}

void FileSession::closeAllQuietly() {
  try {
    closeAll();
  } catch (const RunFailure&) {
  }
}

void FileSession::deleteIfStillEmpty(Bytes name, const FileIdentity& identity) {
  std::string path = hostPaths_.resolve(name, FileOperation::deleting);
  for (const DataFile* file : openFiles_) {
    // Compares identities and not names, so the file is also found when it was opened under
    // another name.
    if (file->identity() == identity) throw failureOf(failure::kFileAlreadyOpen, FileOperation::deleting, name);
  }
  bool removed = false;
  if (HostError error = host_file::removeIfStillEmpty(path, identity, removed)) {
    throw failureFrom(error, FileOperation::deleting, name, path);
  }
  // `removed` may be false without an error; the path is then not noted as deleted.
  if (removed) hostPaths_.noteFileDeleted(path);
}

void FileSession::lockBase(const DataFile& config, LockKind kind) {
  // The lock gets a handle of its own, so it doesn't depend on how long `config` stays open.
  HostHandle handle = kNoHandle;
  if (HostError error = host_file::openLockHandle(config.hostPath(), handle)) {
    throw failureFrom(error, FileOperation::locking, config.name(), config.hostPath());
  }
  HostError error;
  bool granted = waitForLock([&] {
    bool got = false;
    error = host_file::tryLockBase(handle, kind, got);
    return got || error;
  });
  if (error || !granted) {
    host_file::close(handle);
    if (error) throw failureFrom(error, FileOperation::locking, config.name(), config.hostPath());
    throw RunFailure{kBaseBusyMessage, "", {}, {}};
  }
  // From here the session owns the handle and its destructor closes it. There is room for one, so
  // this is to be called once per session.
  baseLock_ = handle;
}
