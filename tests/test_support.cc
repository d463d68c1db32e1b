/*
 * Gives the tests the helpers that need no per-system code. Both ways of running a program end in
 * runChild, which each host defines, and differ only in where standard error goes. The tree
 * helpers work on real directories: makeTree writes names and then checks what the host kept, and
 * listTree reads them back. The rest are text and path functions that bring output and names from
 * different hosts into one comparable form.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "host/host_file.h"
#include "tests/test_child.h"

namespace testing_support {

namespace fs = std::filesystem;

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::vector<std::string>& environment,
                         int dropToUid) {
  return runChild(program, arguments, directory, environment, dropToUid, ErrorStream::withOutput);
}

ProcessResult runProgramWithErrorsApart(const std::string& program, const std::vector<std::string>& arguments,
                                        const std::string& directory, const std::vector<std::string>& environment) {
  return runChild(program, arguments, directory, environment, -1, ErrorStream::apart);
}

// The old directory is saved before the change, so nested scopes must end in reverse order to get
// back to the start. It must still exist when the scope ends, because the destructor changes back
// with the throwing overload.
ScopedCwd::ScopedCwd(const std::string& path) : previous_(fs::current_path().string()) { fs::current_path(path); }
ScopedCwd::~ScopedCwd() { fs::current_path(previous_); }

Snapshot withoutJournal(Snapshot files) {
  std::erase_if(files, [](const auto& file) {
    // Matches the whole last component, at the top or below a directory: "A/QUORL.UND" goes,
    // "OLDQUORL.UND" stays.
    return file.first == "QUORL.UND" || file.first.ends_with("/QUORL.UND");
  });
  return files;
}

bool fileExists(const std::string& path) {
  std::error_code ignored;
  // The link itself is looked at, not its target, so a dangling symbolic link counts as existing.
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

std::string makeTree(const std::string& root, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string path = root + "/" + name;
    try {
      // Names must not be empty, since back() needs a character.
      if (name.back() == '/') {
        fs::create_directories(builder::hostPathOf(path));
      } else {
        fs::create_directories(builder::hostPathOf(path).parent_path());
        writeWholeFile(path, bytesOf("x"));
      }
    } catch (const std::exception& error) {
      return "the host cannot make " + name + ": " + error.what();
    }
  }
  // Checked only once all names are made, against the spelling the directory lists. If "A" and "a"
  // share one entry listed as "A", opening "a" would still succeed, but no listed name equals it.
  for (const std::string& name : names) {
    std::string path = root + "/" + name;
    // With the slash left on, filename() would be empty and match nothing.
    if (path.back() == '/') path.pop_back();
    fs::path entry = builder::hostPathOf(path);
    bool found = false;
    for (const auto& other : fs::directory_iterator(entry.parent_path())) found = found || other.path().filename() == entry.filename();
    if (!found) return "the host's directories keep no two names that differ only in case";
  }
  return "";
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) name += "/";
    names.push_back(name);
  }
  // Directory iteration has no set order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string withLineFeeds(std::string text) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Compacts in place, as kept never passes at. Only a CR directly before LF is dropped:
    // "a\r\r\n" becomes "a\r\n".
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) text[kept++] = text[at];
  }
  text.resize(kept);
  return text;
}

std::string betaIn(TestCharset charset) {
  switch (charset) {
    case TestCharset::utf8: return "\xC3\x9F";
    case TestCharset::latin1: return "\xDF";
    case TestCharset::ascii: return "B";
  }
  return "B";
}

UsageText splitUsage(const std::string& usage, TestCharset charset) {
  // The literals are split after the hex escapes because "\x9C" would otherwise take in the "be"
  // of "bersetzung" as further digits.
  const std::string example = charset == TestCharset::utf8     ? "\"\xC3\x9C" "bersetzung F\xC3\xBC" "r Dos\""
                              : charset == TestCharset::latin1 ? "\"\xDC" "bersetzung F\xFC" "r Dos\""
                                                               : "\"Ubersetzung Fur Dos\"";
  const std::size_t from = usage.find("  --letters=cp437");
  const std::size_t to = usage.find("  --letters=ascii");
  // Without both headings in this order there is nothing to cut, so the text comes back whole.
  if (from == std::string::npos || to == std::string::npos || to < from) return {usage, false};
  const std::string letters = usage.substr(from, to - from);
  return {usage.substr(0, from) + usage.substr(to), letters.find(example) != std::string::npos};
}

std::string builtProgram(const std::string& name) {
  std::string file = name + QUORL_PROGRAM_SUFFIX;
  const char* dir = std::getenv("QUORL_BIN_DIR");
  // A set variable wins for every name, quorl-mkbase included.
  if (dir != nullptr) return std::string(dir) + "/" + file;
  // The tools are built in a folder of their own.
  if (name == "quorl-mkbase") return std::string(QUORL_TOOLS_DIR) + "/" + file;
  return std::string(QUORL_BIN_DIR) + "/" + file;
}

std::string hostPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', host_file::kPathSeparator);
  return path;
}

}  // namespace testing_support
