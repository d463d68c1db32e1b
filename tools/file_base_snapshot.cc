/*
 * Turns a directory tree into a map of file contents and compares two such maps in two passes, one
 * over the expected names for missing or changed files and one over the actual names for extra
 * ones.
 */
#include "tools/file_base_snapshot.h"

#include <filesystem>
#include <fstream>

namespace builder {

namespace fs = std::filesystem;

Snapshot takeSnapshot(const std::string& root) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // One read of the whole size: byte-wise stream reading is slow under the
    // sanitizers, and tests take many snapshots of bases of megabytes.
    ByteString bytes(std::size_t(entry.file_size()));
    std::ifstream in(entry.path(), std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Keeps only what was really read: a file that shrank after its size was taken is cut to fit,
    // and one that did not open counts as empty.
    bytes.resize(std::size_t(in.gcount()));
    files[fs::relative(entry.path(), root).generic_string()] = std::move(bytes);
  }
  return files;
}

std::string describeDifferences(const Snapshot& actual, const Snapshot& expected) {
  std::string report;
  for (const auto& [name, bytes] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      report += name + ": missing\n";
      continue;
    }
    if (found->second == bytes) continue;
    // Ends at the first unequal byte, or at the shorter size when one file is the beginning of the
    // other: "abc" against "abcd" is reported from byte 3.
    std::size_t first = 0;
    while (first < bytes.size() && first < found->second.size() && bytes[first] == found->second[first]) ++first;
    report += name + ": differs from byte " + std::to_string(first) + " (size " +
              std::to_string(found->second.size()) + ", expected " + std::to_string(bytes.size()) + ")\n";
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) report += name + ": not expected\n";
  }
  return report;
}

}  // namespace builder
