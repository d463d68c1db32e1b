// DataFile is the one way the run reaches the BBS's data files: config.tg,
// fareas.dat and each area's .FB and .FBE files, and the run log. It opens an
// existing file at byte positions and reaches the file at once on every call
// (nothing held back).
//
// Positions count from 1 the way the BBS's files are addressed: `position()` is
// the number of bytes before the next byte to read, 0 right after opening, and
// `seek` and `writeAt` take the 1-based position of a byte. They are exact byte
// counts no larger than 2,147,483,647; a file or a position beyond that is a
// "Bad record number" failure, never a wrapped number.
//
// Names are given as the run built them and reach the host through the
// run's HostPaths (host_path.h): DOS separators and drive letters, names
// matched without regard to case. A data file is never created and never
// opened through a symbolic link in its last component; only the run log is
// created when missing. The DataFile keeps the built name, for the display
// and failures, and the host path, for the failures' detail.
//
// Every failure throws RunFailure with the fixed message of the failure table.
// Each open DataFile belongs to the open files of its run's FileSession until
// it is closed; `FileSession::closeAll` closes them all, and a DataFile that
// goes out of scope closes itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/failure_table.h"
#include "filebase/file_session.h"
#include "host/host_file.h"
#include "text/bytes.h"

// What the run means to do with a file it opens.
enum class Purpose {
  // Rewrite it: reading and writing, else writing only, else reading only,
  // whichever the host grants first; a write to a file that could only be
  // opened for reading fails at that write.
  rewrite,
  // Only read it, as the start-up checks and a preview do.
  read,
};

// Whether the file opened may have other names (hard links) than the one it
// is opened by. A BBS's data file may; QUORL's own files (the undo journal,
// the run log) may not: what QUORL writes there would land in whatever file
// another name stands for, perhaps one outside the base. Such a file is
// refused right after the open, before anything reads or writes it.
enum class OtherNames { allowed, refused };

class DataFile {
 public:
  static constexpr std::int64_t kLargestPosition = 2147483647;
  // How long a lock that another program holds is waited for before the
  // run gives up with "Permission denied".
  static constexpr std::chrono::seconds kLockWait = host_file::kLockWait;

  // Opens the existing file built as `name`, position 0; nothing when there
  // is no such file in a directory that exists.
  static std::optional<DataFile> openExisting(FileSession& session, Bytes name, Purpose purpose,
                                              OtherNames otherNames = OtherNames::allowed);
  // Opens `name` for reading and writing, creating it empty when missing, as
  // the run log and the journal are; falls back to less access like
  // `openExisting`. These are QUORL's own files: one with other names is
  // refused.
  static DataFile openOrCreate(FileSession& session, Bytes name);

  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  // The moved-from DataFile is closed; the open file stays in the session's
  // open files.
  DataFile(DataFile&& other) noexcept;
  DataFile& operator=(DataFile&&) = delete;
  ~DataFile();

  // The file's current length in bytes.
  std::int64_t size();
  // The length `size()` gave right after the file was opened, and the same
  // failure for a file too long, without asking the host again.
  std::int64_t sizeAtOpening() const;
  std::int64_t position() const { return position_; }
  // The next read begins at 1-based `position`; a position past the end is
  // allowed and reads nothing.
  void seek(std::int64_t position);
  // The next `count` bytes, or what is left at the end of the file.
  ByteString read(std::size_t count);
  // Reads into `into`, up to `count` bytes; returns the number given. The
  // passes read whole blocks of records this way, so `count` has no limit of
  // its own beyond the largest position.
  std::size_t readInto(Byte* into, std::size_t count);
  // For another thread, while this one goes on with the file: the reads,
  // sizes and writes of readInto (from 1-based `position`), size and writeAt,
  // with their failures, that leave the position alone and touch nothing of
  // the DataFile that changes while it is open. The file must stay open until
  // they return.
  std::size_t readDetached(std::int64_t position, Byte* into, std::size_t count) const;
  std::int64_t sizeDetached() const;
  void writeDetached(std::int64_t position, Bytes bytes) const;
  // Writes all `bytes`, the first of them at 1-based `position`.
  void writeAt(std::int64_t position, Bytes bytes);
  // Closes the file; on a closed file it does nothing.
  void close();
  // Cuts the file to `size` bytes (the undo journal's, never a data file's),
  // and puts what was written on stable storage; their failures are
  // failures of writing.
  void cutTo(std::int64_t size);
  void flushToDisk();
  // Puts what was written to every file of the file system that holds this
  // one on stable storage, where the host can (host_file::kFlushesFileSystems);
  // else this file's bytes alone.
  void flushFileSystem();
  // Starts putting `length` bytes from 1-based `position` on stable storage,
  // without waiting.
  void startWriteBack(std::int64_t position, std::int64_t length);

  // Holds a lock for writing on bytes of the file, as a program that
  // rewrites records in place takes one, until it goes.
  class RangeLock {
   public:
    RangeLock(RangeLock&& other) noexcept;
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;
    RangeLock& operator=(RangeLock&&) = delete;
    ~RangeLock();

   private:
    friend class DataFile;
    RangeLock(HostHandle handle, std::int64_t start, std::int64_t length)
        : handle_(handle), start_(start), length_(length) {}
    HostHandle handle_;
    std::int64_t start_;
    std::int64_t length_;
  };
  // Locks `length` bytes from 1-based `position` for writing, waiting up to
  // kLockWait while another program holds a lock there; then fails
  // "Permission denied", the sharing conflict. Requires: the file was opened
  // with write access.
  RangeLock lockForWriting(std::int64_t position, std::int64_t length) const;
  // The same lock only if it is to be had at once; nothing when another
  // program holds one there or the host refuses it, which lockForWriting
  // then meets in its turn. Both leave the DataFile alone, as the detached
  // calls do, so that another thread may take a lock while this one works.
  std::optional<RangeLock> tryLockForWriting(std::int64_t position, std::int64_t length) const;

  bool isOpen() const { return handle_ != kNoHandle; }
  FileAccess access() const { return access_; }
  const ByteString& name() const { return name_; }
  const std::string& hostPath() const { return hostPath_; }
  // Which file this is, as it was at the opening.
  const FileIdentity& identity() const { return identity_; }
  // The host's handle, kNoHandle once closed.
  HostHandle handle() const { return handle_; }

 private:
  DataFile(FileSession& session, Bytes name, std::string hostPath, HostHandle handle, FileAccess access,
           HostError refusal, OtherNames otherNames);
  void leaveSession();
  // Throws the run failure for `error` of `operation` on this file.
  [[noreturn]] void fail(const HostError& error, FileOperation operation) const;
  // Throws the failure of a read or write that the open's access refused.
  [[noreturn]] void failAccess(FileOperation operation) const;
  // Throws "Bad record number" for a position beyond the largest, or for a
  // file of `size` bytes, more than the largest position.
  [[noreturn]] void failBadRecordNumber(FileOperation operation, std::int64_t size = 0) const;

  FileSession* session_;
  ByteString name_;
  std::string hostPath_;
  HostHandle handle_;
  FileAccess access_;
  // Why reading and writing was refused, none when it was granted.
  HostError refusal_;
  std::int64_t position_ = 0;
  std::int64_t sizeAtOpening_ = 0;
  FileIdentity identity_;
};
