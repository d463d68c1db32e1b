#include "tools/file_base_dump.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "filebase/host_path.h"
#include "tools/file_base_builder.h"

namespace {

constexpr std::size_t kShownText = 100;

std::string shown(Bytes text) {
  std::string line;
  static constexpr char kHex[] = "0123456789ABCDEF";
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

// The length-prefixed string at `offset`, cut where `bytes` end.
Bytes prefixedAt(Bytes bytes, std::size_t offset, std::size_t largest = 255) {
  if (offset >= bytes.size()) return {};
  std::size_t length = std::min<std::size_t>(bytes[offset], largest);
  return bytes.subspan(offset + 1, std::min(length, bytes.size() - offset - 1));
}

struct FoundFile {
  std::string hostPath;
  bool exists = false;
};

FoundFile find(Bytes builtName) {
  FoundFile found{resolveHostPath(builtName, FileOperation::opening)};
  std::error_code ignored;
  found.exists = std::filesystem::is_regular_file(found.hostPath, ignored);
  return found;
}

void dumpRecords(std::string& view, const std::string& label, Bytes bytes, std::size_t recordSize,
                 bool lengthByte) {
  for (std::size_t at = 0; at < bytes.size(); at += recordSize) {
    Bytes record = bytes.subspan(at, std::min(recordSize, bytes.size() - at));
    std::string name(charsOf(prefixedAt(record, 0, 12)));
    name.resize(std::max<std::size_t>(name.size(), 13), ' ');
    Bytes text = record.size() > 14 ? record.subspan(14) : Bytes{};
    if (lengthByte) {
      text = prefixedAt(record, 13);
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
  FoundFile config = find(bytesOf("config.tg"));
  if (!config.exists) throw std::runtime_error("no config.tg in the current directory");
  ByteString configBytes = builder::readWholeFile(config.hostPath);
  Bytes storedDataPath = prefixedAt(configBytes, 2);
  Bytes storedFileListPath = prefixedAt(configBytes, 804);
  ByteString dataPath(storedDataPath.begin(), storedDataPath.end());
  ByteString fileListPath(storedFileListPath.begin(), storedFileListPath.end());
  FoundFile areaList = find(concat(dataPath, bytesOf("fareas.dat")));
  if (!areaList.exists) throw std::runtime_error("no fareas.dat in " + std::string(charsOf(dataPath)));
  ByteString areas = builder::readWholeFile(areaList.hostPath);

  std::string view = "config.tg: data path " + shown(dataPath) + ", file-list path " + shown(fileListPath) + "\n";
  for (std::size_t at = 0; at < areas.size(); at += builder::kAreaRecordSize) {
    Bytes record = Bytes(areas).subspan(at, std::min(builder::kAreaRecordSize, areas.size() - at));
    Bytes fileName = prefixedAt(record, 41);
    view += "[" + shown(fileName) + "] " + shown(prefixedAt(record, 0, 40)) + "\n";
    ByteString stem = concat(fileListPath, fileName);
    FoundFile fileList = find(concat(stem, bytesOf(".FB")));
    FoundFile extDesc = find(concat(stem, bytesOf(".FBE")));
    if (!fileList.exists && !extDesc.exists) view += "  (no files)\n";
    if (fileList.exists) {
      dumpRecords(view, ".FB   ", builder::readWholeFile(fileList.hostPath), builder::kFileListRecordSize, true);
    }
    if (extDesc.exists) {
      dumpRecords(view, ".FBE  ", builder::readWholeFile(extDesc.hostPath), builder::kExtDescRecordSize, false);
    }
  }
  return view;
}
