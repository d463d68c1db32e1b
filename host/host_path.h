// The name of a data file as the run builds it is a byte string in the BBS's
// own terms: written for DOS, with backslashes between directories, perhaps a
// drive letter in front, and names that the BBS matches without regard to
// case. This module turns such a name into the path that this host opens, and
// rejects names that no file can have. The built name itself is never
// changed: it stays what the display shows and what a failure names.
//
// The resolution, one step per part of the name:
// - a backslash separates directories, as a slash does;
// - a leading drive "X:" (either case) stands for the directory named by the
//   environment variable QUORL_DRIVE_X (upper-case letter), with or without a
//   separator after the colon; a drive with no such variable (or an empty one)
//   is the host's own drive X: where the host has drive letters and that drive
//   (host_file::driveRoot), and "Device unavailable" otherwise;
// - a component that exists under its exact name is taken as it is; else the
//   bytewise smallest name in its directory that equals it without regard to
//   ASCII case; else it stays as built, so a file to be created is created
//   under the built name in the resolved directory. A directory that can be
//   entered but not listed serves only exact names: any other is a failure
//   ("listing"), never taken for a missing file.
//
// A HostPaths lists each directory at most once and keeps the listings for
// its own life, which is one run's: the data-file layer reports each file that
// QUORL itself creates or deletes, so that a kept listing never misses a
// change the run made. Relative names are resolved against the working
// directory, which must stay the same while a HostPaths lives. The run is one
// thread; so is this cache.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/failure_table.h"

// The names of one directory, grouped by their case-folded form; each group
// is sorted bytewise, so its first name is the one a case-blind match takes.
// A directory that could not be listed keeps why.
class DirectoryListing {
 public:
  explicit DirectoryListing(HostError failure = {}) : failure_(failure) {}
  void add(const std::string& name);
  void remove(const std::string& name);
  // The entry that `component` names: itself when it exists under that exact
  // name or not at all, else the smallest name equal to it but for case.
  const std::string& entryFor(const std::string& component) const;
  // Why the directory could not be listed; none when it was, or when there
  // is no such directory.
  const HostError& failure() const { return failure_; }

 private:
  std::unordered_map<std::string, std::vector<std::string>> groups_;
  HostError failure_;
};

class HostPaths {
 public:
  // The host path for `builtName`. Throws RunFailure "Bad file name" for a
  // name holding a NUL, "*" or "?", or a component longer than the host
  // allows, and "Device unavailable" for a drive that neither a QUORL_DRIVE_X
  // variable nor the host has.
  std::string resolve(Bytes builtName, FileOperation operation);

  // Tells the kept listings that the run has created, or deleted, the file
  // at `hostPath` (a path that `resolve` gave).
  void noteFileCreated(const std::string& hostPath);
  void noteFileDeleted(const std::string& hostPath);

  // How many directories this HostPaths has listed.
  std::size_t listingCount() const { return listed_; }

 private:
  const DirectoryListing& listingOf(const std::string& directory);

  // Keyed by the directory's host path as resolution builds it: "" for the
  // current directory, never with a trailing separator except the root
  // itself.
  std::unordered_map<std::string, DirectoryListing> listings_;
  std::size_t listed_ = 0;
};
