// Builds BBS file bases on disk: config.tg, fareas.dat and the areas' .FB and
// .FBE files, laid out byte for byte as the BBS writes them. Tests, the demo
// and the benchmarks make their fixtures with it, so nothing binary needs to be
// kept in the repository. A random mode makes a whole base from a seed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "text/bytes.h"

namespace builder {

// The layout of the BBS's files, written out here on purpose apart from the
// product's own: the builder, the dump, the fuzz targets, the benchmark and
// the tests check the product against this copy rather than against itself.
inline constexpr std::size_t kConfigSize = 1024;
inline constexpr std::size_t kDataPathOffset = 2;
inline constexpr std::size_t kFileListPathOffset = 804;
inline constexpr std::size_t kAreaRecordSize = 411;
inline constexpr std::size_t kAreaNameLengthOffset = 41;
inline constexpr std::size_t kFileListRecordSize = 145;
inline constexpr std::size_t kDescriptionLengthOffset = 13;
inline constexpr std::size_t kTextOffset = 14;
inline constexpr std::size_t kExtDescRecordSize = 257;

// The length-prefixed string whose length byte is at `offset`: at most
// `largest` bytes, cut where `bytes` end, empty when the length byte is not
// there.
Bytes lengthPrefixedAt(Bytes bytes, std::size_t offset, std::size_t largest = 255);

// config.tg with the two paths at their places and `filler` everywhere else.
ByteString configFile(Bytes dataPath, Bytes fileListPath, Byte filler = 0);
// One 411-byte fareas.dat record: the area's title at offset 0, its file name
// at offset 41, and `filler` in the bytes after them.
ByteString areaRecord(Bytes title, Bytes fileName, Byte filler = 0);
// One 145-byte .FB record: 13 leading bytes (the stored file name and flags),
// the length byte, the description, and `rest` after it (cut or padded with
// blanks to fill the record). `lengthByte` overrides the description's length.
ByteString fileListRecord(Bytes lead13, Bytes description, Bytes rest = {}, std::optional<Byte> lengthByte = {});
// One 257-byte .FBE record: 14 leading bytes and the text, padded with NULs.
ByteString extDescRecord(Bytes lead14, Bytes text);

struct AreaFiles {
  ByteString title;
  ByteString fileName;
  // The files' bytes; no value means the file is not there at all.
  std::optional<ByteString> fileList;
  std::optional<ByteString> extDesc;
};

struct FileBase {
  ByteString dataPath;
  ByteString fileListPath;
  std::vector<AreaFiles> areas;
  // Bytes appended to fareas.dat after the whole records: a short last record.
  ByteString areaListTail;
};

// Writes config.tg into `root`, fareas.dat into root/dataPath and the area
// files into root/fileListPath; the paths must be relative ("" or "x/").
// Directories are created as needed.
void writeFileBase(const std::string& root, const FileBase& base);

struct RandomOptions {
  std::uint64_t seed = 1;
  int areas = 8;
  int fileListRecords = 20;
  int extDescRecords = 10;
  // Give some files a short last piece, some areas no files or empty ones.
  bool oddShapes = true;
  // When above 0, one text in so many has some of its letters replaced by
  // CP437's accented letters (its case pairs in either case, and letters
  // without a capital), drawn apart from the rest: the base is otherwise the
  // one that the same options without accents give, byte for byte.
  int accentedTextsOneIn = 0;
  ByteString dataPath = bytesOf("DATA/");
  ByteString fileListPath = bytesOf("FILES/");
};

// A whole base of believable records in mixed case, with bytes 0x00, 0xFF and
// control codes where the BBS leaves them.
FileBase randomFileBase(const RandomOptions& options);

// Writes `base` as a copy from a DOS machine looks on this host: the base's
// paths and `mainDirectory` are DOS paths on drive C ("C:\BBS\FILES\"),
// the directory root/C stands for that drive, and every name on disk is upper
// case (CONFIG.TG in the main directory, FAREAS.DAT, GAMES.FB, ...). Returns
// the host path of the main directory; QUORL_DRIVE_C=root/C maps the drive.
std::string writeDosFileBase(const std::string& root, Bytes mainDirectory, const FileBase& base);

// The demo's sample: a small base as copied from DOS, to be written with
// writeDosFileBase into `kSampleMainDirectory`. A few areas with descriptions
// in mixed case, one area with no files, one file list that ends in a short
// piece.
inline constexpr std::string_view kSampleMainDirectory = "C:\\BBS\\";
FileBase dosSampleBase();

// The path that the host's file calls take for `bytes`, a name as QUORL
// hands it to the host: where the host's paths are made of wide characters
// (Windows), each byte is its CP437 character, as QUORL gives names to
// Windows; elsewhere the bytes are the name.
std::filesystem::path hostPathOf(const std::string& bytes);

// A keep list of 200 entries of the kind a sysop keeps (acronyms, Roman
// numerals, DOS file names, a few names of several words), for the
// benchmarks: QUORL.KEP as a sysop would write it.
inline constexpr std::string_view kBenchKeepList =
    "; Kept as written: acronyms, Roman numerals, DOS file names, names.\r\n"
    "BBS\nANSI\nASCII\nDOS\nMS-DOS\nPC-DOS\nDR-DOS\nOS/2\nVGA\nEGA\nCGA\nSVGA\nMCGA\nXGA\nEGA/VGA\n"
    "CGA/EGA/VGA\nRAM\nROM\nCPU\nFPU\nIBM\nPC\nXT\nAT\nBIOS\nEMS\nXMS\nHMA\nUMB\nTSR\nGUI\nCD-ROM\nSCSI\nIDE\n"
    "MFM\nRLL\nLAN\nWAN\nFAQ\nZIP\nARJ\nLZH\nARC\nPAK\nZOO\nRAR\nGIF\nJPEG\nJPG\nPCX\nTIFF\nBMP\nMOD\nMIDI\n"
    "WAV\nVOC\nFLI\nFLC\nRIP\nQWK\nUART\nFOSSIL\nZModem\nYModem\nXModem\nHS/Link\nBiModem\nSysOp\nCoSysOp\n"
    "FidoNet\nUUCP\nTCP/IP\nIPX\nNetBIOS\nDESQview\nQEMM\nEMM386\nSMARTDRV\nDOS4GW\nDPMI\nVESA\nAdLib\nMHz\n"
    "KB\nMB\nGB\nK\n4MB\n8MB\n16MB\n640K\n720K\n1.44MB\n386SX\n386DX\n486SX\n486DX\n486DX2\n2400bps\n9600bps\n"
    "14.4K\n28.8K\nV.32bis\nV.42bis\nMNP5\nHST\nUSR\ndBASE\nWordPerfect\nLotus 1-2-3\nQBasic\nGW-BASIC\nBASIC\n"
    "Turbo Pascal\nTurbo C++\nC++\nCOBOL\nFORTRAN\nTeX\nLaTeX\nPostScript\nII\nIII\nIV\nVI\nVII\nVIII\nIX\nXI\n"
    "XII\nXIII\nXIV\nXV\nXVI\nXVII\nXVIII\nXIX\nXX\nCOMMAND.COM\nAUTOEXEC.BAT\nCONFIG.SYS\nIO.SYS\nMSDOS.SYS\n"
    "HIMEM.SYS\nEMM386.EXE\nSMARTDRV.EXE\nMOUSE.COM\nANSI.SYS\nREADME.TXT\nREADME.1ST\nFILE_ID.DIZ\nDESC.SDI\n"
    "PKZIP.EXE\nPKUNZIP.EXE\nARJ.EXE\nLHA.EXE\nSETUP.EXE\nINSTALL.EXE\nINSTALL.BAT\nGO.BAT\nWHATSNEW.TXT\n"
    "ORDER.FRM\nREGISTER.DOC\nVENDOR.DOC\nSYSOP.DOC\nLICENSE.TXT\nCHANGES.TXT\nHISTORY.TXT\nUPDATE.TXT\n"
    "CWSDPMI.EXE\nSOUND.CFG\nDOOR.SYS\nDORINFO1.DEF\nCHAIN.TXT\nMr. Bill\nDr. Dobb's\nSound Blaster\n"
    "Sound Blaster Pro\nGravis UltraSound\nWindows 3.1\nWindows NT\nMS Windows\nv1.0\nv1.4\nv2.0\nv2.1\nv3.0\n"
    "(c)\n(C) Copyright\nEGA/VGA/SVGA\nBBS Door Kit\nANSI/RIP\nHayes\nMcAfee\nMacPaint\nNE2000\nSB16\nGUS\n"
    "MPU-401\nOPL3\n";

// Reads a whole file; empty when missing.
ByteString readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, Bytes bytes);

}  // namespace builder
