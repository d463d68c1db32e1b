// Fuzzes --undo with an arbitrary QUORL.UND over one fixed base that a run
// has just recased, runUndo called in this process. The journal is not
// trusted, so whatever it holds:
// - config.tg, fareas.dat, a .FB file that no area names, a file outside
//   the base and QUORL.LOG keep every byte, and no file appears or goes but
//   an empty area file that the run deleted, which comes back empty;
// - every area file keeps its length, and each of its bytes is what the
//   run left or what was there before the run: an undo can only put back;
// - the undo ends with exit status 0 or 2 and leaves no file open.
// The first input byte chooses: odd, the bytes that follow are pairs of a
// position and a value laid over the run's own journal (so that the fuzzer
// reaches past the checksums); even, they are the journal itself. Bit 1
// asks for the preview instead.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"
#include "tools/file_base_builder.h"
#include "tools/file_base_snapshot.h"

namespace {

namespace fs = std::filesystem;
using builder::Snapshot;

void require(bool condition) {
  if (!condition) std::abort();
}

std::string scratch;
int devNull = -1;
Snapshot beforeRun;
Snapshot afterRun;
ByteString runJournal;

std::size_t openDescriptorCount() {
  std::size_t count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
  }
  return count;
}

bool isAreaFile(const std::string& name) {
  return name.starts_with("base/FILES/AREA") && (name.ends_with(".FB") || name.ends_with(".FBE"));
}

void restore(const Snapshot& files) {
  for (const auto& entry : fs::directory_iterator(scratch)) fs::remove_all(entry.path());
  for (const auto& [name, bytes] : files) {
    fs::path path = fs::path(scratch) / name;
    fs::create_directories(path.parent_path());
    builder::writeWholeFile(path.string(), bytes);
  }
}

int runIn(const std::string& directory, const std::vector<ByteString>& arguments, RunAction action, RunMode mode) {
  char here[4096];
  require(::getcwd(here, sizeof here) != nullptr);
  require(::chdir(directory.c_str()) == 0);
  Console console(devNull, ConsoleMode::stream);
  int status = int(runQuorl({.arguments = arguments, .kind = runKindOf(mode, false, action)}, console));
  require(::chdir(here) == 0);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/quorl-undo-fuzz-XXXXXX";
  require(::mkdtemp(pattern) != nullptr);
  scratch = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  });
  devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  builder::FileBase base = builder::randomFileBase({.seed = 19, .areas = 3, .fileListRecords = 6, .extDescRecords = 3});
  for (std::size_t index = 0; index < base.areas.size(); ++index) {
    base.areas[index].fileName = bytesOf("AREA" + std::to_string(index));
  }
  builder::writeFileBase(scratch + "/base", base);
  builder::writeWholeFile(scratch + "/base/FILES/OTHER.FB", *base.areas[0].fileList);
  fs::create_directories(scratch + "/outside");
  builder::writeWholeFile(scratch + "/outside/OUTSIDE.FB", *base.areas[0].fileList);
  beforeRun = builder::takeSnapshot(scratch);
  require(runIn(scratch + "/base", {}, RunAction::recase, RunMode::rewrite) == 0);
  afterRun = builder::takeSnapshot(scratch);
  runJournal = afterRun.at("base/QUORL.UND");
  afterRun.erase("base/QUORL.UND");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  restore(afterRun);
  ByteString journal;
  if (data[0] & 1) {
    journal = runJournal;
    for (std::size_t at = 1; at + 2 < size; at += 3) {
      std::size_t position = std::size_t(data[at] | data[at + 1] << 8);
      if (position < journal.size()) journal[position] = data[at + 2];
    }
  } else {
    journal.assign(data + 1, data + size);
  }
  builder::writeWholeFile(scratch + "/base/QUORL.UND", journal);
  const std::size_t descriptors = openDescriptorCount();

  int status = runIn(scratch + "/base", {bytesOf("-L")}, RunAction::undo,
                     data[0] & 2 ? RunMode::preview : RunMode::rewrite);
  require(status == 0 || status == 2);
  require(openDescriptorCount() == descriptors);

  Snapshot left = builder::takeSnapshot(scratch);
  left.erase("base/QUORL.UND");
  for (const auto& [name, bytes] : left) {
    if (afterRun.count(name) != 0) continue;
    auto original = beforeRun.find(name);
    require(isAreaFile(name) && bytes.empty() && original != beforeRun.end() && original->second.empty());
  }
  for (const auto& [name, bytes] : afterRun) {
    auto found = left.find(name);
    require(found != left.end());
    const ByteString& now = found->second;
    if (!isAreaFile(name)) {
      require(now == bytes);
      continue;
    }
    auto original = beforeRun.find(name);
    require(original != beforeRun.end() && now.size() == bytes.size());
    for (std::size_t at = 0; at < now.size(); ++at) require(now[at] == bytes[at] || now[at] == original->second[at]);
  }
  return 0;
}
