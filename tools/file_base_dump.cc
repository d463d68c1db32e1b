/*
 * Follows the chain of names that a base is made of and renders it as text. config.tg gives two
 * paths, the data path leads to fareas.dat, and each record there names an area whose .FB and .FBE
 * files are listed record by record. One HostPaths object resolves all the names, and the files
 * are read whole. A missing config.tg or fareas.dat ends the dump with an exception, while missing
 * area files do not stop it.
 */
#include "tools/file_base_dump.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "host/host_path.h"
#include "tools/file_base_builder.h"

namespace {

constexpr std::size_t kShownText = 100;

std::string shown(Bytes text) {
  std::string line;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The limit counts bytes of the text, not characters of output: an escaped byte takes four, such
  // as \x82.
  for (Byte c : text.first(std::min(text.size(), kShownText))) {
    if (c >= 32 && c < 127) {
      line += char(c);
    } else {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 15];
    }
  }
  if (text.size() > kShownText) line += "...";
  return line;
}

struct FoundFile {
  std::string hostPath;
  bool exists = false;
};

FoundFile locate(HostPaths& hostPaths, Bytes builtName) {
  FoundFile found{hostPaths.resolve(builtName, FileOperation::opening)};
  std::error_code ignored;
  // The error_code overload does not throw, so a failed query counts as a missing file, and so
  // does a directory of that name.
  found.exists = std::filesystem::is_regular_file(builder::hostPathOf(found.hostPath), ignored);
  return found;
}

// `lengthByte` chooses how a text ends: by the length stored at offset 13, or, for records without
// one, by dropping the NULs at the end.
void dumpRecords(std::string& view, const std::string& label, Bytes bytes, std::size_t recordSize,
                 bool lengthByte) {
  for (std::size_t at = 0; at < bytes.size(); at += recordSize) {
    // The last piece may be shorter than a record; everything below has to cope with as little as
    // one byte.
    Bytes record = bytes.subspan(at, std::min(recordSize, bytes.size() - at));
    std::string name(charsOf(builder::lengthPrefixedAt(record, 0, builder::kDescriptionLengthOffset - 1)));
    // Names have at most 12 bytes, so padding to 13 leaves a blank before the text and lines up
    // the columns.
    name.resize(std::max<std::size_t>(name.size(), builder::kDescriptionLengthOffset), ' ');
    // Guards the subspan, which must not start beyond the end of a short piece.
    Bytes text = record.size() > builder::kTextOffset ? record.subspan(builder::kTextOffset) : Bytes{};
    if (lengthByte) {
      text = builder::lengthPrefixedAt(record, builder::kDescriptionLengthOffset);
    } else {
      while (!text.empty() && text.back() == 0) text = text.first(text.size() - 1);
    }
    view += "  " + label + name + shown(text);
    if (record.size() < recordSize) view += "   (short piece: " + std::to_string(record.size()) + " bytes)";
    view += "\n";
  }
}

}  // namespace

std::string dumpFileBase() {
  HostPaths hostPaths;
  auto find = [&](Bytes builtName) { return locate(hostPaths, builtName); };
  FoundFile config = find(bytesOf("config.tg"));
  if (!config.exists) throw std::runtime_error("no config.tg in the current directory");
  ByteString configBytes = builder::readWholeFile(config.hostPath);
  // A view into configBytes, which therefore has to outlive it; the copies below are what the rest
  // of the function uses.
  Bytes storedDataPath = builder::lengthPrefixedAt(configBytes, builder::kDataPathOffset);
  Bytes storedFileListPath = builder::lengthPrefixedAt(configBytes, builder::kFileListPathOffset);
  ByteString dataPath(storedDataPath.begin(), storedDataPath.end());
  ByteString fileListPath(storedFileListPath.begin(), storedFileListPath.end());
  // Joined without a separator, so the stored path must end in its own.
  FoundFile areaList = find(concat(dataPath, bytesOf("fareas.dat")));
  if (!areaList.exists) throw std::runtime_error("no fareas.dat in " + std::string(charsOf(dataPath)));
  ByteString areas = builder::readWholeFile(areaList.hostPath);

  std::string view = "config.tg: data path " + shown(dataPath) + ", file-list path " + shown(fileListPath) + "\n";
  for (std::size_t at = 0; at < areas.size(); at += builder::kAreaRecordSize) {
    Bytes record = Bytes(areas).subspan(at, std::min(builder::kAreaRecordSize, areas.size() - at));
    Bytes fileName = builder::lengthPrefixedAt(record, builder::kAreaNameLengthOffset);
    // Limits the title to its 40-byte field, so that a larger length byte does not pull in the
    // file name.
    view += "[" + shown(fileName) + "] " + shown(builder::lengthPrefixedAt(record, 0, 40)) + "\n";
    ByteString stem = concat(fileListPath, fileName);
    FoundFile fileList = find(concat(stem, bytesOf(".FB")));
    FoundFile extDesc = find(concat(stem, bytesOf(".FBE")));
    if (!fileList.exists && !extDesc.exists) view += "  (no files)\n";
    if (fileList.exists) {
      // The temporary holding the file's bytes lives until the call returns, which is enough
      // because dumpRecords keeps no view of it.
      dumpRecords(view, ".FB   ", builder::readWholeFile(fileList.hostPath), builder::kFileListRecordSize, true);
    }
    if (extDesc.exists) {
      dumpRecords(view, ".FBE  ", builder::readWholeFile(extDesc.hostPath), builder::kExtDescRecordSize, false);
    }
  }
  return view;
}
