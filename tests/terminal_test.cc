// The built quorl as a sysop meets it: under a pseudo-terminal (what the
// screen shows, the key prompt after a failure) and through a pipe (the exact
// bytes a log file of the run receives).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <map>

#include "tests/pty_harness.h"
#include "tests/screen_emulator.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

constexpr int kTimeoutMs = 20000;
const std::string kPrompt = "Hit any key to return to system";

// What a locale's character set makes of the few non-ASCII characters the
// run's screen holds: the version's beta and the start of the progress line.
struct LocaleTexts {
  std::string beta;
  std::string progressStart;
};

LocaleTexts textsFor(TestCharset charset) {
  switch (charset) {
    case TestCharset::utf8: return {"\xC3\x9F", "     \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 :"};
    case TestCharset::ascii: return {"B", "     +---- :"};
    case TestCharset::latin1: return {"\xDF", "     +---- :"};
  }
  return {};
}

ScreenEmulator::Decoding decodingFor(TestCharset charset) {
  return charset == TestCharset::utf8 ? ScreenEmulator::Decoding::utf8 : ScreenEmulator::Decoding::singleByte;
}

std::vector<std::string> screenOf(const std::string& output,
                                  ScreenEmulator::Decoding decoding = ScreenEmulator::Decoding::utf8) {
  ScreenEmulator screen(decoding, ScreenEmulator::LineFeed::down);
  screen.feed(output);
  EXPECT_EQ(screen.commandBytes(), 0) << output;
  // A colour never outlives its row: the progress line and every other
  // screen are never coloured.
  EXPECT_EQ(screen.styledLineEnds(), 0) << output;
  return screen.lines();
}

std::vector<std::string> bannerLines(const std::string& beta) {
  return {"", "QUORL 0.9-(" + beta + ")eta Brennick", "Orvane  13 Jul 1995  File base case tool", ""};
}

std::vector<std::string> withBanner(std::vector<std::string> lines, const std::string& beta = "\xC3\x9F") {
  std::vector<std::string> banner = bannerLines(beta);
  lines.insert(lines.begin(), banner.begin(), banner.end());
  return lines;
}

struct TerminalTest : ::testing::Test {
  TempDir dir;

  PtyOptions options(std::vector<std::string> arguments = {}) {
    PtyOptions result;
    result.arguments = std::move(arguments);
    result.directory = dir.path();
    return result;
  }
  static void writeBaseOfFourAreas(const std::string& root) {
    builder::FileBase base;
    base.dataPath = bytesOf("DATA/");
    base.fileListPath = bytesOf("FILES/");
    builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
    games.fileList = concat(builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE ULTIMATE game")),
                            builder::fileListRecord(bytesOf("TETRIS.ZIP"), bytesOf("tetris")));
    games.extDesc = builder::extDescRecord(bytesOf("x"), bytesOf("FOR vga"));
    builder::AreaFiles utilities{bytesOf("Utilities"), bytesOf("UTILITIES"), {}, {}};
    utilities.fileList = builder::fileListRecord(bytesOf("PKZ204G.EXE"), bytesOf("PKZIP 2.04g"));
    builder::AreaFiles texts{bytesOf("Texts"), bytesOf("TEXTS"), {}, {}};
    // A name that would clear the screen and retitle the window if sent raw.
    builder::AreaFiles hostile{bytesOf("Odd"), bytesOf("\x1b[2J\x1b]0;x\x07\x9b" "1m"), {}, {}};
    base.areas = {games, utilities, texts, hostile};
    builder::writeFileBase(root, base);
  }
  void writeBaseWithoutDataDirectory() {
    writeWholeFile(dir.file("config.tg"), builder::configFile(bytesOf("NOWHERE/"), bytesOf("")));
  }
};

TEST_F(TerminalTest, ScreenOfACompleteRunInEachLocale) {
  // The odd area's name as each character set shows it: CP437 glyphs in
  // UTF-8, "?" for the control codes elsewhere, and 0x9B's cent sign as
  // Latin-1 has it or as its stand-in.
  const std::map<TestCharset, std::string> oddName = {
      {TestCharset::utf8, "←[2J←]0;x•¢1m"},
      {TestCharset::ascii, "?[2J?]0;x?c1m"},
      {TestCharset::latin1, "?[2J?]0;x?\xA2" "1m"},
  };
  for (const TestLocale& locale : testLocales()) {
    SCOPED_TRACE(locale.name);
    TempDir base;
    writeBaseOfFourAreas(base.path());
    PtyOptions settings = options();
    settings.directory = base.path();
    settings.environment = locale.environment;
    PtyProcess run(builtProgram("quorl"), settings);
    EXPECT_EQ(run.waitForExit(kTimeoutMs), 0) << run.output();
    LocaleTexts texts = textsFor(locale.charset);
    EXPECT_EQ(screenOf(run.output(), decodingFor(locale.charset)),
              withBanner({"Processing : DATA/FAREAS.DAT", texts.progressStart + " Done. 4 Records",
                          "Changed: 4 of 4 records; quorl --undo puts them back.", ""},
                         texts.beta));
    // Each area was shown in turn, by column moves on the one progress line.
    std::size_t games = run.output().find("\x1b[14G 25%\x1b[29G         \x1b[29GGAMES");
    std::size_t utilities = run.output().find("\x1b[14G 50%\x1b[29G         \x1b[29GUTILITIES");
    std::size_t texts75 = run.output().find("\x1b[14G 75%\x1b[29G         \x1b[29GTEXTS");
    EXPECT_NE(run.output().find("\x1b[14G100%\x1b[29G         \x1b[29G" + oddName.at(locale.charset)),
              std::string::npos);
    EXPECT_NE(games, std::string::npos) << run.output();
    EXPECT_LT(games, utilities);
    EXPECT_LT(utilities, texts75);
    EXPECT_NE(texts75, std::string::npos);
    EXPECT_EQ(run.output().find(kPrompt), std::string::npos);
  }
}

TEST_F(TerminalTest, RunFailureWaitsForOneFreshKey) {
  writeBaseWithoutDataDirectory();
  PtyOptions settings = options();
  settings.echo = false;  // keys typed ahead would otherwise show on the screen
  settings.typedAhead = "x";  // typed while the run works: not an answer to the prompt
  PtyProcess run(builtProgram("quorl"), settings);
  ASSERT_TRUE(run.waitFor(kPrompt, kTimeoutMs)) << run.output();
  struct termios waiting = run.terminalSettings();
  EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO), 0u);  // one key, without Enter
  EXPECT_TRUE(run.stillRunningAfter(700));
  run.send("k");
  EXPECT_EQ(run.waitForExit(kTimeoutMs), 2);
  EXPECT_EQ(screenOf(run.output()),
            withBanner({"", "Path not found (opening NOWHERE/fareas.dat)", "  No such file or directory", "", kPrompt, ""}));
  EXPECT_NE(run.terminalSettings().c_lflag & ICANON, 0u);
}

// A terminal that cannot move a cursor gets finished rows, as a stream
// does; the prompt is one of them, shown before the wait.
TEST_F(TerminalTest, RunFailureOnADumbTerminalShowsThePromptFirst) {
  writeBaseWithoutDataDirectory();
  for (const char* term : {"dumb", ""}) {
    SCOPED_TRACE(term);
    PtyOptions settings = options();
    settings.echo = false;
    if (*term == '\0') {
      settings.term.reset();
    } else {
      settings.term = term;
    }
    PtyProcess run(builtProgram("quorl"), settings);
    ASSERT_TRUE(run.waitFor(kPrompt + "\r\n", kTimeoutMs)) << run.output();
    EXPECT_TRUE(run.stillRunningAfter(300));
    run.send("k");
    EXPECT_EQ(run.waitForExit(kTimeoutMs), 2);
    EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << run.output();
    EXPECT_EQ(screenOf(run.output()),
              withBanner({"", "Path not found (opening NOWHERE/fareas.dat)", "  No such file or directory", "", kPrompt, ""}));
  }
}

TEST_F(TerminalTest, SignalDuringTheWaitRestoresTheTerminal) {
  writeBaseWithoutDataDirectory();
  const int signals[] = {SIGINT, SIGTERM};
  for (int signalNumber : signals) {
    SCOPED_TRACE(signalNumber);
    PtyProcess run(builtProgram("quorl"), options());
    struct termios before = run.terminalSettings();
    ASSERT_TRUE(run.waitFor(kPrompt, kTimeoutMs)) << run.output();
    ASSERT_TRUE(run.stillRunningAfter(300));
    ::kill(run.pid(), signalNumber);
    EXPECT_EQ(run.waitForExit(kTimeoutMs), 128 + signalNumber);
    EXPECT_EQ(run.terminalSettings().c_lflag, before.c_lflag);
  }
}

TEST_F(TerminalTest, NoPromptWhenOutputIsNotTheTerminal) {
  writeBaseWithoutDataDirectory();
  PtyOptions settings = options();
  settings.outputThroughPipe = true;
  PtyProcess run(builtProgram("quorl"), settings);
  EXPECT_EQ(run.waitForExit(kTimeoutMs), 2);
  EXPECT_EQ(run.output().find(kPrompt), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("\nPath not found (opening NOWHERE/fareas.dat)\n  No such file or directory\n"),
            std::string::npos);
}

// Into a pipe the run writes its final screen: each row once, when it is
// final, with LF line ends, no CR and no cursor move, in the locale's
// character set.
TEST_F(TerminalTest, PipeGetsTheFinalScreen) {
  builder::FileBase base;
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("doom"));
  builder::AreaFiles utilities{bytesOf("Utilities"), bytesOf("UTILS"), {}, {}};
  utilities.extDesc = builder::extDescRecord(bytesOf("x"), bytesOf("zip"));
  base.areas = {games, utilities};
  for (const TestLocale& locale : testLocales()) {
    SCOPED_TRACE(locale.name);
    TempDir baseDir;
    builder::writeFileBase(baseDir.path(), base);
    ProcessResult run = runProgram(builtProgram("quorl"), {}, baseDir.path(), locale.environment);
    EXPECT_EQ(run.exitStatus, 0);
    LocaleTexts texts = textsFor(locale.charset);
    EXPECT_EQ(run.output, "\nQUORL 0.9-(" + texts.beta + ")eta Brennick\nOrvane  13 Jul 1995  File base case tool\n\n"
                          "Processing : FAREAS.DAT\n" + texts.progressStart + " Done. 2 Records\n"
                          "Changed: 1 of 2 records; quorl --undo puts them back.\n");
  }
}

// However many areas a run walks, what it writes into a pipe is the few rows
// of its final screen: a cron job's log grows by a few hundred bytes.
TEST_F(TerminalTest, PipeOutputOfALargeBaseIsItsFinalScreen) {
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 5, .areas = 2000, .fileListRecords = 2,
                                                              .extDescRecords = 1}));
  ProcessResult run = runProgram(builtProgram("quorl"), {"-L"}, dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.output.substr(0, 2000);
  EXPECT_LT(run.output.size(), 300u) << run.output.substr(0, 2000);
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < run.output.size();) {
    std::size_t end = run.output.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a row without its line end";
    rows.push_back(run.output.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), 7u) << run.output;
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 5),
            (std::vector<std::string>{"", "QUORL 0.9-(B)eta Brennick", "Orvane  13 Jul 1995  File base case tool", "",
                                      "Processing : DATA/FAREAS.DAT"}));
  EXPECT_TRUE(rows[5].starts_with("     +---- : Done. ")) << rows[5];
  EXPECT_TRUE(rows[5].ends_with(" Records")) << rows[5];
  EXPECT_TRUE(rows[6].starts_with("Changed: ")) << rows[6];
  EXPECT_EQ(run.output.find('\r'), std::string::npos);
}

// The progress line names each area as stored in the area list, not as the
// file is named on disk in a copy from DOS.
TEST_F(TerminalTest, ProgressLineNamesEachAreaAsStored) {
  std::string mainDirectory =
      builder::writeDosFileBase(dir.path(), bytesOf(builder::kSampleMainDirectory), builder::dosSampleBase());
  PtyOptions settings;
  settings.directory = mainDirectory;
  settings.environment = {"QUORL_DRIVE_C=" + dir.file("C")};
  PtyProcess run(builtProgram("quorl"), settings);
  EXPECT_EQ(run.waitForExit(kTimeoutMs), 0) << run.output();
  EXPECT_NE(run.output().find("\x1b[29GComms"), std::string::npos) << run.output();
}

// The usage and the version go out in the locale's character set, into a
// pipe (`quorl --help | less` shows text) as on a terminal, which gets the
// same lines with CR LF.
TEST(CommandLineTest, HelpAndVersionInEachLocale) {
  for (const TestLocale& locale : testLocales()) {
    const std::string beta = locale.charset == TestCharset::utf8    ? "\xC3\x9F"
                             : locale.charset == TestCharset::latin1 ? "\xDF"
                                                                     : "B";
    for (const char* word : {"--version", "--help"}) {
      SCOPED_TRACE(std::string(locale.name) + " " + word);
      TempDir dir;
      ProcessResult piped = runProgram(builtProgram("quorl"), {word}, dir.path(), locale.environment);
      EXPECT_EQ(piped.exitStatus, 0);
      // The usage starts with the name and version as the banner shows them;
      // --version with the command and the bare version number.
      const std::string versionLine =
          std::string_view(word) == "--help" ? "QUORL 0.9-(" + beta + ")eta\n" : std::string("quorl 0.9\n");
      EXPECT_EQ(piped.output.substr(0, versionLine.size()), versionLine);
      // Apart from the beta and the letters of --letters=cp437, shown in the
      // locale's set, the texts are ASCII; CP437's 0xE1 never goes out.
      UsageText rest = splitUsage(piped.output.substr(versionLine.size()), locale.charset);
      for (char c : rest.withoutLetters) EXPECT_TRUE(c == '\n' || (Byte(c) >= 32 && Byte(c) < 127)) << int(Byte(c));
      EXPECT_EQ(rest.showsExample, std::string(word) == "--help") << piped.output;

      PtyOptions options;
      options.arguments = {word};
      options.directory = dir.path();
      options.environment = locale.environment;
      options.translateLineEnds = false;
      PtyProcess onTerminal(builtProgram("quorl"), options);
      EXPECT_EQ(onTerminal.waitForExit(20000), 0);
      std::string expected;
      for (char c : piped.output) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
      EXPECT_EQ(onTerminal.output(), expected);
      EXPECT_TRUE(listTree(dir.path()).empty());
    }
  }
}

}  // namespace

// The listing on a terminal: each row goes above the progress line, which is
// drawn again below it and so stays the last line while the rows scroll; a
// name's control bytes never reach the terminal. The screen left holds the
// banner, the area-list line, the listing, the summary and the preview line.
TEST_F(TerminalTest, ListingScrollsAboveTheProgressLine) {
  builder::FileBase base;
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = concat(builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE ULTIMATE game")),
                          builder::fileListRecord(bytesOf("TETRIS.ZIP"), bytesOf("Tetris")));
  games.extDesc = builder::extDescRecord(bytesOf("x"), bytesOf("FOR vga"));
  builder::AreaFiles hostile{bytesOf("Odd"), bytesOf("\x1b[2J\x07"), {}, {}};
  hostile.fileList = builder::fileListRecord(bytesOf("X.ZIP"), bytesOf("a \x1b]0;x\x07 b"));
  base.areas = {games, hostile};
  builder::writeFileBase(dir.path(), base);
  PtyProcess run(builtProgram("quorl"), options({"--diff"}));
  ASSERT_EQ(run.waitForExit(kTimeoutMs), 0) << run.output();
  const std::string progressStart = textsFor(TestCharset::utf8).progressStart;
  EXPECT_EQ(screenOf(run.output()),
            withBanner({"Processing : FAREAS.DAT", "GAMES: GAMES.FB", "  record 1", "- THE ULTIMATE game",
                        "+ The Ultimate Game", "GAMES: GAMES.FBE", "  record 1", "- FOR vga", "+ for Vga",
                        "←[2J•: ←[2J•.FB", "  record 1", "- a ←]0;x• b", "+ A ←]0;x• B",
                        progressStart + " Done. 4 Records",
                        "Preview: 3 of 4 records would change; nothing was written.", ""}));

  // Just before each row goes above it, the progress line is the last line
  // on the screen and the cursor is on it.
  const std::string& output = run.output();
  const std::string rowStart = "\r\x1b[K";
  ScreenEmulator screen(ScreenEmulator::Decoding::utf8, ScreenEmulator::LineFeed::down);
  std::size_t fed = 0;
  int rowsAbove = 0;
  for (std::size_t at = output.find(rowStart); at != std::string::npos; at = output.find(rowStart, at + 1)) {
    screen.feed(std::string_view(output).substr(fed, at - fed));
    fed = at;
    ++rowsAbove;
    SCOPED_TRACE(rowsAbove);
    EXPECT_TRUE(screen.line(screen.row()).starts_with(progressStart)) << screen.line(screen.row());
    EXPECT_EQ(int(screen.lines().size()), screen.row());
  }
  EXPECT_EQ(rowsAbove, 3 * 3 + 3);
}

namespace {

// `output` without the listing's colour and weight sequences.
std::string withoutStyles(std::string output) {
  for (const char* sequence : {"\x1b[31m", "\x1b[32m", "\x1b[1m", "\x1b[22m", "\x1b[0m"}) {
    for (std::size_t at = output.find(sequence); at != std::string::npos; at = output.find(sequence, at)) {
      output.erase(at, std::strlen(sequence));
    }
  }
  return output;
}

}  // namespace

// --color and the environment decide whether the listing is coloured: the
// "- " row red and the "+ " row green, the letters that change in bold, and
// the colours reset before the row's end. Every other byte is what the same
// preview without colours gives; into a pipe without --color=always that is
// all there is.
TEST_F(TerminalTest, ListingIsColouredAsAsked) {
  ScopedEnvironment noInheritedChoice({{"NO_COLOR", nullptr}});
  builder::FileBase base;
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("THE game"));
  base.areas = {games};
  builder::writeFileBase(dir.path(), base);

  const std::string plainRows[] = {"- THE game", "+ The Game"};
  const std::string colouredRows[] = {"\x1b[31m- T\x1b[1mHE\x1b[22m \x1b[1mg\x1b[22mame\x1b[0m",
                                      "\x1b[32m+ T\x1b[1mhe\x1b[22m \x1b[1mG\x1b[22mame\x1b[0m"};
  enum class Output { terminal, pipe };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Output output;
    std::vector<std::string> environment;
    std::string term;
    bool coloured;
  };
  const Case cases[] = {
      {"never on a terminal", {"--diff", "--color=never"}, Output::terminal, {}, "xterm", false},
      {"auto into a pipe", {"--diff"}, Output::pipe, {}, "xterm", false},
      {"auto on a terminal", {"--diff"}, Output::terminal, {}, "xterm", true},
      {"--color=auto on a terminal", {"--color=auto", "--diff"}, Output::terminal, {}, "xterm", true},
      {"always into a pipe", {"--diff", "--color=always"}, Output::pipe, {}, "xterm", true},
      {"NO_COLOR set", {"--diff"}, Output::terminal, {"NO_COLOR=1"}, "xterm", false},
      {"NO_COLOR empty", {"--diff"}, Output::terminal, {"NO_COLOR="}, "xterm", true},
      {"always despite NO_COLOR", {"--diff", "--color=always"}, Output::terminal, {"NO_COLOR=1"}, "xterm", true},
      {"TERM=dumb", {"--diff"}, Output::terminal, {}, "dumb", false},
  };
  // What each form of output holds without colours.
  std::map<std::string, std::string> plain;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::string output;
    if (row.output == Output::pipe) {
      ProcessResult run = runProgram(builtProgram("quorl"), row.arguments, dir.path(), row.environment);
      ASSERT_EQ(run.exitStatus, 0) << run.output;
      output = run.output;
    } else {
      PtyOptions options = this->options(row.arguments);
      options.environment = row.environment;
      options.term = row.term;
      options.translateLineEnds = false;
      PtyProcess run(builtProgram("quorl"), options);
      ASSERT_EQ(run.waitForExit(kTimeoutMs), 0) << run.output();
      output = run.output();
    }
    // A terminal gets each row after clearing the progress line's row, and
    // CR LF after it; a stream (a pipe, or a terminal that is "dumb") gets
    // finished rows ended by LF.
    const bool redrawn = row.output == Output::terminal && row.term != "dumb";
    const std::string before = redrawn ? "\r\x1b[K" : "\n";
    const std::string after = redrawn ? "\r\n" : "\n";
    for (const std::string& text : row.coloured ? colouredRows : plainRows) {
      EXPECT_NE(output.find(before + text + after), std::string::npos) << text << "\n" << output;
    }
    if (!row.coloured) {
      EXPECT_EQ(output.find("\x1b[3"), std::string::npos) << output;
    }
    if (row.output == Output::pipe && !row.coloured) {
      EXPECT_NE(output.find("\nGAMES: GAMES.FB\n  record 1\n- THE game\n+ The Game\n"), std::string::npos) << output;
      EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    }
    const std::string form = std::to_string(int(row.output)) + row.term;
    if (!row.coloured) plain.emplace(form, output);
    ASSERT_EQ(plain.count(form), 1u) << "a case without colours comes first for each form of output";
    EXPECT_EQ(withoutStyles(output), plain[form]);
  }
}
