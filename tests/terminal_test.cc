// The built quorl as a sysop meets it: under a pseudo-terminal (what the
// screen shows, the key prompt after a failure) and through a pipe (the exact
// bytes a log file of the run receives).
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/pty_harness.h"
#include "tests/screen_emulator.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

constexpr int kTimeoutMs = 20000;
const std::string kPrompt = "Hit any key to return to system";
// The start of the progress line as a CP437 stream carries it.
const std::string kStart = "     \xC0\xC4\xC4\xC4\xC4 :";

std::vector<std::string> screenOf(const std::string& output) {
  ScreenEmulator screen(ScreenEmulator::Decoding::utf8, ScreenEmulator::LineFeed::down);
  screen.feed(output);
  EXPECT_EQ(screen.commandBytes(), 0) << output;
  return screen.lines();
}

const std::vector<std::string> kBannerLines = {"", "QUORL 0.9-(ß)eta Brennick", "Orvane  13 Jul 1995  File base case tool",
                                               ""};

std::vector<std::string> withBanner(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kBannerLines.begin(), kBannerLines.end());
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
  void writeBaseOfFourAreas() {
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
    builder::writeFileBase(dir.path(), base);
  }
  void writeBaseWithoutDataDirectory() {
    writeWholeFile(dir.file("config.tg"), builder::configFile(bytesOf("NOWHERE/"), bytesOf("")));
  }
};

TEST_F(TerminalTest, ScreenOfACompleteRun) {
  writeBaseOfFourAreas();
  PtyProcess run(builtProgram("quorl"), options());
  EXPECT_EQ(run.waitForExit(kTimeoutMs), 0) << run.output();
  EXPECT_EQ(screenOf(run.output()), withBanner({"Processing : DATA/FAREAS.DAT", "     └──── : Done. 4 Records", ""}));
  // Each area was shown in turn, by column moves on the one progress line.
  std::size_t games = run.output().find("\x1b[14G 25%\x1b[29G         \x1b[29GGAMES");
  std::size_t utilities = run.output().find("\x1b[14G 50%\x1b[29G         \x1b[29GUTILITIES");
  std::size_t texts = run.output().find("\x1b[14G 75%\x1b[29G         \x1b[29GTEXTS");
  // The odd name arrives as the glyphs a CP437 screen shows for its bytes.
  EXPECT_NE(run.output().find("\x1b[14G100%\x1b[29G         \x1b[29G←[2J←]0;x•¢1m"), std::string::npos);
  EXPECT_NE(games, std::string::npos) << run.output();
  EXPECT_LT(games, utilities);
  EXPECT_LT(utilities, texts);
  EXPECT_NE(texts, std::string::npos);
  EXPECT_EQ(run.output().find(kPrompt), std::string::npos);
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
            withBanner({"", "Path not found (creating NOWHERE/fareas.dat)", "", kPrompt, ""}));
  EXPECT_NE(run.terminalSettings().c_lflag & ICANON, 0u);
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
  EXPECT_NE(run.output().find("\nPath not found (creating NOWHERE/fareas.dat)\n"), std::string::npos);
}

// Into a pipe the console writes the CP437 bytes, and each column move is a
// CR followed by the cells before the target column.
TEST_F(TerminalTest, BytesThroughAPipe) {
  builder::FileBase base;
  builder::AreaFiles games{bytesOf("Games"), bytesOf("GAMES"), {}, {}};
  games.fileList = builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("doom"));
  builder::AreaFiles utilities{bytesOf("Utilities"), bytesOf("UTILS"), {}, {}};
  utilities.extDesc = builder::extDescRecord(bytesOf("x"), bytesOf("zip"));
  base.areas = {games, utilities};
  builder::writeFileBase(dir.path(), base);

  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path());
  EXPECT_EQ(run.exitStatus, 0);
  const std::string at50 = kStart + "  50% Analyzing ";
  const std::string at100 = kStart + " 100% Analyzing ";
  const std::string expected =
      "\nQUORL 0.9-(\xE1)eta Brennick\nOrvane  13 Jul 1995  File base case tool\n\n"
      "Processing : FAREAS.DAT\n" +
      kStart + "      Analyzing " +
      "\r" + kStart + " " + " 50%" + "\r" + at50 + "         " + "\r" + at50 + "GAMES" +
      "\r" + kStart + " " + "100%" + "\r" + at100 + "         " + "\r" + at100 + "UTILS" +
      "\r" + kStart + " " + std::string(50, ' ') + "\r" + kStart + " " + "Done." + " 2 " + "Records" + "\n";
  EXPECT_EQ(run.output, expected);
}

}  // namespace
