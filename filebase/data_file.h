// DataFile is the one way the run reaches the BBS's data files: config.tg,
// fareas.dat and each area's .FB and .FBE files, and the run log. It opens a
// file for reading and writing at byte positions, creating it when it is
// missing, and reaches the file at once on every call (pread/pwrite, nothing
// held back).
//
// Positions count from 1 the way the BBS's files are addressed: `position()` is
// the number of bytes before the next byte to read, 0 right after opening, and
// `seek` and `writeAt` take the 1-based position of a byte. They are exact byte
// counts no larger than 2,147,483,647; a file or a position beyond that is a
// "Bad record number" failure, never a wrapped number.
//
// Names are given as the run built them and reach the host through the
// run's HostPaths (host_path.h): DOS separators and drive letters, names
// matched without regard to case; a missing file is created under its name
// as built. The DataFile keeps the built name, for the display and failures.
//
// Every failure throws RunFailure with the fixed message of the failure table.
// Each open DataFile belongs to the open files of its run's FileSession until
// it is closed; `FileSession::closeAll` closes them all, and a DataFile that
// goes out of scope closes itself.
#pragma once

#include <cstdint>
#include <string>

#include "filebase/failure_table.h"
#include "filebase/file_session.h"
#include "text/bytes.h"

enum class FileAccess { readWrite, writeOnly, readOnly };

class DataFile {
 public:
  static constexpr std::int64_t kLargestPosition = 2147483647;

  // Opens `name` for reading and writing, position 0. A missing file is
  // created empty first. Where reading and writing is refused, the file is
  // opened for writing only, else for reading only.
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
  // Writes all `bytes`, the first of them at 1-based `position`.
  void writeAt(std::int64_t position, Bytes bytes);
  // Closes the file; on a closed file it does nothing.
  void close();

  bool isOpen() const { return descriptor_ >= 0; }
  FileAccess access() const { return access_; }
  const ByteString& name() const { return name_; }
  // The host's descriptor, -1 once closed.
  int descriptor() const { return descriptor_; }

 private:
  DataFile(FileSession& session, ByteString name, int descriptor, FileAccess access, int refusal,
           std::int64_t sizeAtOpening);
  void leaveSession();
  // The errno to report for `error` from a read or a write.
  int accessFailure(int error) const;

  FileSession* session_;
  ByteString name_;
  int descriptor_;
  FileAccess access_;
  // Why reading and writing was refused, 0 when it was granted.
  int refusal_ = 0;
  std::int64_t position_ = 0;
  std::int64_t sizeAtOpening_;
};

