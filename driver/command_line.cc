#include "driver/command_line.h"

#include <algorithm>
#include <string>
#include <utility>

#include "console/standard_streams.h"
#include "driver/identity.h"
#include "host/host_file.h"
#include "runlog/run_log.h"

namespace {

constexpr std::string_view kHelpWord = "--help";
constexpr std::string_view kVersionWord = "--version";
constexpr std::string_view kDryRunWord = "--dry-run";
constexpr std::string_view kDiffWord = "--diff";
constexpr std::string_view kColourStart = "--color=";
constexpr std::pair<std::string_view, ColourChoice> kColourWords[] = {
    {"auto", ColourChoice::automatic}, {"always", ColourChoice::always}, {"never", ColourChoice::never}};
constexpr std::string_view kLettersWord = "--letters";
constexpr std::pair<std::string_view, Letters> kLettersWords[] = {{"--letters=ascii", Letters::ascii},
                                                                  {"--letters=cp437", Letters::cp437}};
constexpr std::string_view kSuggestKeepWord = "--suggest-keep";
constexpr std::string_view kUndoWord = "--undo";
constexpr std::string_view kNoUndoWord = "--no-undo";
constexpr std::string_view kUndoAllWord = "--undo=all";
constexpr std::string_view kForgetUndoWord = "--forget-undo";
// These ask for the usage only as the whole command line: as one word among
// others they are the sysop's own words, as they always were.
constexpr std::string_view kWholeLineHelpWords[] = {"-h", "/?"};
constexpr std::string_view kOptionStart = "--";

// Each line fits the 80 columns of the screen, so none of them wraps. What an
// unset drive is differs between the systems, and comes from the host.
const std::string_view kUsage[] = {
    "Usage: quorl [-L] [--no-undo] [--letters=cp437]",
    "       quorl [--undo] --dry-run | --diff [--letters=cp437]",
    "             [--color=auto|always|never]",
    "       quorl --undo",
    "       quorl [--letters=cp437] --suggest-keep > QUORL.KEP",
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
    "  --suggest-keep  a preview that writes to standard output a QUORL.KEP made",
    "             from the base: each word as most texts in mixed case write it,",
    "             where a run would write it otherwise, with how many texts do;",
    "             the screen goes to standard error. Make it before the first",
    "             run (or from a backup) and read it before you keep it",
    "  --letters=cp437  recase CP437's eight accented pairs as well, by the same",
    "             rule: \x80/\x87 \x9A/\x81 \x90/\x82 \x8E/\x84 \x8F/\x86 \x92/\x91 \x99/\x94 \xA5/\xA4 (other accented letters,",
    "             such as \x83 or \xE1, have no capital and stay as they are); QUORL.KEP",
    "             then matches them without regard to case too. \"\x9A" "BERSETZUNG F\x9AR",
    "             DOS\" becomes \"\x9A" "bersetzung F\x81r Dos\", not \"\x9A" "bersetzung F\x9Ar Dos\"",
    "  --letters=ascii  the default: only the 26 ASCII letters change case",
    "  --color=auto|always|never",
    "             colour the listing: \"- \" red, \"+ \" green, the letters that",
    "             change in bold; auto (the default) on a terminal only, and not",
    "             when NO_COLOR is set and not empty or TERM is \"dumb\"",
    "  --help     show this text (also -h or /? as the only word)",
    "  --version  show the version, the full name and the licence",
    "Any other word that starts with \"--\" and holds no \"-L\" is refused, and so",
    "is \"--letters\" alone or with any other value.",
    "",
    "Words to keep as written (BBS, ANSI, EGA/VGA, COMMAND.COM) go in QUORL.KEP",
    "beside config.tg, one a line: blanks at the ends are trimmed, a line that",
    "starts with \";\" is a note. They are matched without regard to ASCII case",
    "(with --letters=cp437, nor to that of the eight pairs) where no ASCII letter",
    "or digit is next to them, and put back as written.",
    "",
    "Paths are read as DOS wrote them: a backslash separates directories, and a",
    "name that does not exist as written is matched without regard to case.",
    "A drive letter X: stands for the directory in the environment variable",
    host_file::kUnmappedDriveHelp,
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

// "--letters" with a value it does not know, or with none.
bool isMistypedLetters(const ByteString& argument) {
  std::string_view word = charsOf(argument);
  return word.starts_with(kLettersWord) && (word.size() == kLettersWord.size() || word[kLettersWord.size()] == '=');
}

const Letters* lettersAsked(const ByteString& argument) {
  for (const auto& [word, letters] : kLettersWords) {
    if (isWord(argument, word)) return &letters;
  }
  return nullptr;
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
  bool undoAll = false;
  bool forgetUndo = false;
  bool noUndo = false;
  const ByteString* unknown = nullptr;
  CommandLine line;
  for (const ByteString& word : arguments) {
    if (const Letters* letters = lettersAsked(word)) {
      line.letters = *letters;
    } else if (isWord(word, kHelpWord)) {
      help = true;
    } else if (isWord(word, kVersionWord)) {
      version = true;
    } else if (isWord(word, kDryRunWord)) {
      preview = true;
    } else if (isWord(word, kDiffWord)) {
      diff = true;
    } else if (isWord(word, kUndoWord)) {
      undo = true;
    } else if (isWord(word, kUndoAllWord)) {
      undoAll = true;
    } else if (isWord(word, kForgetUndoWord)) {
      forgetUndo = true;
    } else if (isWord(word, kNoUndoWord)) {
      noUndo = true;
    } else if (isWord(word, kSuggestKeepWord)) {
      line.suggestKeep = true;
    } else if (charsOf(word).starts_with(kColourStart)) {
      auto named = std::find_if(std::begin(kColourWords), std::end(kColourWords),
                                [&](const auto& entry) { return charsOf(word).substr(kColourStart.size()) == entry.first; });
      if (named != std::end(kColourWords)) {
        line.colour = named->second;
      } else if (unknown == nullptr) {
        unknown = &word;
      }
    } else if (startsAsOption(word) && (isMistypedLetters(word) || !asksForTheLog(word))) {
      if (unknown == nullptr) unknown = &word;
    } else {
      line.otherWords.push_back(word);
    }
  }
  if (arguments.size() == 1) {
    for (std::string_view word : kWholeLineHelpWords) help = help || isWord(arguments[0], word);
  }

  if (help) {
    line.request = CommandRequest::help;
  } else if (version) {
    line.request = CommandRequest::version;
  } else if (unknown != nullptr) {
    line.request = CommandRequest::unknownOption;
    line.unknownOption = *unknown;
  } else {
    line.mode = diff ? RunMode::diff : preview || line.suggestKeep ? RunMode::preview : RunMode::rewrite;
    // A suggested keep list only reads the base, whatever else is asked.
    line.action = line.suggestKeep ? RunAction::recase
                  : forgetUndo     ? RunAction::forgetUndo
                  : undoAll        ? RunAction::undoAll
                  : undo           ? RunAction::undo
                                   : RunAction::recase;
    line.journal = noUndo ? JournalUse::none : JournalUse::keep;
  }
  return line;
}

void showHelp(Console& console) {
  console.write(std::string(identity::kProgramName) + " " + std::string(identity::kProgramVersion));
  console.endLine();
  console.endLine();
  for (std::string_view text : kUsage) {
    // An entry may hold several lines, each ended by "\n".
    if (text.ends_with('\n')) text.remove_suffix(1);
    for (std::size_t at = 0, end = 0; end != std::string_view::npos; at = end + 1) {
      end = text.find('\n', at);
      console.write(text.substr(at, end == std::string_view::npos ? end : end - at));
      console.endLine();
    }
  }
  console.flush();
}

void showVersion(Console& console) {
  using namespace identity;
  for (std::string line : {std::string(kCommandName) + " " + std::string(kVersionNumber), std::string(kFullName),
                           std::string(kLicence)}) {
    console.write(line);
    console.endLine();
  }
  console.flush();
}

void showUnknownOption(Bytes word) {
  ByteString line = bytesOf("quorl: unknown option '");
  append(line, word);
  append(line, "' (see quorl --help)");
  writeErrorLine(line);
}
