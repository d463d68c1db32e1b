// The host's file calls, as the data-file layer and the name resolution use
// them. What differs between systems is behind these few functions, one
// source file per system (host_file_posix.cc, host_file_win32.cc); everything
// above them is the same everywhere.
//
// Paths are host paths, as HostPaths resolves them: bytes, with this host's
// separator between directories. A Windows host takes each byte as the CP437
// character it stands for (text/cp437.h). Every call reports its
// failure as a HostError instead of throwing: the callers know which
// operation on which built name failed, and turn it into the run's failure.
// Expected outcomes (a file that is not there, a lock another program holds)
// are values, not errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/bytes.h"

// An open file of the host: a descriptor, or a handle, as an integer.
using HostHandle = std::intptr_t;
inline constexpr HostHandle kNoHandle = -1;

// Why a host call failed: the host's own error code, or a condition that QUORL
// checks itself and refuses.
struct HostError {
  enum class Kind {
    none,
    // `code` is the host's error code.
    system,
    // The last component of the name is a symbolic link, which a data file
    // is never opened through.
    symbolicLink,
    // The name is something other than a regular file: a directory, a FIFO,
    // a device.
    notRegularFile,
    // The file system took no more bytes of a write.
    nothingWritten,
    // The file has other names too (hard links): what is written to it
    // lands in whatever file those names stand for.
    otherNames,
  };
  Kind kind = Kind::none;
  int code = 0;

  explicit operator bool() const { return kind != Kind::none; }
  static HostError system(int code) { return HostError{Kind::system, code}; }
};

enum class FileAccess { readWrite, writeOnly, readOnly };

// Which file an open handle or a name stands for, so that two names or two
// moments can be told apart. A file system hands the number of a deleted file
// to the next one created at once, so the time of the file's last change of
// state is part of it: a file put in another's place, or written to since,
// is another.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::int64_t changeTime = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class LockKind { shared, exclusive };

namespace host_file {

// The character that separates directories in this host's paths: a slash on a
// POSIX host, a backslash on Windows, so that the path a failure names reads
// as the sysop's own system writes it.
extern const char kPathSeparator;

// How long a lock that another program holds is waited for before the run
// gives up with "Permission denied".
inline constexpr std::chrono::seconds kLockWait{10};

// The directory that drive `letter` ("A" to "Z") stands for when no
// QUORL_DRIVE_X variable maps it: the drive's root ("C:"), on a host whose
// paths have drive letters and that has the drive; none otherwise.
std::optional<std::string> driveRoot(Byte letter);
// The usage text's lines on what such a drive is, each ended by "\n"; they
// follow "A drive letter X: stands for the directory in the environment
// variable".
extern const std::string_view kUnmappedDriveHelp;
// The usage text's examples, as a sysop of this system types them, each line
// ended by "\n".
extern const std::string_view kExamplesHelp;

// Opens the regular file at `path` with `access`, never creating it and never
// through a symbolic link in its last component. When the last component does
// not exist in a directory that does, sets `missing` and reports no error; a
// directory of the path that does not exist is an error.
HostError open(const std::string& path, FileAccess access, HostHandle& handle, bool& missing);

// The same, but a missing file is created empty (and `created` set), as the
// run log is.
HostError openOrCreate(const std::string& path, FileAccess access, HostHandle& handle, bool& created);

HostError identityOf(HostHandle handle, FileIdentity& identity);
// How many names (hard links) the open file has in the file system: 1 for a
// file of its own, 0 once its only name was removed.
HostError nameCountOf(HostHandle handle, std::uint64_t& names);
HostError sizeOf(HostHandle handle, std::int64_t& size);

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
// Where the host's locks keep others from bytes that are locked (Windows),
// bytes another program holds locked are waited for up to kLockWait.
HostError readAt(HostHandle handle, Byte* into, std::size_t count, std::int64_t offset, std::size_t& got);
// Writes all `count` bytes at `offset`, waiting for locked bytes as readAt.
HostError writeAt(HostHandle handle, const Byte* from, std::size_t count, std::int64_t offset);
HostError close(HostHandle handle);
// Makes the file `size` bytes long, cutting off what lies beyond; the undo
// journal is emptied this way, never a data file.
HostError setSize(HostHandle handle, std::int64_t size);
// Returns once the file's bytes written so far are on stable storage, not
// only in the system's cache (fsync, FlushFileBuffers).
HostError flushToDisk(HostHandle handle);
// Starts writing bytes [start, start + length) of the file to the disk and
// returns without waiting for it, so that a later flushToDisk has less
// left to wait for; where the host has no such call, it does nothing.
HostError startWriteBack(HostHandle handle, std::int64_t start, std::int64_t length);
// Whether flushFileSystem puts every file of a file system on stable storage
// at once (syncfs); where it does not, each file is flushed on its own.
extern const bool kFlushesFileSystems;
// Returns once what was written to every file of the file system that holds
// the file is on stable storage; where kFlushesFileSystems is false, the
// file's own bytes alone.
HostError flushFileSystem(HostHandle handle);

// Locks bytes [start, start + length) of the file for writing, as other
// programs lock the records they rewrite; `granted` is false, with no error,
// while another program holds a conflicting lock.
HostError tryLockRange(HostHandle handle, std::int64_t start, std::int64_t length, bool& granted);
HostError unlockRange(HostHandle handle, std::int64_t start, std::int64_t length);

// The lock that keeps two runs off one base, on a handle of its own to the
// base's config.tg: shared for previews, exclusive for a run. `granted` is
// false, with no error, while another run holds a conflicting one.
HostError openLockHandle(const std::string& path, HostHandle& handle);
HostError tryLockBase(HostHandle handle, LockKind kind, bool& granted);

// Removes the file at `path` only while the name still stands for the file
// `identity` and that file is empty; `removed` tells whether it did. A name
// that no longer exists, or now stands for another file, is left alone.
HostError removeIfStillEmpty(const std::string& path, const FileIdentity& identity, bool& removed);

// The names in `directory` ("" for the current one), without "." and "..".
// Sets `missing` with no error when there is no such directory.
HostError listDirectory(const std::string& directory, std::vector<std::string>& names, bool& missing);

// True when an open failed for want of rights to the access asked for, so
// that a narrower access may still succeed.
bool refusesAccess(const HostError& error);

// True when `path` names something, a link included, without following it.
bool entryExists(const std::string& path);

// The reason for `error` in words, as the system states it (in English,
// whatever the user's locale), or QUORL's own for its own conditions.
std::string reasonFor(const HostError& error);
// The reason for HostError::Kind::otherNames, the same on every host.
inline constexpr std::string_view kOtherNamesReason =
    "it has other names (hard links); QUORL writes only a file of its own";

// The identity of the file that standard output writes to, when it is a file
// on disk (not a terminal, a pipe or a device): a file is the same as an open
// one when its device and file numbers are, whatever name reached it.
bool standardOutputFile(FileIdentity& identity);

// The current directory as the host names it ("/srv/bbs", "C:\\BBS"), for
// the sysop to read; "." where the host cannot tell it.
std::string currentDirectory();

// The processors, for the passes' helper threads (passes/helper_thread.h).
// How many processors this process may run on at once (at least 1): those
// the system has, less those its affinity keeps it off.
unsigned usableProcessors();
// The processor the calling thread runs on now, or -1 where that cannot be
// told.
int currentProcessor();
// Lets the calling thread run on every processor the process may use but
// `processor`, so that it leaves that one at once; one of the process's
// other threads keeps it.
void keepThreadOff(int processor);

}  // namespace host_file
