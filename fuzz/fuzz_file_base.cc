/*
 * Turns any byte string into the files of a file base, and builds such a string from a base's
 * parts. Decoding moves one cursor from front to back, so the order of the reads is the format:
 * the area names must be known before the file sections, which refer to them by index. The encoder
 * writes the same order under the same size limits, and kindOf rebuilds the decoder's paths to
 * tell what a name stands for.
 */
#include "fuzz/fuzz_file_base.h"

#include <algorithm>

namespace fuzzing {

namespace {

// "NOPE/" names a directory that is never there.
const char* const kPaths[] = {"", "DATA/", "FILES/", "NOPE/"};
constexpr std::size_t kLargestAreaList = 8 * kAreaRecordSize + 200;
// A longer length is cut to this, and the bytes beyond it are then read as further sections.
constexpr std::size_t kLargestAreaFile = 16384;

struct Reader {
  Bytes input;
  std::size_t at = 0;

  bool done() const { return at >= input.size(); }
  // Past the end this gives 0 and stays put, so a short input still decodes.
  Byte byte() { return done() ? 0 : input[at++]; }
  std::size_t number() {
    // The low byte is read in a statement of its own because the operands of | have no fixed
    // order: 0x34, 0x12 must give 0x1234.
    std::size_t low = byte();
    return low | std::size_t(byte()) << 8;
  }
  ByteString bytes(std::size_t count) {
    count = std::min(count, input.size() - std::min(at, input.size()));
    ByteString taken(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + count));
    at += count;
    return taken;
  }
};

std::string text(Bytes bytes) { return std::string(charsOf(bytes)); }

}  // namespace

DecodedBase decodeFileBase(Bytes input) {
  Reader reader{input};
  DecodedBase base;
  Byte switches = reader.byte();
  base.logRequested = (switches & 1) != 0;
  base.cp437Letters = (switches & 0x40) != 0;
  base.dataPath = bytesOf(kPaths[(switches >> 1) & 3]);
  base.fileListPath = bytesOf(kPaths[(switches >> 3) & 3]);
  base.config = builder::configFile(base.dataPath, base.fileListPath);
  if ((switches & 0x20) != 0) {
    // A cut config.tg gives the paths only as far as it holds them.
    base.config.resize(reader.number() % (base.config.size() + 1));
    Bytes dataPath = builder::lengthPrefixedAt(base.config, builder::kDataPathOffset);
    Bytes fileListPath = builder::lengthPrefixedAt(base.config, builder::kFileListPathOffset);
    base.dataPath.assign(dataPath.begin(), dataPath.end());
    base.fileListPath.assign(fileListPath.begin(), fileListPath.end());
  }

  base.areaList = reader.bytes(std::min(reader.number(), kLargestAreaList));
  for (std::size_t start = 0; start < base.areaList.size(); start += kAreaRecordSize) {
    std::size_t end = std::min(start + kAreaRecordSize, base.areaList.size());
    if (end - start <= kAreaNameLengthOffset) break;  // a short last record without its name's length
    std::size_t nameStart = start + kAreaNameLengthOffset + 1;
    // A length byte that claims more than the record holds is cut at the record's end, or at the
    // list's end in a short last record.
    std::size_t nameEnd = std::min(end, nameStart + base.areaList[start + kAreaNameLengthOffset]);
    for (std::size_t i = nameStart; i < nameEnd; ++i) {
      // Changed in the list itself, before the name is copied, so that the list and areaNames
      // agree.
      if (base.areaList[i] == '/' || base.areaList[i] == '\\') base.areaList[i] = '_';
    }
    base.areaNames.emplace_back(base.areaList.begin() + std::ptrdiff_t(nameStart),
                                base.areaList.begin() + std::ptrdiff_t(nameEnd));
  }

  while (!reader.done()) {
    Byte section = reader.byte();
    std::size_t area = section & 7;
    bool extDesc = (section & 8) != 0;
    ByteString bytes;
    // Read before the section can be dropped below, so that the cursor still lands on the next
    // section.
    if ((section & 16) == 0) bytes = reader.bytes(std::min(reader.number(), kLargestAreaFile));
    if (area >= base.areaNames.size()) continue;
    const ByteString& name = base.areaNames[area];
    if (std::find(name.begin(), name.end(), Byte(0)) != name.end()) continue;  // no file has such a name
    std::string path = text(base.fileListPath) + text(name) + (extDesc ? ".FBE" : ".FB");
    auto same = std::find_if(base.areaFiles.begin(), base.areaFiles.end(),
                             [&](const BaseFile& file) { return file.name == path; });
    // Areas may share a name, and a section may repeat; the last one wins, leaving one entry for
    // each path.
    if (same != base.areaFiles.end()) same->bytes = std::move(bytes);
    else base.areaFiles.push_back({path, std::move(bytes)});
  }
  return base;
}

FileKind kindOf(const DecodedBase& base, const std::string& name) {
  for (const ByteString& area : base.areaNames) {
    std::string stem = text(base.fileListPath) + text(area);
    if (name == stem + ".FB") return FileKind::fileList;
    if (name == stem + ".FBE") return FileKind::extDesc;
  }
  return FileKind::other;
}

ByteString encodeFileBase(bool logRequested, int dataPathIndex, int fileListPathIndex, Bytes areaList,
                          const std::vector<std::pair<int, std::pair<bool, ByteString>>>& files) {
  ByteString input;
  // Bits 5 and 6 stay clear, so no config length follows. With the log, data path 1 and file-list
  // path 2 this is 1 + 2 + 16 = 19.
  input.push_back(Byte((logRequested ? 1 : 0) | (dataPathIndex & 3) << 1 | (fileListPathIndex & 3) << 3));
  std::size_t listSize = std::min(areaList.size(), kLargestAreaList);
  input.push_back(Byte(listSize & 0xFF));
  input.push_back(Byte(listSize >> 8));
  input.insert(input.end(), areaList.begin(), areaList.begin() + std::ptrdiff_t(listSize));
  for (const auto& [area, file] : files) {
    const auto& [extDesc, bytes] = file;
    std::size_t size = std::min(bytes.size(), kLargestAreaFile);
    // An empty file is marked by bit 4 and has no length bytes: area 2's empty .FBE is 2 + 8 + 16
    // = 26.
    input.push_back(Byte((area & 7) | (extDesc ? 8 : 0) | (size == 0 ? 16 : 0)));
    if (size == 0) continue;
    input.push_back(Byte(size & 0xFF));
    input.push_back(Byte(size >> 8));
    input.insert(input.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
  }
  return input;
}

}  // namespace fuzzing
