#include "driver/command_line.h"

#include <string>

#include "console/standard_streams.h"
#include "driver/identity.h"
#include "runlog/run_log.h"

namespace {

constexpr std::string_view kHelpWord = "--help";
constexpr std::string_view kVersionWord = "--version";
constexpr std::string_view kDryRunWord = "--dry-run";
constexpr std::string_view kDiffWord = "--diff";
constexpr std::string_view kUndoWord = "--undo";
constexpr std::string_view kNoUndoWord = "--no-undo";
// These ask for the usage only as the whole command line: as one word among
// others they are the sysop's own words, as they always were.
constexpr std::string_view kWholeLineHelpWords[] = {"-h", "/?"};
constexpr std::string_view kOptionStart = "--";

// Each line fits the 80 columns of the screen, so none of them wraps.
constexpr std::string_view kUsage[] = {
    "Usage: quorl [-L] [--no-undo]",
    "       quorl [--undo] --dry-run | --diff",
    "       quorl --undo",
    "       quorl --help | -h | /?",
    "       quorl --version",
    "",
    "Recases, in place, the file descriptions of a Telegard 3.00 BBS file base:",
    "each description in an area's .FB file list and each text in its .FBE",
    "extended descriptions becomes First Letter Of Each Word. Records keep their",
    "size and their place; no other byte changes. See what a run would change",
    "with --diff. A run can be undone with quorl --undo; for the first run on a",
    "base, a backup is still wise.",
    "",
    "Start QUORL in the BBS's main directory, where config.tg lies. It reads the",
    "data directory (which holds fareas.dat) and the file-list directory from",
    "config.tg, and walks every area of fareas.dat.",
    "",
    "  -L         append an entry to the run log QUORL.LOG in the current",
    "             directory; \"-L\" counts anywhere on the line, in either case",
    "  --dry-run  preview: read every file but write, create and delete none,",
    "             and end with how many records a run would change; no run log",
    "  --diff     the preview, listing each text that would change: a line for",
    "             each area file, then for each record \"  record N\", the text",
    "             as it is after \"- \" and as a run makes it after \"+ \" (trailing",
    "             NULs and blanks not shown); with --dry-run it is the same",
    "  --undo     put back what the last run changed, from its journal QUORL.UND",
    "             in the current directory, in every record that still holds",
    "             what that run wrote; records changed since stay as they are",
    "  --no-undo  recase without keeping QUORL.UND; an older one is emptied",
    "  --help     show this text (also -h or /? as the only word)",
    "  --version  show the name and version",
    "Any other word that starts with \"--\" and holds no \"-L\" is refused.",
    "",
    "Words to keep as written (BBS, ANSI, EGA/VGA, COMMAND.COM) go in QUORL.KEP",
    "beside config.tg, one a line: blanks at the ends are trimmed, a line that",
    "starts with \";\" is a note. They are matched without regard to ASCII case",
    "where no letter or digit is next to them, and put back as written.",
    "",
    "Paths are read as DOS wrote them: a backslash separates directories, and a",
    "name that does not exist as written is matched without regard to case.",
    "A drive letter X: stands for the directory in the environment variable",
    "QUORL_DRIVE_X (X upper case); an unset one is Windows's own drive X:,",
    "and \"Device unavailable\" where there is no such drive.",
    "For example, with config.tg naming C:\\BBS\\FILES\\ :",
    "  cd /srv/bbs/c/BBS && QUORL_DRIVE_C=/srv/bbs/c quorl --diff | less",
    "  cd /srv/bbs/c/BBS && QUORL_DRIVE_C=/srv/bbs/c quorl -L",
    "",
    "Exit status: 0 after a complete run or preview; 1 when config.tg or",
    "fareas.dat is missing or empty; 2 when a file operation failed and ended",
    "the run, or QUORL.UND could not be written or is damaged; 64 when the",
    "command line held an unknown option.",
};

bool isWord(const ByteString& argument, std::string_view word) {
  return charsOf(argument) == word;
}

bool startsAsOption(const ByteString& argument) {
  return charsOf(argument).starts_with(kOptionStart);
}

// The run log's own test, on the one word: "-L" in either case.
bool asksForTheLog(const ByteString& argument) {
  return logRequested(commandText(std::span<const ByteString>(&argument, 1)));
}

}  // namespace

CommandLine parseCommandLine(std::span<const ByteString> arguments) {
  bool help = false;
  bool version = false;
  bool preview = false;
  bool diff = false;
  bool undo = false;
  bool noUndo = false;
  const ByteString* unknown = nullptr;
  for (const ByteString& word : arguments) {
    if (isWord(word, kHelpWord)) {
      help = true;
    } else if (isWord(word, kVersionWord)) {
      version = true;
    } else if (isWord(word, kDryRunWord)) {
      preview = true;
    } else if (isWord(word, kDiffWord)) {
      diff = true;
    } else if (isWord(word, kUndoWord)) {
      undo = true;
    } else if (isWord(word, kNoUndoWord)) {
      noUndo = true;
    } else if (unknown == nullptr && startsAsOption(word) && !asksForTheLog(word)) {
      unknown = &word;
    }
  }
  if (arguments.size() == 1) {
    for (std::string_view word : kWholeLineHelpWords) help = help || isWord(arguments[0], word);
  }

  CommandLine line;
  if (help) {
    line.request = CommandRequest::help;
  } else if (version) {
    line.request = CommandRequest::version;
  } else if (unknown != nullptr) {
    line.request = CommandRequest::unknownOption;
    line.unknownOption = *unknown;
  } else {
    line.mode = diff ? RunMode::diff : preview ? RunMode::preview : RunMode::rewrite;
    line.action = undo ? RunAction::undo : RunAction::recase;
    line.journal = noUndo ? JournalUse::emptyOnly : JournalUse::keep;
  }
  return line;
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

void showUnknownOption(Bytes word) {
  ByteString line = bytesOf("quorl: unknown option '");
  append(line, word);
  append(line, "' (see quorl --help)");
  writeErrorLine(line);
}
