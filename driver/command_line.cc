#include "driver/command_line.h"

#include <string>

#include "driver/identity.h"

namespace {

constexpr std::string_view kHelpWords[] = {"--help", "-h", "/?"};
constexpr std::string_view kVersionWord = "--version";

// Each line fits the 80 columns of the screen, so none of them wraps.
constexpr std::string_view kUsage[] = {
    "Usage: quorl [-L]",
    "       quorl --help | -h | /?",
    "       quorl --version",
    "",
    "Recases, in place, the file descriptions of a Telegard 3.00 BBS file base:",
    "each description in an area's .FB file list and each text in its .FBE",
    "extended descriptions becomes First Letter Of Each Word. Records keep their",
    "size and their place; no other byte changes.",
    "",
    "Start QUORL in the BBS's main directory, where config.tg lies. It reads the",
    "data directory (which holds fareas.dat) and the file-list directory from",
    "config.tg, and walks every area of fareas.dat.",
    "",
    "  -L         append an entry to the run log QUORL.LOG in the current",
    "             directory; \"-L\" counts anywhere on the line, in either case",
    "  --help     show this text (also -h and /?)",
    "  --version  show the name and version",
    "",
    "Paths are read as DOS wrote them: a backslash separates directories, and a",
    "name that does not exist as written is matched without regard to case.",
    "A drive letter X: stands for the directory in the environment variable",
    "QUORL_DRIVE_X (X upper case); an unset drive is \"Device unavailable\".",
    "For example, with config.tg naming C:\\BBS\\FILES\\ :",
    "  cd /srv/bbs/c/BBS && QUORL_DRIVE_C=/srv/bbs/c quorl -L",
    "",
    "Exit status: 0 after a complete run; 1 when config.tg or fareas.dat is",
    "missing or empty; 2 when a file operation failed and ended the run.",
};

bool isWord(const ByteString& argument, std::string_view word) {
  return charsOf(argument) == word;
}

}  // namespace

CommandRequest commandRequestOf(std::span<const ByteString> arguments) {
  if (arguments.size() != 1) return CommandRequest::run;
  for (std::string_view word : kHelpWords) {
    if (isWord(arguments[0], word)) return CommandRequest::help;
  }
  if (isWord(arguments[0], kVersionWord)) return CommandRequest::version;
  return CommandRequest::run;
}

void showHelp(Console& console) {
  showVersion(console);
  console.endLine();
  for (std::string_view line : kUsage) {
    console.write(line);
    console.endLine();
  }
  console.flush();
}

void showVersion(Console& console) {
  std::string line = std::string(identity::kProgramName) + " " + std::string(identity::kProgramVersion);
  console.write(line);
  console.endLine();
  console.flush();
}
