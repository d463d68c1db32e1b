// Fuzzes a whole run over a file base decoded from the input (config.tg,
// fareas.dat and the areas' files, written into a scratch directory), with
// runQuorl called in this process. Whatever the base:
// - the run ends with one of its three exit statuses and leaves no file open;
// - no file that held bytes is deleted, and every file keeps its length;
// - config.tg, fareas.dat and every byte of an area file outside its texts
//   stay as they were, and a text byte changes only in the case of a letter;
// - no file appears but the run log, and that only when it was asked for;
// - after a complete run no empty area file is left, and a second run
//   changes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"
#include "filebase/data_file.h"
#include "fuzz/fuzz_file_base.h"

namespace {

namespace fs = std::filesystem;
using namespace fuzzing;

using Snapshot = std::map<std::string, ByteString>;

void require(bool condition) {
  if (!condition) std::abort();
}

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

Snapshot takeSnapshot() {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), scratch).string();
    ByteString bytes(std::size_t(entry.file_size()));
    int fd = ::open(entry.path().c_str(), O_RDONLY);
    require(fd >= 0);
    require(::read(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    ::close(fd);
    files[name] = std::move(bytes);
  }
  return files;
}

// True for the bytes that the run recases in an area file of `kind`.
std::vector<bool> textMask(FileKind kind, const ByteString& bytes) {
  std::vector<bool> text(bytes.size(), false);
  std::size_t recordSize = kind == FileKind::fileList ? kFileListRecordSize : kExtDescRecordSize;
  for (std::size_t start = 0; kind != FileKind::other && start < bytes.size(); start += recordSize) {
    std::size_t piece = std::min(recordSize, bytes.size() - start);
    if (piece <= kTextOffset) continue;
    std::size_t length = piece - kTextOffset;
    if (kind == FileKind::fileList) length = std::min<std::size_t>(bytes[start + kTextOffset - 1], length);
    std::fill_n(text.begin() + std::ptrdiff_t(start + kTextOffset), length, true);
  }
  return text;
}

bool sameLetterIgnoringCase(Byte a, Byte b) {
  bool letter = isAsciiUpper(a) || isAsciiLower(a);
  return a == b || (letter && toAsciiLower(a) == toAsciiLower(b));
}

int runOnce(const DecodedBase& base) {
  std::vector<ByteString> arguments;
  if (base.logRequested) arguments.push_back(bytesOf("-l"));
  int status;
  {
    Console console(devNull, ConsoleMode::stream);
    status = int(runQuorl(arguments, console));
  }
  require(openFileCount() == 0);
  require(status == 0 || status == 1 || status == 2);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  devNull = ::open("/dev/null", O_RDWR);
  // A failure must never wait for a key, whatever the fuzzer was started from.
  ::dup2(devNull, 0);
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

  const Snapshot before = takeSnapshot();
  std::string previous = fs::current_path().string();
  require(::chdir(scratch.c_str()) == 0);
  int status = runOnce(base);
  Snapshot after = takeSnapshot();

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
      require(text[i] ? sameLetterIgnoringCase(bytes[i], now[i]) : bytes[i] == now[i]);
    }
    if (status == 0 && kind != FileKind::other) require(!bytes.empty());
  }
  for (const auto& [name, bytes] : after) {
    require(before.count(name) != 0 || (name == "QUORL.LOG" && base.logRequested));
  }

  if (status == 0) {
    // A run over a recased base changes nothing.
    require(runOnce(base) == 0);
    Snapshot again = takeSnapshot();
    again.erase("QUORL.LOG");
    after.erase("QUORL.LOG");
    require(again == after);
  }
  require(::chdir(previous.c_str()) == 0);
  return 0;
}
