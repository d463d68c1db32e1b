#include "host/host_path.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// The longest name one directory entry can have on the hosts QUORL runs on.
constexpr std::size_t kLongestComponent = 255;

constexpr bool isSeparator(Byte c) { return c == '\\' || c == '/'; }
constexpr bool isAsciiLetter(Byte c) { return isAsciiUpper(c) || isAsciiLower(c); }

std::string foldedCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = char(toAsciiLower(Byte(c)));
  return folded;
}

// A directory that does not exist gets an empty listing: its names are then
// used as built, and the open that follows reports what is wrong with the
// path. One that cannot be listed keeps why.
DirectoryListing listDirectory(const std::string& directory) {
  std::vector<std::string> names;
  bool missing = false;
  if (HostError error = host_file::listDirectory(directory, names, missing)) return DirectoryListing(error);
  DirectoryListing listing;
  for (const std::string& name : names) listing.add(name);
  return listing;
}

std::string joined(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path = directory;
  if (path.back() != host_file::kPathSeparator) path += host_file::kPathSeparator;
  path += name;
  return path;
}

// The directory a drive letter stands for: from QUORL_DRIVE_X, else the
// host's own drive of that letter, where it has one.
std::string driveDirectory(Byte letter, Bytes builtName, FileOperation operation) {
  std::string variable = "QUORL_DRIVE_";
  variable += char(toAsciiUpper(letter));
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || *value == 0) {
    if (std::optional<std::string> root = host_file::driveRoot(toAsciiUpper(letter))) return *root;
    // The first thing a sysop with a copied base meets: say how to map it.
    std::string drive = std::string(1, char(toAsciiUpper(letter))) + ":";
    throw failureOf(failure::kDeviceUnavailable, operation, builtName,
                    bytesOf("drive " + drive + " is not mapped: set " + variable + " to the directory that holds drive " +
                            drive));
  }
  std::string directory = value;
  // Trailing slashes would give one directory two cache keys.
  while (directory.size() > 1 && (directory.back() == '/' || directory.back() == host_file::kPathSeparator)) {
    directory.pop_back();
  }
  return directory;
}

std::pair<std::string, std::string> splitDirectory(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind(host_file::kPathSeparator);
  if (slash == std::string::npos) return {"", hostPath};
  return {hostPath.substr(0, slash == 0 ? 1 : slash), hostPath.substr(slash + 1)};
}

}  // namespace

void DirectoryListing::add(const std::string& name) {
  std::vector<std::string>& group = groups_[foldedCase(name)];
  auto at = std::lower_bound(group.begin(), group.end(), name);
  if (at == group.end() || *at != name) group.insert(at, name);
}

void DirectoryListing::remove(const std::string& name) {
  auto found = groups_.find(foldedCase(name));
  if (found == groups_.end()) return;
  std::vector<std::string>& group = found->second;
  auto at = std::lower_bound(group.begin(), group.end(), name);
  if (at != group.end() && *at == name) group.erase(at);
  if (group.empty()) groups_.erase(found);
}

const std::string& DirectoryListing::entryFor(const std::string& component) const {
  auto found = groups_.find(foldedCase(component));
  if (found == groups_.end()) return component;
  const std::vector<std::string>& group = found->second;
  if (std::binary_search(group.begin(), group.end(), component)) return component;
  return group.front();
}

const DirectoryListing& HostPaths::listingOf(const std::string& directory) {
  auto found = listings_.find(directory);
  if (found == listings_.end()) {
    ++listed_;
    found = listings_.emplace(directory, listDirectory(directory)).first;
  }
  return found->second;
}

std::string HostPaths::resolve(Bytes builtName, FileOperation operation) {
  for (Byte c : builtName) {
    // A NUL would cut the name short for the host; a wildcard names no one file.
    if (c == 0) throw failureOf(failure::kBadFileName, operation, builtName, bytesOf("a name cannot hold a NUL byte"));
    if (c == '*' || c == '?') {
      throw failureOf(failure::kBadFileName, operation, builtName,
                      bytesOf(std::string("a name cannot hold the wildcard \"") + char(c) + "\""));
    }
  }
  std::string path;
  std::size_t at = 0;
  if (builtName.size() >= 2 && isAsciiLetter(builtName[0]) && builtName[1] == ':') {
    // "C:GAMES.FB" and "C:\GAMES.FB" both mean the drive's directory: there
    // is no current directory per drive here.
    path = driveDirectory(builtName[0], builtName, operation);
    at = 2;
  } else if (!builtName.empty() && isSeparator(builtName[0])) {
    path.push_back(host_file::kPathSeparator);
  }
  while (at < builtName.size()) {
    if (isSeparator(builtName[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < builtName.size() && !isSeparator(builtName[end])) ++end;
    std::string component(charsOf(builtName.subspan(at, end - at)));
    if (component.size() > kLongestComponent) {
      throw failureOf(failure::kBadFileName, operation, builtName,
                      bytesOf("a part of the name is " + std::to_string(component.size()) + " bytes long; at most " +
                              std::to_string(kLongestComponent) + " are allowed"));
    }
    if (component == "." || component == "..") {
      path = joined(path, component);
    } else if (const DirectoryListing& listing = listingOf(path); !listing.failure()) {
      path = joined(path, listing.entryFor(component));
    } else if (std::string exact = joined(path, component); host_file::entryExists(exact)) {
      path = exact;
    } else {
      // Only a listing could tell whether the name exists in another case.
      Bytes directory = builtName.first(at);
      throw failureFrom(listing.failure(), FileOperation::listing, directory.empty() ? bytesOf(".") : directory,
                        path.empty() ? "." : path);
    }
    at = end;
  }
  if (!builtName.empty() && isSeparator(builtName.back()) && !path.empty() && path.back() != host_file::kPathSeparator) {
    path += host_file::kPathSeparator;
  }
  return path;
}

void HostPaths::noteFileCreated(const std::string& hostPath) {
  auto [directory, name] = splitDirectory(hostPath);
  auto found = listings_.find(directory);
  if (found != listings_.end()) found->second.add(name);
}

void HostPaths::noteFileDeleted(const std::string& hostPath) {
  auto [directory, name] = splitDirectory(hostPath);
  auto found = listings_.find(directory);
  if (found != listings_.end()) found->second.remove(name);
}
