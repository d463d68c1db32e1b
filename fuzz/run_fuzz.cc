// Fuzzes a whole run over a file base decoded from the input (config.tg,
// fareas.dat and the areas' files, written into a scratch directory), with
// runQuorl called in this process. Whatever the base:
// - a preview (with its listing) changes, creates and deletes nothing, and
//   ends as a complete run whenever the run that follows it is complete;
// - the run ends with one of its three exit statuses and leaves no file open;
// - no file that held bytes is deleted, and every file keeps its length;
// - config.tg, fareas.dat and every byte of an area file outside its texts
//   stay as they were, and a text byte changes only in the case of a letter
//   (with --letters=cp437, CP437's eight pairs among them);
// - no file appears but the run log, and that only when it was asked for,
//   and the undo journal, only when the run changed something;
// - after a complete run every area file holds exactly what a plain
//   record-at-a-time reference, written here from the rules alone, makes of
//   it, an undo gives back every byte of every file that the run did not
//   delete, the run again makes the same bytes, and a run over them changes
//   nothing.
// Runs follow each other in this one process, so the last point also shows
// that nothing of one run (open files, directory listings) reaches the next.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"
#include "fuzz/fuzz_file_base.h"
#include "tools/file_base_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace fuzzing;
using builder::Snapshot;

// Says which check failed, for the crash report.
void requireAt(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "run_fuzz.cc:%d: check failed\n", line);
  std::abort();
}
#define require(condition) requireAt(condition, __LINE__)

std::string scratch;
int devNull = -1;

void writeFile(const std::string& name, Bytes bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;  // a name this host cannot hold: the base simply lacks the file
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
}

std::size_t openDescriptorCount() {
  std::size_t count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  require(fds != nullptr);
  while (const dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
  ::closedir(fds);
  return count;
}

// True for the bytes that the run recases in an area file of `kind`.
std::vector<bool> textMask(FileKind kind, const ByteString& bytes) {
  std::vector<bool> text(bytes.size(), false);
  std::size_t recordSize = kind == FileKind::fileList ? kFileListRecordSize : kExtDescRecordSize;
  for (std::size_t start = 0; kind != FileKind::other && start < bytes.size(); start += recordSize) {
    std::size_t piece = std::min(recordSize, bytes.size() - start);
    if (piece <= kTextOffset) continue;
    std::size_t length = piece - kTextOffset;
    if (kind == FileKind::fileList) length = std::min<std::size_t>(bytes[start + kDescriptionLengthOffset], length);
    std::fill_n(text.begin() + std::ptrdiff_t(start + kTextOffset), length, true);
  }
  return text;
}

Byte upper(Byte c) { return c >= 'a' && c <= 'z' ? Byte(c - 32) : c; }
Byte lower(Byte c) { return c >= 'A' && c <= 'Z' ? Byte(c + 32) : c; }

// CP437's case pairs, upper case first, which --letters=cp437 recases too.
constexpr Byte kPairs[8][2] = {{0x80, 0x87}, {0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84},
                               {0x8F, 0x86}, {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}};

Byte cased(Byte c, bool toUpper, bool cp437) {
  for (const Byte* pair : kPairs) {
    if (cp437 && (c == pair[0] || c == pair[1])) return pair[toUpper ? 0 : 1];
  }
  return toUpper ? upper(c) : lower(c);
}

bool isLetter(Byte c, bool cp437) { return cased(c, true, cp437) != cased(c, false, cp437); }

bool sameLetterIgnoringCase(Byte a, Byte b, bool cp437) {
  return a == b || (isLetter(a, cp437) && cased(a, false, cp437) == cased(b, false, cp437));
}

// The reference: the character step as the BBS's rule states it, one text at
// a time. A code of 46 or less sets the flag, the apostrophe clears it, and
// blank, double quote and thirteen further characters set it.
bool setsWordStart(Byte c) {
  bool set = c <= 46;
  if (c == '\'') set = false;
  if (c == ' ' || c == '"') set = true;
  for (char s : {'`', '@', ',', '-', '/', '\\', '*', '}', '{', '<', '>', '[', ']'}) set = set || c == s;
  return set;
}

void cleanText(Byte* text, std::size_t size, bool upperFirst, bool& wordStart, bool cp437) {
  bool flag = wordStart;
  for (std::size_t i = 0; i < size; ++i) {
    bool upperHere = i == 0 ? (upperFirst || flag) : flag;
    text[i] = cased(text[i], upperHere, cp437);
    flag = setsWordStart(text[i]);
  }
  if (size > 0) wordStart = flag;
}

// One pass of the reference over `bytes`, record by record.
void referencePass(FileKind kind, ByteString& bytes, bool& wordStart, bool cp437) {
  std::size_t recordSize = kind == FileKind::fileList ? kFileListRecordSize : kExtDescRecordSize;
  for (std::size_t start = 0; start < bytes.size(); start += recordSize) {
    std::size_t piece = std::min(recordSize, bytes.size() - start);
    if (piece <= kTextOffset) continue;
    std::size_t length = piece - kTextOffset;
    if (kind == FileKind::fileList) length = std::min<std::size_t>(bytes[start + kDescriptionLengthOffset], length);
    cleanText(bytes.data() + start + kTextOffset, length, kind == FileKind::fileList, wordStart, cp437);
  }
}

// The file that a built name finds among `files`: itself, else the bytewise
// smallest name in the same directory that differs from it only in the case
// of ASCII letters.
std::optional<std::string> foundFile(const Snapshot& files, const std::string& built) {
  if (files.count(built) != 0) return built;
  std::size_t slash = built.rfind('/');
  std::string directory = slash == std::string::npos ? "" : built.substr(0, slash + 1);
  auto folded = [](std::string name) {
    for (char& c : name) c = char(lower(Byte(c)));
    return name;
  };
  for (const auto& [name, bytes] : files) {
    if (name.compare(0, directory.size(), directory) != 0 || name.find('/', directory.size()) != std::string::npos) {
      continue;
    }
    if (name.size() == built.size() && folded(name) == folded(built)) return name;  // the map is sorted
  }
  return std::nullopt;
}

// What a complete run makes of `before`: every area in turn, its .FB file and
// then its .FBE file, as found by name; an empty one is deleted.
Snapshot referenceRun(const DecodedBase& base, Snapshot files) {
  bool wordStart = false;
  for (const ByteString& area : base.areaNames) {
    for (FileKind kind : {FileKind::fileList, FileKind::extDesc}) {
      std::string built = std::string(charsOf(base.fileListPath)) + std::string(charsOf(area)) +
                          (kind == FileKind::fileList ? ".FB" : ".FBE");
      std::optional<std::string> name = foundFile(files, built);
      if (!name) continue;
      ByteString& bytes = files[*name];
      if (bytes.empty()) {
        files.erase(*name);
        continue;
      }
      referencePass(kind, bytes, wordStart, base.cp437Letters);
    }
  }
  return files;
}

int runOnce(const DecodedBase& base, RunMode mode = RunMode::rewrite, RunAction action = RunAction::recase) {
  std::vector<ByteString> arguments;
  if (base.logRequested) arguments.push_back(bytesOf("-l"));
  std::size_t descriptors = openDescriptorCount();
  int status;
  {
    Console console(devNull, ConsoleMode::stream);
    status = int(runQuorl({.arguments = arguments,
                           .kind = runKindOf(mode, false, action),
                           .letters = base.cp437Letters ? Letters::cp437 : Letters::ascii},
                          console));
  }
  require(openDescriptorCount() == descriptors);
  require(status == 0 || status == 1 || status == 2);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  devNull = ::open("/dev/null", O_RDWR);
  std::string pattern = (fs::temp_directory_path() / "quorl-fuzz-XXXXXX").string();
  require(::mkdtemp(pattern.data()) != nullptr);
  scratch = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecodedBase base = decodeFileBase(Bytes(data, size));
  for (const auto& entry : fs::directory_iterator(scratch)) fs::remove_all(entry.path());
  fs::create_directory(scratch + "/DATA");
  fs::create_directory(scratch + "/FILES");
  writeFile(scratch + "/config.tg", base.config);
  writeFile(scratch + "/" + std::string(charsOf(base.dataPath)) + "fareas.dat", base.areaList);
  for (const BaseFile& file : base.areaFiles) writeFile(scratch + "/" + file.name, file.bytes);

  const Snapshot before = builder::takeSnapshot(scratch);
  std::string previous = fs::current_path().string();
  require(::chdir(scratch.c_str()) == 0);
  int previewStatus = runOnce(base, RunMode::diff);
  require(builder::takeSnapshot(scratch) == before);
  int status = runOnce(base);
  require(status != 0 || previewStatus == 0);
  Snapshot after = builder::takeSnapshot(scratch);

  for (const auto& [name, bytes] : before) {
    auto left = after.find(name);
    if (left == after.end()) {
      require(bytes.empty());
      continue;
    }
    const ByteString& now = left->second;
    require(now.size() == bytes.size());
    FileKind kind = kindOf(base, name);
    std::vector<bool> text = textMask(kind, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      require(text[i] ? sameLetterIgnoringCase(bytes[i], now[i], base.cp437Letters) : bytes[i] == now[i]);
    }
    if (status == 0 && kind != FileKind::other) require(!bytes.empty());
  }
  const bool changed = after.size() != before.size() || !std::equal(before.begin(), before.end(), after.begin());
  for (const auto& [name, bytes] : after) {
    require(before.count(name) != 0 || (name == "QUORL.LOG" && base.logRequested) ||
            (name == "QUORL.UND" && changed));
  }

  if (status == 0) {
    Snapshot expected = referenceRun(base, before);
    auto dataOf = [](Snapshot files) {
      files.erase("QUORL.LOG");
      files.erase("QUORL.UND");
      return files;
    };
    after = dataOf(after);
    require(after == expected);
    // The undo puts back every byte that the run changed.
    require(runOnce(base, RunMode::rewrite, RunAction::undo) == 0);
    // The empty area files that the run deleted come back too.
    require(dataOf(builder::takeSnapshot(scratch)) == dataOf(before));
    // The run again makes the same bytes, and a run over a recased base
    // changes nothing.
    require(runOnce(base) == 0);
    require(dataOf(builder::takeSnapshot(scratch)) == after);
    require(runOnce(base) == 0);
    require(dataOf(builder::takeSnapshot(scratch)) == after);
  }
  require(::chdir(previous.c_str()) == 0);
  return 0;
}
