/*
 * Turns the words of the command line into one CommandLine value, and writes the help, the version
 * and the refusal. parseCommandLine opens and prints nothing: it sorts each word in one pass into
 * flags, settings, a refusal or the other words, and settles what they mean together only after
 * the last word, so the order of different options does not matter. The usage text and the version
 * go through the Console, while a refusal goes to standard error. Nothing is kept between calls;
 * the word tables are constants.
 */
#include "driver/command_line.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "console/standard_streams.h"
#include "driver/identity.h"
#include "host/host_file.h"

namespace {

constexpr std::string_view kHelpWord = "--help";
constexpr std::string_view kVersionWord = "--version";
constexpr std::string_view kDryRunWord = "--dry-run";
constexpr std::string_view kDiffWord = "--diff";
constexpr std::string_view kColourWord = "--color";
// The "=" belongs to the prefix, so "--colour" or "--colors" does not match here and is refused as
// an unknown option, not as a bad colour value.
constexpr std::string_view kColourStart = "--color=";
constexpr std::string_view kColourRefusal = "quorl: --color takes auto, always or never";
// Compared byte for byte with what follows "--color=", so "--color=Always" and an empty "--color="
// are both refused.
constexpr std::pair<std::string_view, ColourChoice> kColourWords[] = {
    {"auto", ColourChoice::automatic}, {"always", ColourChoice::always}, {"never", ColourChoice::never}};
// Whole words, value included: "--letters=latin" matches neither entry and falls through to the
// unknown-option refusal, where a bad colour value gets a message of its own.
constexpr std::pair<std::string_view, Letters> kLettersWords[] = {{"--letters=ascii", Letters::ascii},
                                                                  {"--letters=cp437", Letters::cp437}};
constexpr std::string_view kSuggestKeepWord = "--suggest-keep";
constexpr std::string_view kUndoWord = "--undo";
constexpr std::string_view kNoUndoWord = "--no-undo";
// The short help words, wherever they stand; the system may add its own
// (isSystemHelpWord).
constexpr std::string_view kHelpWords[] = {"-h", "-?", "/?"};
constexpr std::string_view kUndoAllWord = "--undo=all";
constexpr std::string_view kForgetUndoWord = "--forget-undo";
constexpr std::string_view kOptionStart = "--";

// Each line fits the 80 columns of the screen, so none of them wraps. What
// differs between the systems (what an unset drive is, the help words, the
// examples) comes from the host and the console.
const std::string_view kUsage[] = {
    "Usage: quorl [-L] [--no-undo] [--letters=cp437]",
    "       quorl --dry-run | --diff [--letters=cp437] [--color[=auto|always|never]]",
    "       quorl --undo | --undo=all [--dry-run | --diff]",
    "       quorl --forget-undo",
    "       quorl --suggest-keep [--letters=cp437] > QUORL.NEW",
    "       quorl --help | -h | -? | /?",
    "       quorl --version",
    "",
    "Recases, in place, the file descriptions of a Telegard 3.00 BBS file base:",
    "each description in an area's .FB file list and each text in its .FBE",
    "extended descriptions becomes First Letter Of Each Word. Records keep their",
    "size and their place; no other byte changes. A run REWRITES THE BASE: see",
    "first what it would change with --diff. QUORL.UND keeps each run until it",
    "is undone (quorl --undo); for the first run on a base, a backup is still",
    "wise.",
    "",
    "Start QUORL in the BBS's main directory, where config.tg lies. It reads the",
    "data directory (which holds fareas.dat) and the file-list directory from",
    "config.tg, and walks every area of fareas.dat. With no option, it runs.",
    "",
    "  -L, -l     the run: append an entry to the run log QUORL.LOG",
    "  --dry-run  preview: read every file but write, create and delete none,",
    "             and end with how many records a run would change; no run log",
    "  --diff     the preview, listing each text that would change: a line for",
    "             each area file, then for each record \"  record N\", the text",
    "             as it is after \"- \" and as a run makes it after \"+ \" (trailing",
    "             NULs and blanks not shown); with --dry-run it is the same",
    "  --undo     put back what the last run not yet undone changed, from the",
    "             journal QUORL.UND beside config.tg, in every record that still",
    "             holds what that run wrote; records changed since stay as they",
    "             are. Again: the run before it. With --dry-run or --diff: only",
    "             show what it would put back",
    "  --undo=all put back every run QUORL.UND keeps, newest first",
    "  --no-undo  a run that adds nothing to QUORL.UND; the runs before stay",
    "             undoable. QUORL.UND keeps at most 64 runs and at most the size",
    "             of the base's area files; the oldest whole runs go first",
    "  --forget-undo  empty QUORL.UND: no run kept there can be undone after it",
    "  --suggest-keep  a preview that writes to standard output a keep list made",
    "             from the base: each word as most texts in mixed case write it,",
    "             where a run would write it otherwise, after a note \"T of U",
    "             texts\" (T texts write it so, of the U that hold the word); then",
    "             a line \"; File names\" and the file names. The screen goes to",
    "             standard error. Make it before the first run (or from a",
    "             backup), into a new file, and READ IT before you use it:",
    "               quorl --suggest-keep > QUORL.NEW",
    "             then rename QUORL.NEW to QUORL.KEP, or add what you want to",
    "             an existing QUORL.KEP with >>; never > QUORL.KEP itself",
    "  --letters=cp437  recase CP437's eight accented pairs as well, by the same",
    "             rule: \x80/\x87 \x9A/\x81 \x90/\x82 \x8E/\x84 \x8F/\x86 \x92/\x91 \x99/\x94 \xA5/\xA4 (other accented letters,",
    "             such as \x83 or \xE1, have no capital and stay as they are); QUORL.KEP",
    "             then matches them without regard to case too. \"\x9A" "BERSETZUNG F\x9AR",
    "             DOS\" becomes \"\x9A" "bersetzung F\x81r Dos\", not \"\x9A" "bersetzung F\x9Ar Dos\"",
    "  --letters=ascii  the default: only the 26 ASCII letters change case",
    "  --color[=auto|always|never]",
    "             colour the listing: \"- \" red, \"+ \" green, the letters that",
    "             change in bold; auto (the default) on a terminal only, and not",
    "             when NO_COLOR is set and not empty or TERM is \"dumb\"; --color",
    "             alone is always",
    "  --help     show this text (also -h, -? or /?%HELPWORDS%)",
    "  --version  show the version, the full name and the licence",
    "Any other word that starts with \"--\", and any other \"-\" or \"/\" with one",
    "character (-n, /q), is refused: nothing is opened, exit status 64. Any",
    "other word starts nothing by itself; one that holds \"-L\" (in either case)",
    "asks for the run log, as under DOS (X-LIST).",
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
    host_file::kExamplesHelp,
    "",
    "Exit status: 0 after a complete run or preview; 1 when config.tg or",
    "fareas.dat is missing or empty; 2 when a file operation failed and ended",
    "the run, QUORL.UND could not be written or is damaged, or standard output",
    "could not be written; 64 when the command line was refused; 130 after",
    "Ctrl-C and 143 after SIGTERM stopped it, once the write in hand was made;",
    "141 when the reader of a preview, a listing, a keep list or this text went",
    "away.",
};

// An exact comparison of bytes, case included: "--Help" is not the help word and ends up refused
// as an unknown option.
bool isWord(const ByteString& argument, std::string_view word) {
  return charsOf(argument) == word;
}

bool startsAsOption(const ByteString& argument) {
  return charsOf(argument).starts_with(kOptionStart);
}

// Returns a pointer into kLettersWords, or null when the word is no letters option. The loop must
// bind its entries by reference: with a copy the pointer would dangle once the function returns.
const Letters* lettersAsked(const ByteString& argument) {
  for (const auto& [word, letters] : kLettersWords) {
    if (isWord(argument, word)) return &letters;
  }
  return nullptr;
}

// Both cases of the letter are listed because isWord does not fold case. "/L" is not among them,
// so it is refused as a short option.
bool isLogWord(const ByteString& argument) { return isWord(argument, "-L") || isWord(argument, "-l"); }

bool isHelpWord(const ByteString& argument) {
  return std::find(std::begin(kHelpWords), std::end(kHelpWords), charsOf(argument)) != std::end(kHelpWords) ||
         isSystemHelpWord(argument);
}

// "-n", "/q": the form of a short option, which QUORL has only in -L and the
// help words; any other is a mistyped option, never a word of the sysop's.
bool isShortOptionForm(const ByteString& argument) {
  // Exactly two bytes, so a lone "-" and a longer word such as "-LX" or "/games" do not have this
  // form and pass as other words. "-L" and "-?" do have it, which is why the caller must rule out
  // the log word and test the help words first.
  return argument.size() == 2 && (argument[0] == '-' || argument[0] == '/');
}

// The refusal's line: "quorl: unknown option '-x'; quorl --help lists the
// options", the word's bytes outside printable ASCII escaped.
ByteString unknownOptionLine(Bytes word) {
  // The word goes in as typed. writeErrorLine escapes the whole line when it is shown; escaping
  // here as well would double every backslash twice.
  ByteString line = bytesOf("quorl: unknown option '");
  append(line, word);
  append(line, "'; quorl --help lists the options");
  return line;
}

}  // namespace

// Help wins over version, version over a refusal, and a refusal over any run, wherever the words
// stand. For the first three, mode, action and journal keep the values CommandLine starts with, so
// a caller must look at the request before it reads them.
CommandLine parseCommandLine(std::span<const ByteString> arguments) {
  bool help = false;
  bool version = false;
  bool preview = false;
  bool diff = false;
  bool undo = false;
  bool undoAll = false;
  bool forgetUndo = false;
  bool noUndo = false;
  std::optional<ByteString> refusal;
  // Keeps the first refusal only: for "-n --bogus" the message names "-n". The loop goes on after
  // it, because a later "--help" or "--version" still has to be seen.
  auto refuse = [&](ByteString line) {
    if (!refusal) refusal = std::move(line);
  };
  CommandLine line;
  for (const ByteString& word : arguments) {
    // The tests run from the particular to the general. Every known word must be tried before the
    // catch-all for "--" and short options below, or it would be refused there.
    if (const Letters* letters = lettersAsked(word)) {
      // Set at once, so the last letters option given wins, as with the colour.
      line.letters = *letters;
    } else if (isWord(word, kHelpWord) || isHelpWord(word)) {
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
    } else if (isWord(word, kColourWord)) {
      // "--color" alone overrides an earlier value: "--color=never --color" ends as always.
      line.colour = ColourChoice::always;
    } else if (charsOf(word).starts_with(kColourStart)) {
      // Must come before the test for "--", which this word would pass too. For "--color=auto" the
      // eight bytes of the prefix are cut off and "auto" is looked up.
      auto named = std::find_if(std::begin(kColourWords), std::end(kColourWords),
                                [&](const auto& entry) { return charsOf(word).substr(kColourStart.size()) == entry.first; });
      if (named != std::end(kColourWords)) {
        line.colour = named->second;
      } else {
        refuse(bytesOf(kColourRefusal));
      }
    } else if (startsAsOption(word) || (isShortOptionForm(word) && !isLogWord(word))) {
      // Reached by "--" itself, by any unmatched word that starts with it, and by two-byte words
      // such as "/q".
      refuse(unknownOptionLine(word));
    } else {
      // "-L" and "-l" land here too, with no flag of their own; whoever reads otherWords has to
      // look for the log request in them.
      line.otherWords.push_back(word);
    }
  }

  if (help) {
    line.request = CommandRequest::help;
  } else if (version) {
    line.request = CommandRequest::version;
  } else if (refusal) {
    line.request = CommandRequest::refused;
    line.refusal = std::move(*refusal);
  } else {
    // The listing wins over the plain preview, so "--dry-run --diff" is diff, and "--suggest-keep"
    // without "--diff" is preview, never a rewrite. Mode and action are chosen apart: "--undo
    // --diff" gives the undo action in diff mode. Of several actions the first in the chain below
    // is taken without a refusal, so "--undo --undo=all" undoes all.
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
    // With the last "\n" gone, an entry "a\nb\n" gives "a" and "b" and no blank line after them,
    // while an empty entry still passes once and gives one blank line. After the last piece end is
    // npos and at wraps to 0, but the condition stops the loop before at is used.
    for (std::size_t at = 0, end = 0; end != std::string_view::npos; at = end + 1) {
      end = text.find('\n', at);
      std::string line(text.substr(at, end == std::string_view::npos ? end : end - at));
      if (std::size_t words = line.find("%HELPWORDS%"); words != std::string::npos) {
        // 11 is the length of "%HELPWORDS%", and must change with the placeholder. Where the
        // system adds no help words the replacement is empty and the text closes up to "/?)".
        line.replace(words, 11, kSystemHelpWords);
      }
      console.write(line);
      console.endLine();
    }
  }
  console.flush();
}

void showVersion(Console& console) {
  using namespace identity;
  // The list holds std::string copies, joined or converted from the identity constants, and lives
  // until the loop ends.
  for (std::string line : {std::string(kCommandName) + " " + std::string(kVersionNumber), std::string(kFullName),
                           std::string(kLicence)}) {
    console.write(line);
    console.endLine();
  }
  console.flush();
}

// Meant for a line whose request is refused, since only then does parseCommandLine fill in the
// refusal. It takes no Console, so the message stays out of redirected standard output.
void showRefusal(const CommandLine& line) { writeErrorLine(line.refusal); }
