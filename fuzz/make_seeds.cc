// Writes the seed corpora of the fuzz targets into DIR/case_cleaner, DIR/run
// and DIR/keep_list: texts in mixed case with separators, small file bases
// made by the file-base builder, encoded for the whole-run target, and keep
// lists with blocks of records for the keep-list target.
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
  std::filesystem::create_directories(root / "keep_list");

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
                                                      .fileListRecords = seed % 5, .extDescRecords = seed % 3,
                                                      .accentedTextsOneIn = 2});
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
    if (seed % 2 == 0) input[0] |= 0x40;  // --letters=cp437
    writeSeed(root / "run" / ("seed" + std::to_string(seed)), input);
  }
  // Keep lists, each with .FBE records and with .FB records: the header
  // bytes say the flag, the text size, the gap and the list's size.
  const char* const lists[] = {"BBS\r\nEGA\r\nEGA/VGA\r\nMr. Bill\r\n(c)\r\nv1.4\r\nCOMMAND.COM\r\n; as written\r\n",
                               "dos\nDOS4GW\nK\n  ansi  \n\tVGA\rzip\n",
                               // read with CP437's pairs as letters (switch bit 3)
                               "M\x99" "BEL\r\n\x90" "cole\r\nDOS\r\n"};
  const char* const keepTexts[] = {"the bbs door kit for dos, ega/vga and ansi. needs command.com",
                                   "(c) 1994 mr. bill, v1.4 - 640 k ram, zip'd", "dos4gw\204dos vga2 k.k",
                                   "m\x94" "bel-katalog f\x81r dos, \x90" "COLE"};
  n = 0;
  for (const char* list : lists) {
    for (bool descriptions : {false, true}) {
      ByteString records;
      for (const char* text : keepTexts) {
        if (descriptions) append(records, builder::fileListRecord(bytesOf("FILE.ZIP"), bytesOf(text)));
        else append(records, builder::extDescRecord(bytesOf("FILE.ZIP"), bytesOf(text)));
      }
      std::size_t first = descriptions ? builder::kDescriptionLengthOffset : builder::kTextOffset;
      std::size_t textSize = descriptions ? builder::kFileListRecordSize - builder::kTextOffset
                                          : builder::kExtDescRecordSize - builder::kTextOffset;
      std::size_t listSize = std::string_view(list).size();
      const Byte cp437 = list == lists[2] ? 8 : 0;
      ByteString seed{Byte((descriptions ? 6 : 1) | cp437), Byte(textSize), Byte(builder::kTextOffset - (descriptions ? 1 : 0)),
                      Byte(listSize), Byte(listSize >> 8)};
      append(seed, list);
      append(seed, Bytes(records).subspan(first));
      writeSeed(root / "keep_list" / ("seed" + std::to_string(n++)), seed);
    }
  }
  return 0;
}
