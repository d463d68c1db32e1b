// The byte form in which the whole-run fuzz target receives a file base, and
// its decoding into files. Every input decodes to some base, and no input can
// name a file outside the directory the base is written into: the two paths
// come from a fixed list and the area names lose their directory separators.
//
// Layout: one byte of switches (bit 0 "-L" on the command line, bits 1-2 the
// data path, bits 3-4 the file-list path, bit 5 a cut config.tg whose length
// follows in two bytes, bit 6 "--letters=cp437"); two bytes giving the length of fareas.dat and its
// bytes; then, to the end, sections of one byte (bits 0-2 the area, bit 3 the
// .FBE file rather than the .FB file, bit 4 an empty file) followed, unless
// empty, by two bytes of length and the file's bytes. Numbers are
// little-endian.
#pragma once

#include <string>
#include <vector>

#include "text/bytes.h"
#include "tools/file_base_builder.h"

namespace fuzzing {

using builder::kAreaNameLengthOffset;
using builder::kAreaRecordSize;
using builder::kDescriptionLengthOffset;
using builder::kExtDescRecordSize;
using builder::kFileListRecordSize;
using builder::kTextOffset;

enum class FileKind { other, fileList, extDesc };

struct BaseFile {
  std::string name;  // relative to the base's directory
  ByteString bytes;
};

struct DecodedBase {
  bool logRequested = false;
  bool cp437Letters = false;
  ByteString dataPath;
  ByteString fileListPath;
  ByteString config;
  ByteString areaList;
  // The area names as the run reads them from the area list, in its order.
  std::vector<ByteString> areaNames;
  std::vector<BaseFile> areaFiles;
};

DecodedBase decodeFileBase(Bytes input);

// What the run does with the file of relative name `name`.
FileKind kindOf(const DecodedBase& base, const std::string& name);

// The encoding of a base: the paths by their index in the fixed list.
ByteString encodeFileBase(bool logRequested, int dataPathIndex, int fileListPathIndex, Bytes areaList,
                          const std::vector<std::pair<int, std::pair<bool, ByteString>>>& files);

}  // namespace fuzzing
