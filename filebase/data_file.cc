#include "filebase/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <vector>

#include "filebase/host_path.h"

namespace {

bool isRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS || error == EISDIR; }

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A FIFO or a device under a data file's name would hang or mislead the run;
// O_NONBLOCK keeps the open itself from waiting, and the check refuses it.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY;

}  // namespace

FileSession::FileSession() : blockBuffer_(new (std::align_val_t(64)) Byte[kBlockSize]) {}

FileSession::~FileSession() { closeAllQuietly(); }

void FileSession::AlignedFree::operator()(Byte* bytes) const { ::operator delete[](bytes, std::align_val_t(64)); }

DataFile::DataFile(FileSession& session, ByteString name, int descriptor, FileAccess access, int refusal,
                   std::int64_t sizeAtOpening)
    : session_(&session),
      name_(std::move(name)),
      descriptor_(descriptor),
      access_(access),
      refusal_(refusal),
      sizeAtOpening_(sizeAtOpening) {
  session_->openFiles_.push_back(this);
}

DataFile::DataFile(DataFile&& other) noexcept
    : session_(other.session_),
      name_(std::move(other.name_)),
      descriptor_(other.descriptor_),
      access_(other.access_),
      refusal_(other.refusal_),
      position_(other.position_),
      sizeAtOpening_(other.sizeAtOpening_) {
  other.descriptor_ = -1;
  if (descriptor_ >= 0) std::replace(session_->openFiles_.begin(), session_->openFiles_.end(), &other, this);
}

DataFile::~DataFile() {
  if (descriptor_ < 0) return;
  leaveSession();
  ::close(descriptor_);  // a destructor reports nothing; `close` is the checked way
}

void DataFile::leaveSession() {
  auto& files = session_->openFiles_;
  files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

DataFile DataFile::openOrCreate(FileSession& session, Bytes name) {
  std::string path = session.hostPaths().resolve(name, FileOperation::opening);
  int fd = openRetrying(path, O_RDWR | kOpenFlags);
  if (fd < 0 && errno == ENOENT) {
    int created = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666);
    if (created < 0 && errno != EEXIST) throw failureFromErrno(errno, FileOperation::creating, name);
    if (created >= 0) {
      ::close(created);
      session.hostPaths().noteFileCreated(path);
    }
    fd = openRetrying(path, O_RDWR | kOpenFlags);
  }
  FileAccess access = FileAccess::readWrite;
  // Why reading and writing was refused, for a file opened with less.
  int refusal = 0;
  if (fd < 0 && isRefusal(errno)) {
    refusal = errno;
    fd = openRetrying(path, O_WRONLY | kOpenFlags);
    access = FileAccess::writeOnly;
    if (fd < 0 && isRefusal(errno)) {
      fd = openRetrying(path, O_RDONLY | kOpenFlags);
      access = FileAccess::readOnly;
    }
    if (fd < 0 && isRefusal(errno)) errno = refusal;
  }
  if (fd < 0) throw failureFromErrno(errno, FileOperation::opening, name);
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    throw failureFromErrno(error, FileOperation::opening, name);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw failureOf(failure::kAccessError, FileOperation::opening, name);
  }
  return DataFile(session, ByteString(name.begin(), name.end()), fd, access, refusal, std::int64_t(info.st_size));
}

int DataFile::accessFailure(int error) const {
  // A file opened with less than reading and writing fails the other access
  // with EBADF; what the sysop needs to hear is why the open was refused: a
  // read-only mount is a write-protected disk, not a file without rights.
  return error == EBADF && refusal_ != 0 ? refusal_ : error;
}

std::int64_t DataFile::size() {
  struct stat info;
  if (::fstat(descriptor_, &info) != 0) throw failureFromErrno(errno, FileOperation::sizing, name_);
  if (info.st_size > kLargestPosition) throw failureOf(failure::kBadRecordNumber, FileOperation::sizing, name_);
  return info.st_size;
}

std::int64_t DataFile::sizeAtOpening() const {
  if (sizeAtOpening_ > kLargestPosition) throw failureOf(failure::kBadRecordNumber, FileOperation::sizing, name_);
  return sizeAtOpening_;
}

void DataFile::seek(std::int64_t position) {
  if (position <= 0 || position - 1 > kLargestPosition) {
    throw failureOf(failure::kBadRecordNumber, FileOperation::reading, name_);
  }
  position_ = position - 1;
}

std::size_t DataFile::readInto(Byte* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(descriptor_, into + got, count - got, off_t(position_ + std::int64_t(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failureFromErrno(accessFailure(errno), FileOperation::reading, name_);
    if (n == 0) break;  // the end of the file
    got += std::size_t(n);
  }
  if (position_ + std::int64_t(got) > kLargestPosition) {
    throw failureOf(failure::kBadRecordNumber, FileOperation::reading, name_);
  }
  position_ += std::int64_t(got);
  return got;
}

ByteString DataFile::read(std::size_t count) {
  ByteString bytes(count);
  bytes.resize(readInto(bytes.data(), count));
  return bytes;
}

void DataFile::writeAt(std::int64_t position, Bytes bytes) {
  if (position <= 0) throw failureOf(failure::kBadRecordNumber, FileOperation::writing, name_);
  if (bytes.empty()) return;
  std::int64_t start = position - 1;
  if (start + std::int64_t(bytes.size()) > kLargestPosition) {
    throw failureOf(failure::kBadRecordNumber, FileOperation::writing, name_);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(descriptor_, bytes.data() + done, bytes.size() - done, off_t(start + std::int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failureFromErrno(accessFailure(errno), FileOperation::writing, name_);
    // A file system that takes no more bytes has run out of room.
    if (n == 0) throw failureOf(failure::kDiskFull, FileOperation::writing, name_);
    done += std::size_t(n);
  }
  position_ = start + std::int64_t(bytes.size());
}

void DataFile::close() {
  if (descriptor_ < 0) return;
  leaveSession();
  int fd = descriptor_;
  descriptor_ = -1;
  // Not retried on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) != 0 && errno != EINTR) throw failureFromErrno(errno, FileOperation::closing, name_);
}

void FileSession::closeAll() {
  std::optional<RunFailure> first;
  while (!openFiles_.empty()) {
    try {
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

void FileSession::deleteFile(Bytes name) {
  std::string path = hostPaths_.resolve(name, FileOperation::deleting);
  struct stat target;
  if (::lstat(path.c_str(), &target) != 0) throw failureFromErrno(errno, FileOperation::deleting, name);
  for (DataFile* file : openFiles_) {
    struct stat open;
    if (::fstat(file->descriptor(), &open) == 0 && open.st_dev == target.st_dev && open.st_ino == target.st_ino) {
      throw failureOf(failure::kFileAlreadyOpen, FileOperation::deleting, name);
    }
  }
  if (::unlink(path.c_str()) != 0) throw failureFromErrno(errno, FileOperation::deleting, name);
  hostPaths_.noteFileDeleted(path);
}
