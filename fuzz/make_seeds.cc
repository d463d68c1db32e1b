// Writes the seed corpora of the two fuzz targets into DIR/case_cleaner and
// DIR/run: texts in mixed case with separators, and small file bases made by
// the file-base builder, encoded for the whole-run target.
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_file_base.h"
#include "tools/file_base_builder.h"

namespace {

void writeSeed(const std::filesystem::path& path, Bytes bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(charsOf(bytes).data(), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / "case_cleaner");
  std::filesystem::create_directories(root / "run");

  const char* const texts[] = {"don't copy", "TEXT/GRAPHICS VIEWER", "2nd edition, rel 1.5beta", "c:\\utils\\bin",
                               "rock'n'roll", "my_tool=fast?yes", "great game.", "\x01\xFF" "a\tb\x80" "c"};
  int n = 0;
  for (const char* text : texts) {
    for (Byte flags = 0; flags < 4; ++flags) {
      ByteString seed{flags};
      append(seed, text);
      writeSeed(root / "case_cleaner" / ("seed" + std::to_string(n++)), seed);
    }
  }

  for (int seed = 1; seed <= 12; ++seed) {
    builder::FileBase base = builder::randomFileBase({.seed = std::uint64_t(seed), .areas = 1 + seed % 6,
                                                      .fileListRecords = seed % 5, .extDescRecords = seed % 3});
    ByteString areaList;
    std::vector<std::pair<int, std::pair<bool, ByteString>>> files;
    for (std::size_t a = 0; a < base.areas.size(); ++a) {
      const builder::AreaFiles& area = base.areas[a];
      append(areaList, builder::areaRecord(area.title, area.fileName));
      if (area.fileList) files.push_back({int(a), {false, *area.fileList}});
      if (area.extDesc) files.push_back({int(a), {true, *area.extDesc}});
    }
    if (seed % 4 == 0) areaList.resize(areaList.size() - builder::kAreaRecordSize + 60);  // a short last record
    ByteString input = fuzzing::encodeFileBase(seed % 3 == 0, 1 + seed % 2, 2 - seed % 3, areaList, files);
    writeSeed(root / "run" / ("seed" + std::to_string(seed)), input);
  }
  return 0;
}
