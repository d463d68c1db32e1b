/*
 * Assembles a base in memory and then writes it to the host in one of two directory layouts. The
 * record functions start from a full-size buffer of filler and lay the fields over it at fixed
 * offsets, so a record's size never depends on its contents. dosSampleBase and randomFileBase fill
 * a FileBase; writeFileBase and writeDosFileBase each pair such a base with a HostLayout and pass
 * both to writeAt, which creates the directories and files. Random bases come from seeded
 * generators, so the order of the draws is part of the result.
 */
#include "tools/file_base_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "text/cp437.h"

namespace builder {

namespace {

// Overwrites in place and never grows `into`: the caller must see to it that offset plus the size
// of `bytes` stays within it.
void put(ByteString& into, std::size_t offset, Bytes bytes) {
  std::copy(bytes.begin(), bytes.end(), into.begin() + std::ptrdiff_t(offset));
}

// The length byte holds the size modulo 256 while the whole text follows it, so the two agree only
// up to 255 bytes.
ByteString lengthPrefixed(Bytes text) {
  ByteString field{Byte(text.size())};
  append(field, text);
  return field;
}

// phrase picks by index modulo the count, so adding, removing or moving a word changes what a seed
// gives. The longest word has 13 bytes, well below the limits the callers pass, so a first word
// always fits and no phrase comes out empty.
const char* const kWords[] = {
    "the",  "ULTIMATE", "game",  "Of",     "chess", "for", "vga", "DOS",   "shareware", "utility", "ZIP",
    "file", "manager",  "v2.1",  "with",   "sound", "BLASTER", "support", "x-ray", "don't", "miss", "it!",
    "(c)",  "1994",     "by",    "john",   "o'neil", "[new]", "TEXT/GRAPHICS", "viewer", "c:\\dos\\bin",
    "fast", "modem",    "term",  "zmodem", "note:read", "me", "rock'n'roll", "r&d", "tools", "beta",
};

// Takes remainders of the raw engine output rather than a standard distribution: the C++ standard
// fixes the engine's sequence but leaves a distribution's algorithm to the library, so this way a
// seed gives the same numbers everywhere. `n` must not be 0.
struct Random {
  explicit Random(std::uint64_t seed) : engine(seed) {}
  std::mt19937_64 engine;
  std::size_t below(std::size_t n) { return std::size_t(engine() % n); }
  Byte byte() { return Byte(engine()); }
};

ByteString phrase(Random& random, std::size_t maxLength) {
  ByteString text;
  while (true) {
    std::string_view word = kWords[random.below(std::size(kWords))];
    // Counts the separator too. With a limit of 40 and 36 bytes so far, drawing "shareware" needs
    // 10 more, 46 in all, and ends the phrase without it.
    std::size_t extra = (text.empty() ? 0 : 1) + word.size();
    if (text.size() + extra > maxLength) break;
    if (!text.empty()) text.push_back(random.below(12) == 0 ? '-' : ' ');
    append(text, word);
    if (random.below(5) == 0) break;
  }
  // One phrase in 20 gets a byte from 0x80 to 0xFF in place of one of its own, so the length stays
  // within the limit. Since C++17 the right side of an assignment is evaluated first: the value is
  // drawn before the position, and splitting the statement the other way round would change what a
  // seed gives.
  if (random.below(20) == 0 && !text.empty()) text[random.below(text.size())] = Byte(0x80 + random.below(128));
  return text;
}

// One text in `oneIn` gets one to three of its bytes replaced by CP437
// letters from 128: the eight case pairs in either case, and some letters
// that have no capital (a circumflex, a grave, sharp s).
void accentuate(Random& random, int oneIn, ByteString& text) {
  static constexpr Byte kAccented[] = {0x80, 0x87, 0x81, 0x9A, 0x82, 0x90, 0x84, 0x8E, 0x86,
                                       0x8F, 0x91, 0x92, 0x94, 0x99, 0xA4, 0xA5, 0x83, 0x85, 0xE1};
  // The order of the tests matters: when accents are off or the text is empty, nothing is drawn.
  if (oneIn <= 0 || text.empty() || random.below(std::size_t(oneIn)) != 0) return;
  for (std::size_t count = 1 + random.below(3); count > 0; --count) {
    // The same position can come up twice, so `count` is only an upper limit on the bytes that end
    // up changed.
    text[random.below(text.size())] = kAccented[random.below(std::size(kAccented))];
  }
}

// About a third of the bytes can have any value, the others are capitals. That includes the first
// byte, which a reader takes as the name's length, so it is often larger than the 12 bytes that a
// name has room for.
ByteString lead(Random& random, std::size_t size) {
  ByteString bytes(size);
  for (Byte& b : bytes) b = random.below(3) == 0 ? random.byte() : Byte('A' + random.below(26));
  return bytes;
}

// The host path, under `root`, of a DOS path such as "C:\BBS\": the drive
// letter becomes a directory of `root`, and the rest is upper case as a DOS
// directory lists it.
std::string hostOfDosPath(const std::string& root, Bytes dosPath) {
  // The size is tested first because the other two tests read bytes 0 and 1.
  if (dosPath.size() < 2 || !isAsciiUpper(toAsciiUpper(dosPath[0])) || dosPath[1] != ':') {
    throw std::invalid_argument("not a DOS path with a drive: " + std::string(charsOf(dosPath)));
  }
  std::string path = root + "/" + char(toAsciiUpper(dosPath[0])) + "/";
  Bytes rest = dosPath.subspan(2);
  // `path` already ends in a slash, so one leading backslash is dropped: with root "r", both
  // "C:\BBS\" and "C:BBS\" become "r/C/BBS/".
  if (!rest.empty() && rest[0] == '\\') rest = rest.subspan(1);
  // A closing backslash survives as a slash, and callers rely on it when they append a file name
  // directly: "C:\BBS" without one would lead to "BBSCONFIG.TG".
  for (Byte c : rest) path += c == '\\' ? '/' : char(toAsciiUpper(c));
  return path;
}

std::string upperCase(Bytes name) {
  std::string upper;
  for (Byte c : name) upper += char(toAsciiUpper(c));
  return upper;
}

// A .FB record as the BBS writes it: the file's name as a length-prefixed
// string of up to 12 characters, then the description.
ByteString sampleFileListRecord(std::string_view fileName, std::string_view description) {
  ByteString lead{Byte(fileName.size())};
  append(lead, fileName);
  // The length byte and 12 characters make 13 bytes. "BLOCKS.ZIP" gives the length 10, ten
  // characters and two NULs.
  lead.resize(13, 0);
  return fileListRecord(lead, bytesOf(description));
}

ByteString sampleExtDescRecord(std::string_view fileName, std::string_view text) {
  ByteString lead{Byte(fileName.size())};
  append(lead, fileName);
  // One byte longer than the .FB lead: a .FBE record has no description length at offset 13, so
  // that byte is 0 here and the text still starts at 14.
  lead.resize(14, 0);
  return extDescRecord(lead, bytesOf(text));
}

}  // namespace

// The list path's field is the last one and put does not cut it, so that path may have at most 219
// bytes: 804 + 1 + 219 = 1024. The data path has room for the full 255 before offset 804.
ByteString configFile(Bytes dataPath, Bytes fileListPath, Byte filler) {
  ByteString config(kConfigSize, filler);
  put(config, kDataPathOffset, lengthPrefixed(dataPath));
  put(config, kFileListPathOffset, lengthPrefixed(fileListPath));
  return config;
}

ByteString areaRecord(Bytes title, Bytes fileName, Byte filler) {
  ByteString record(kAreaRecordSize, filler);
  // A length byte and 40 characters fill offsets 0 to 40, right up to the file name's length byte
  // at 41. A longer title would run into it.
  put(record, 0, lengthPrefixed(title.first(std::min<std::size_t>(title.size(), 40))));
  put(record, kAreaNameLengthOffset, lengthPrefixed(fileName));
  return record;
}

ByteString fileListRecord(Bytes lead13, Bytes description, Bytes rest, std::optional<Byte> lengthByte) {
  ByteString record(kFileListRecordSize, ' ');
  // A span's first() must not be asked for more than it has, hence the minimum. A shorter lead
  // leaves blanks up to the length byte.
  put(record, 0, lead13.first(std::min<std::size_t>(lead13.size(), kDescriptionLengthOffset)));
  // Taken from the uncut description, or from the caller as it is, so it may promise more than the
  // 131 bytes that the record has room for. Readers have to limit it themselves, as
  // lengthPrefixedAt does.
  record[kDescriptionLengthOffset] = lengthByte ? *lengthByte : Byte(description.size());
  ByteString text(description.begin(), description.end());
  append(text, rest);
  // Description and `rest` share 145 - 14 = 131 bytes; what goes beyond that is dropped from the
  // end, so `rest` gives way first.
  text.resize(std::min<std::size_t>(text.size(), kFileListRecordSize - kTextOffset));
  put(record, kTextOffset, text);
  return record;
}

// No length is stored: the text ends where the NUL padding begins, so NULs at the end of `text`
// cannot be told from padding. At most 257 - 14 = 243 bytes of it are kept.
ByteString extDescRecord(Bytes lead14, Bytes text) {
  ByteString record(kExtDescRecordSize, 0);
  put(record, 0, lead14.first(std::min<std::size_t>(lead14.size(), kTextOffset)));
  put(record, kTextOffset, text.first(std::min<std::size_t>(text.size(), kExtDescRecordSize - kTextOffset)));
  return record;
}

// Returns a view into `bytes`, not a copy, so the caller must keep the underlying buffer alive.
Bytes lengthPrefixedAt(Bytes bytes, std::size_t offset, std::size_t largest) {
  if (offset >= bytes.size()) return {};
  std::size_t length = std::min<std::size_t>(bytes[offset], largest);
  // The early return above keeps this subtraction from wrapping below zero. In an 80-byte piece
  // with the length byte 76 at offset 13, 80 - 13 - 1 = 66 bytes are left and 66 are returned.
  return bytes.subspan(offset + 1, std::min(length, bytes.size() - offset - 1));
}

std::filesystem::path hostPathOf(const std::string& bytes) {
  using Native = std::filesystem::path::value_type;
  // This is not a template, so both branches are compiled on every host and must stay valid for
  // either character type.
  if constexpr (std::is_same_v<Native, char>) {
    return std::filesystem::path(bytes);
  } else {
    // Built byte by byte, because on Windows a path made from the narrow string would be decoded
    // in the system's own encoding rather than as CP437.
    std::basic_string<Native> characters;
    for (char c : bytes) characters.push_back(Native(cp437Character(Byte(c))));
    return std::filesystem::path(characters);
  }
}

// A stream that failed to open yields no characters, so a missing file and an empty one look alike
// here. Callers that must tell them apart check for the file first, as dumpFileBase does.
ByteString readWholeFile(const std::string& path) {
  std::ifstream in(hostPathOf(path), std::ios::binary);
  return ByteString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file but creates no directories; writeAt makes those beforehand.
void writeWholeFile(const std::string& path, Bytes bytes) {
  std::ofstream out(hostPathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open leaves the stream in a failed state as well, so it is reported here without a
  // test of its own.
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// Where one base goes on the host: config.tg, the area list, and the
// directory of the area files, whose names are `areaName` of the stored ones.
struct HostLayout {
  std::string configFile;
  std::string areaListFile;
  // Must end in a separator, since writeAt joins it to the area's name without adding one.
  std::string fileListDirectory;
  std::string (*areaName)(Bytes storedName);
};

std::string asStored(Bytes name) { return std::string(charsOf(name)); }

// `layout` says where the files go, `base` what they contain. The paths and names stored in
// config.tg and fareas.dat therefore keep their spelling even when the host's differ: "Comms"
// stays so in fareas.dat while its file becomes COMMS.FB.
void writeAt(const HostLayout& layout, const FileBase& base) {
  namespace fs = std::filesystem;
  fs::create_directories(hostPathOf(layout.configFile).parent_path());
  fs::create_directories(hostPathOf(layout.areaListFile).parent_path());
  fs::create_directories(hostPathOf(layout.fileListDirectory));
  writeWholeFile(layout.configFile, configFile(base.dataPath, base.fileListPath));
  ByteString areaList;
  for (const AreaFiles& area : base.areas) {
    append(areaList, areaRecord(area.title, area.fileName));
    std::string stem = layout.fileListDirectory + layout.areaName(area.fileName);
    // An absent value writes nothing and removes nothing, so a file left by an earlier run stays;
    // write into a fresh directory where absence matters.
    if (area.fileList) writeWholeFile(stem + ".FB", *area.fileList);
    if (area.extDesc) writeWholeFile(stem + ".FBE", *area.extDesc);
  }
  // Comes after the whole records, so their offsets remain multiples of 411 whatever the tail
  // holds.
  append(areaList, base.areaListTail);
  writeWholeFile(layout.areaListFile, areaList);
}

}  // namespace

void writeFileBase(const std::string& root, const FileBase& base) {
  std::string dataDir = root + "/" + asStored(base.dataPath);
  // The stored paths bring their own closing slash: "DATA/" gives root/DATA/fareas.dat, and ""
  // gives root/fareas.dat.
  writeAt({root + "/config.tg", dataDir + "fareas.dat", root + "/" + asStored(base.fileListPath), asStored}, base);
}

// All three DOS paths are converted before writeAt runs, so a path without a drive throws before
// anything is created.
std::string writeDosFileBase(const std::string& root, Bytes mainDirectory, const FileBase& base) {
  std::string mainDir = hostOfDosPath(root, mainDirectory);
  writeAt({mainDir + "CONFIG.TG", hostOfDosPath(root, base.dataPath) + "FAREAS.DAT",
           hostOfDosPath(root, base.fileListPath), upperCase},
          base);
  return mainDir;
}

FileBase dosSampleBase() {
  FileBase base;
  base.dataPath = bytesOf("C:\\BBS\\DATA\\");
  base.fileListPath = bytesOf("C:\\BBS\\FILES\\");

  // ByteString{} makes a file that exists and is empty, ready for the appends below; {} means no
  // file, and must not be dereferenced.
  AreaFiles games{bytesOf("Games & Entertainment"), bytesOf("GAMES"), ByteString{}, ByteString{}};
  append(*games.fileList, sampleFileListRecord("STARFL2.ZIP", "STARFALL II: SIEGE OF THE OUTER MOONS - shareware"));
  append(*games.fileList, sampleFileListRecord("CRYPT14.ZIP", "crypt of the lich king v1.4 by GRIMWARE"));
  append(*games.fileList, sampleFileListRecord("TANKS12.ZIP", "ARTILLERY DUEL v1.2 - the MOTHER of all tank games"));
  append(*games.fileList, sampleFileListRecord("BLOCKS.ZIP", "falling blocks for EGA/VGA, sound blaster"));
  append(*games.extDesc, sampleExtDescRecord("STARFL2.ZIP", "NEEDS A 386 WITH 4MB RAM. registered version has 3 MORE EPISODES."));
  append(*games.extDesc, sampleExtDescRecord("TANKS12.ZIP", "up to 10 players, hot-seat or MODEM, with a weapons shop."));

  // Named in fareas.dat in mixed case; on disk, as DOS wrote it, COMMS.FB.
  AreaFiles comms{bytesOf("Communications"), bytesOf("Comms"), ByteString{}, {}};
  append(*comms.fileList, sampleFileListRecord("BAUDTRM3.ZIP", "BAUDTERM 3.0 comm program w/ZMODEM & scripts"));
  append(*comms.fileList, sampleFileListRecord("NETMLR21.ZIP", "netmailer 2.1 - FRONT END MAILER for echomail"));
  append(*comms.fileList, sampleFileListRecord("DIALR45.ZIP", "DIALER 4.5 - don't forget to register!"));

  // The file list was cut short on the way over: its last record holds only
  // 80 of its 145 bytes.
  AreaFiles utils{bytesOf("Utilities"), bytesOf("UTILS"), ByteString{}, ByteString{}};
  append(*utils.fileList, sampleFileListRecord("SQZ204.EXE", "SQUEEZE 2.04 - THE fast archiver, self-extracting"));
  append(*utils.fileList, sampleFileListRecord("SHELL55.ZIP", "pro-shell 5.5 COMMAND.COM replacement"));
  ByteString cut = sampleFileListRecord("VIEW90.ZIP", "VIEW v9.0 text file browser WITH SEARCH, PRINT AND HEX MODE - by ARCTIC SOFT");
  // The length byte still says 76, but only 80 - 14 = 66 bytes of the description remain. The
  // whole file comes to 145 + 145 + 80 = 370 bytes.
  cut.resize(80);
  append(*utils.fileList, cut);
  append(*utils.extDesc, sampleExtDescRecord("SHELL55.ZIP", "ALIASES, COMMAND HISTORY AND A BETTER dir. READ SHELL.DOC"));

  AreaFiles uploads{bytesOf("New Uploads"), bytesOf("NEWUP"), {}, {}};

  AreaFiles sysop{bytesOf("Sysop Only"), bytesOf("SYSOP"), ByteString{}, {}};
  append(*sysop.fileList, sampleFileListRecord("BBSKIT.ZIP", "BBS DOOR KIT - menus, bulletins AND ANSI screens"));
  // Written by uploaders who keep BBS and ANSI in capitals, as the sysop
  // would: what --suggest-keep learns from.
  append(*sysop.fileList, sampleFileListRecord("ANSIED.ZIP", "ANSI editor for BBS menus and bulletins, with mouse support"));
  append(*sysop.fileList, sampleFileListRecord("NODELST.ZIP", "BBS nodelist door - callers add their own board and number"));
  append(*sysop.fileList, sampleFileListRecord("ANSIART.ZIP", "ansi art pack and 40 screens for your BBS"));

  base.areas = {games, comms, utils, uploads, sysop};
  return base;
}

FileBase randomFileBase(const RandomOptions& options) {
  Random random(options.seed);
  // A second stream with a seed of its own: accents drawn from `random` would shift every later
  // draw.
  Random accents(options.seed ^ 0x9E3779B97F4A7C15u);
  FileBase base;
  base.dataPath = options.dataPath;
  base.fileListPath = options.fileListPath;
  for (int a = 0; a < options.areas; ++a) {
    AreaFiles area;
    area.title = phrase(random, 40);
    area.fileName = bytesOf("AREA" + std::to_string(a));
    // Drawn before the area's records, and not at all without oddShapes. The same seed thus gives
    // other records with the option off, not the same ones with tidy ends. Shape 9 falls to the
    // default case below.
    int shape = options.oddShapes ? int(random.below(10)) : 9;
    ByteString fileList;
    for (int r = 0; r < options.fileListRecords; ++r) {
      ByteString description = phrase(random, 60);
      accentuate(accents, options.accentedTextsOneIn, description);
      // Leftover text behind the description, outside the stored length. 60 + 70 bytes fit within
      // the record's 131, so none of it is cut.
      ByteString rest = random.below(4) == 0 ? phrase(random, 70) : ByteString{};
      std::optional<Byte> length;
      // One record in 30 has an arbitrary length byte, which may cut the description short, take
      // in what follows it, or point past the record's end.
      if (random.below(30) == 0) length = Byte(random.below(256));
      append(fileList, fileListRecord(lead(random, 13), description, rest, length));
    }
    ByteString extDesc;
    for (int r = 0; r < options.extDescRecords; ++r) {
      ByteString text = phrase(random, 200);
      accentuate(accents, options.accentedTextsOneIn, text);
      // A control code from 0 to 31 at the end of the text. With at most 201 bytes it still fits
      // into the 243 available.
      if (random.below(3) == 0) text.push_back(Byte(random.below(32)));
      append(extDesc, extDescRecord(lead(random, 14), text));
    }
    // The records are built before this choice even where they are thrown away, so shapes 0 and 1
    // use up the same draws as a regular area.
    switch (shape) {
      case 0: break;                                  // no files at all
      case 1: area.fileList = ByteString{}; break;    // an empty file list
      case 2:                                         // short last pieces
        // Adds 1 to 144 bytes, never a whole record: 20 records of 145 bytes are 2900, and the
        // file ends up with 2901 to 3044. The .FBE file likewise gets 1 to 256 bytes, one short of
        // its record size at most.
        fileList.resize(fileList.size() + 1 + random.below(144), 'x');
        extDesc.resize(extDesc.size() + 1 + random.below(256), 'y');
        area.fileList = fileList;
        area.extDesc = extDesc;
        break;
      default:
        area.fileList = fileList;
        area.extDesc = extDesc;
    }
    base.areas.push_back(std::move(area));
  }
  return base;
}

}  // namespace builder
