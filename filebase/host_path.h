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
//   is "Device unavailable";
// - a component that exists under its exact name is taken as it is; else the
//   bytewise smallest name in its directory that equals it without regard to
//   ASCII case; else it stays as built, so a file to be created is created
//   under the built name in the resolved directory.
//
// Each directory is listed at most once per run. The listings are kept until
// `forgetDirectoryListings`; the data-file layer reports each file that QUORL
// itself creates or deletes, so that a kept listing never misses a change the
// run made. The run is one thread; so is this cache.
#pragma once

#include <cstddef>
#include <string>

#include "filebase/failure_table.h"

// The host path for `builtName`. Throws RunFailure "Bad file name" for a name
// holding a NUL, "*" or "?", or a component longer than the host allows, and
// "Device unavailable" for a drive that no QUORL_DRIVE_X variable maps.
std::string resolveHostPath(Bytes builtName, FileOperation operation);

// Tells the kept listings that the run has created, or deleted, the file at
// `hostPath` (a path that `resolveHostPath` gave).
void noteFileCreated(const std::string& hostPath);
void noteFileDeleted(const std::string& hostPath);

// Drops every kept listing, for a caller that has changed directories behind
// the run's back (tests do).
void forgetDirectoryListings();

// How many directories have been listed since the start or the last
// `forgetDirectoryListings`.
std::size_t directoryListingCount();
