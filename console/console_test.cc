#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "console/cp437.h"
#include "console/progress_display.h"
#include "tests/screen_emulator.h"
#include "tests/test_support.h"

namespace {

using testing_support::ScopedEnvironment;

// A line of the screen from pieces placed at their columns, blanks between;
// trailing blanks dropped, as the emulator gives lines.
std::string lineOf(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string cells(80, ' ');
  for (const auto& [column, text] : pieces) cells.replace(std::size_t(column - 1), text.size(), text);
  while (!cells.empty() && cells.back() == ' ') cells.pop_back();
  return cells;
}

std::string repeated(char c, std::size_t count) { return std::string(count, c); }
// "abcdefghij..." repeated: every column of a long name is told apart.
std::string lettered(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += char('a' + i % 26);
  return text;
}

const std::string kStart = "     \xC0\xC4\xC4\xC4\xC4 :";
const std::string kProgressStart = lineOf({{1, kStart}, {19, "Analyzing"}});

// What the host shows of CP437 `cells` in `mode`.
std::string shown(const std::string& cells, ConsoleMode mode) {
  std::string text;
  for (char c : cells) {
    Byte b = Byte(c);
    switch (mode) {
      case ConsoleMode::terminalUtf8: text += cp437ToUtf8(b); break;
      case ConsoleMode::terminalBytes: text += char(terminalSafeByte(b)); break;
      case ConsoleMode::stream: text += c; break;
    }
  }
  return text;
}

struct Rendering {
  std::string bytes;                  // what the host was sent
  std::string modelLine;              // the model's line of the cursor
  int modelColumn = 0;
};

// Runs `operations` on a console of `mode` writing into a temporary file.
Rendering render(ConsoleMode mode, const std::function<void(Console&, ProgressDisplay&)>& operations) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  Rendering result;
  {
    Console console(::fileno(file), mode);
    ProgressDisplay display(console);
    operations(console, display);
    console.flush();
    result.modelLine.assign(console.line().begin(), console.line().end());
    while (!result.modelLine.empty() && result.modelLine.back() == ' ') result.modelLine.pop_back();
    result.modelColumn = console.column();
  }
  std::rewind(file);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) result.bytes.append(buffer, n);
  std::fclose(file);
  return result;
}

ScreenEmulator emulatorFor(ConsoleMode mode) {
  return ScreenEmulator(mode == ConsoleMode::terminalUtf8 ? ScreenEmulator::Decoding::utf8
                                                          : ScreenEmulator::Decoding::singleByte,
                        // A file is looked at with `cat`, whose LFs the tty turns into CR LF.
                        mode == ConsoleMode::stream ? ScreenEmulator::LineFeed::downAndReturn
                                                    : ScreenEmulator::LineFeed::down);
}

const ConsoleMode kModes[] = {ConsoleMode::terminalUtf8, ConsoleMode::terminalBytes, ConsoleMode::stream};

const char* modeName(ConsoleMode mode) {
  switch (mode) {
    case ConsoleMode::terminalUtf8: return "UTF-8 terminal";
    case ConsoleMode::terminalBytes: return "single-byte terminal";
    case ConsoleMode::stream: return "stream";
  }
  return "?";
}

Bytes view(const std::string& text) { return Bytes(reinterpret_cast<const Byte*>(text.data()), text.size()); }

struct ScreenCase {
  const char* name;
  std::function<void(Console&, ProgressDisplay&)> operations;
  std::vector<std::string> lines;  // CP437 cells of every line from the first
  int row;
  int column;
};

// In every mode the host ends up showing exactly the model's screen, with the
// cursor where the model has it and no wrap left pending.
TEST(ConsoleTest, HostShowsTheModelsScreen) {
  const std::string path75 = repeated('D', 75);
  const std::string name53 = lettered(53);
  const std::string name52 = lettered(52);
  const std::string name40 = lettered(40);
  const ScreenCase cases[] = {
      {"text and line ends",
       [](Console& c, ProgressDisplay&) {
         c.writeItem("ab");
         c.endLine();
         c.write("c");
       },
       {"ab", "c"}, 2, 2},
      {"a character in column 80 moves the cursor to the next line",
       [](Console& c, ProgressDisplay&) { c.write(repeated('x', 80)); },
       {repeated('x', 80), ""}, 2, 1},
      {"text past column 80 goes on at column 1",
       [](Console& c, ProgressDisplay&) { c.writeItem(repeated('x', 83)); },
       {repeated('x', 80), "xxx"}, 2, 4},
      {"moving to a column changes no cell",
       [](Console& c, ProgressDisplay&) {
         c.write("abcdef");
         c.moveToColumn(3);
         c.write("X");
         c.moveToColumn(10);
       },
       {"abXdef"}, 1, 10},
      {"an item longer than the room left starts a new line",
       [](Console& c, ProgressDisplay&) {
         c.write(repeated('x', 70));
         c.writeItem("0123456789A");
       },
       {repeated('x', 70), "0123456789A"}, 2, 12},
      {"an item that just fits stays on the line",
       [](Console& c, ProgressDisplay&) {
         c.write(repeated('x', 70));
         c.writeItem("0123456789");
       },
       {repeated('x', 70) + "0123456789", ""}, 2, 1},
      {"the area-list line and the start of the progress line",
       [](Console&, ProgressDisplay& d) { d.showStart(view("C:\\BBS\\DATA\\")); },
       {"Processing : C:\\BBS\\DATA\\FAREAS.DAT", kProgressStart}, 2, 29},
      {"a long dataPath wraps; the progress line starts after it",
       [&](Console&, ProgressDisplay& d) { d.showStart(view(path75)); },
       {"Processing : " + repeated('D', 67), repeated('D', 8) + "FAREAS.DAT", kProgressStart}, 3, 29},
      {"an area-list line of exactly 80 columns leaves an empty line",
       [&](Console&, ProgressDisplay& d) { d.showStart(view(repeated('D', 57))); },
       {"Processing : " + repeated('D', 57) + "FAREAS.DAT", "", kProgressStart}, 3, 29},
      {"percent and name",
       [](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view("GAMES"), 42, 100);
       },
       {"Processing : FAREAS.DAT", lineOf({{1, kStart}, {15, "42%"}, {19, "Analyzing GAMES"}})}, 2, 34},
      {"nine blanks clear a name of up to nine characters",
       [](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view("UTILITIES"), 411, 822);
         d.showAreaProgress(view("AB"), 822, 822);
       },
       {"Processing : FAREAS.DAT", lineOf({{1, kStart}, {14, "100%"}, {19, "Analyzing AB"}})}, 2, 31},
      {"of a longer name what lies beyond column 37 stays",
       [](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view("ABCDEFGHIJKLMN"), 411, 822);
         d.showAreaProgress(view("XY"), 822, 822);
       },
       {"Processing : FAREAS.DAT", lineOf({{1, kStart}, {14, "100%"}, {19, "Analyzing XY"}, {38, "JKLMN"}})}, 2,
       31},
      {"an empty name leaves only the nine blanks",
       [](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view("GAMES"), 411, 822);
         d.showAreaProgress(view(""), 822, 822);
       },
       {"Processing : FAREAS.DAT", lineOf({{1, kStart}, {14, "100%"}, {19, "Analyzing"}})}, 2, 29},
      {"a name that fills column 80 exactly stays on the progress line",
       [&](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view(name52), 411, 822);
       },
       {"Processing : FAREAS.DAT", lineOf({{1, kStart}, {15, "50%"}, {19, "Analyzing"}, {29, name52}}), ""}, 3, 1},
      {"a name too long for the line starts the next one, and later moves work there",
       [&](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view(name53), 411, 822);
         d.showAreaProgress(view("GAMES"), 822, 822);
       },
       {"Processing : FAREAS.DAT", lineOf({{1, kStart}, {15, "50%"}, {19, "Analyzing"}}),
        lineOf({{1, name53}, {14, "100%"}, {29, "GAMES    "}})},
       3, 34},
      {"the summary after a long name on its own line",
       [&](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view(name53), 411, 411);
         d.showSummary(0);
       },
       {"Processing : FAREAS.DAT", lineOf({{1, kStart}, {14, "100%"}, {19, "Analyzing"}}),
        lineOf({{1, name53.substr(0, 13)}, {14, "Done. 0 Records"}}), ""},
       4, 1},
      {"the summary's 50 blanks reach column 63",
       [&](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view(name40), 411, 411);
         d.showSummary(1234);
       },
       {"Processing : FAREAS.DAT", lineOf({{1, kStart}, {14, "Done. 1234 Records"}, {64, name40.substr(35)}}), ""}, 3,
       1},
      {"a run with no area record",
       [](Console&, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showSummary(0);
       },
       {"Processing : FAREAS.DAT", kStart + " Done. 0 Records", ""}, 3, 1},
  };
  for (const ScreenCase& row : cases) {
    for (ConsoleMode mode : kModes) {
      SCOPED_TRACE(std::string(row.name) + " / " + modeName(mode));
      Rendering rendering = render(mode, row.operations);
      ScreenEmulator screen = emulatorFor(mode);
      screen.feed(rendering.bytes);
      std::vector<std::string> expected;
      for (const std::string& line : row.lines) expected.push_back(shown(line, mode));
      EXPECT_EQ(screen.lines(), expected);
      EXPECT_EQ(screen.row(), row.row);
      EXPECT_EQ(screen.column(), row.column);
      EXPECT_FALSE(screen.wrapPending());
      EXPECT_EQ(screen.commandBytes(), 0);
      // The model's own line and cursor agree with what the host shows.
      EXPECT_EQ(shown(rendering.modelLine, mode), expected[std::size_t(row.row - 1)]);
      EXPECT_EQ(rendering.modelColumn, row.column);
    }
  }
}

// A file name may hold any byte. A terminal gets none that it could obey;
// a stream gets the bytes as stored.
TEST(ConsoleTest, DataBytesNeverDriveATerminal) {
  std::string name = "\x1b[2J\x07\x7f";
  name += '\0';
  name += "\x9b" "31m\x08\r\n\x1b]0;x\x07\xe1";
  for (ConsoleMode mode : kModes) {
    SCOPED_TRACE(modeName(mode));
    Rendering rendering = render(mode, [&](Console&, ProgressDisplay& d) {
      d.showStart(view(name));
      d.showAreaProgress(view(name), 1, 1);
    });
    ScreenEmulator screen = emulatorFor(mode);
    screen.feed(rendering.bytes);
    if (mode == ConsoleMode::stream) {
      EXPECT_NE(rendering.bytes.find("Processing : " + name + "FAREAS.DAT\n"), std::string::npos);
      continue;
    }
    EXPECT_EQ(screen.commandBytes(), 0);
    EXPECT_EQ(screen.lines(),
              (std::vector<std::string>{shown("Processing : " + name + "FAREAS.DAT", mode),
                                        shown(lineOf({{1, kStart}, {14, "100%"}, {19, "Analyzing"}, {29, name}}), mode)}));
  }
  // Spot checks of the glyphs a UTF-8 terminal is sent.
  EXPECT_EQ(cp437ToUtf8(0xC0), "\u2514");  // └
  EXPECT_EQ(cp437ToUtf8(0xC4), "\u2500");  // ─
  EXPECT_EQ(cp437ToUtf8(0xE1), "\u00df");  // ß
  EXPECT_EQ(cp437ToUtf8(0x1B), "\u2190");  // ←
  EXPECT_EQ(cp437ToUtf8(0x7F), "\u2302");  // ⌂
  EXPECT_EQ(cp437ToUtf8(0x9B), "\u00a2");  // ¢
}

// Every byte a UTF-8 terminal is sent for a CP437 byte is one printable
// character of one cell.
TEST(ConsoleTest, EveryCp437ByteIsOneUtf8Character) {
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    ScreenEmulator screen(ScreenEmulator::Decoding::utf8, ScreenEmulator::LineFeed::down);
    screen.feed(cp437ToUtf8(Byte(value)));
    EXPECT_EQ(screen.commandBytes(), 0);
    EXPECT_EQ(screen.column(), 2);
  }
}

// Each update reaches the host when the call returns: a sysop watching sees
// the area in hand while its files are worked on.
TEST(ConsoleTest, EachUpdateIsSentWhenItIsShown) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Console console(::fileno(file), ConsoleMode::stream);
  ProgressDisplay display(console);
  auto sent = [&] {
    std::string bytes(std::size_t(::lseek(::fileno(file), 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(::fileno(file), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return bytes;
  };
  display.showStart(view(""));
  EXPECT_EQ(sent(), "Processing : FAREAS.DAT\n" + kStart + "      Analyzing ");
  display.showAreaProgress(view("GAMES"), 1, 2);
  EXPECT_EQ(sent().substr(sent().rfind('\r')), "\r" + kStart + "  50% Analyzing GAMES");
  display.showSummary(7);
  EXPECT_EQ(sent().substr(sent().rfind('\r')), "\r" + kStart + " Done. 7 Records\n");
  std::fclose(file);
}

TEST(ConsoleTest, ModeFollowsTheOutputAndTheLocale) {
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* name;
    bool onTerminal;
    const char* term;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    ConsoleMode mode;
  };
  const Case cases[] = {
      {"a UTF-8 terminal", true, "xterm", nullptr, nullptr, "C.UTF-8", ConsoleMode::terminalUtf8},
      {"utf8 spelt without the dash", true, "xterm", nullptr, nullptr, "en_GB.utf8", ConsoleMode::terminalUtf8},
      {"LC_ALL comes first", true, "xterm", "C", nullptr, "C.UTF-8", ConsoleMode::terminalBytes},
      {"then LC_CTYPE", true, "xterm", nullptr, "de_DE.UTF-8", "C", ConsoleMode::terminalUtf8},
      {"an empty variable counts as unset", true, "xterm", "", nullptr, "C.UTF-8", ConsoleMode::terminalUtf8},
      {"no locale at all", true, "xterm", nullptr, nullptr, nullptr, ConsoleMode::terminalBytes},
      {"a Latin-1 terminal", true, "linux", nullptr, nullptr, "de_DE.ISO-8859-1", ConsoleMode::terminalBytes},
      {"a dumb terminal", true, "dumb", nullptr, nullptr, "C.UTF-8", ConsoleMode::stream},
      {"no TERM", true, nullptr, nullptr, nullptr, "C.UTF-8", ConsoleMode::stream},
      {"a file", false, "xterm", nullptr, nullptr, "C.UTF-8", ConsoleMode::stream},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScopedEnvironment environment(
        {{"TERM", row.term}, {"LC_ALL", row.lcAll}, {"LC_CTYPE", row.lcCtype}, {"LANG", row.lang}});
    EXPECT_EQ(detectConsoleMode(row.onTerminal ? terminal : ::fileno(file)), row.mode);
  }
  std::fclose(file);
  ::close(terminal);
  ::close(master);
}

// An output that someone left non-blocking loses nothing when its reader is
// slow for a moment.
TEST(ConsoleTest, NonBlockingOutputWaitsForRoom) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string text = lettered(200000);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, std::size_t(n));
  });
  {
    Console console(fds[1], ConsoleMode::stream);
    console.write(text);
    console.flush();
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  // The text as the model wraps it: a line end after every 80 characters.
  std::string expected;
  for (std::size_t at = 0; at < text.size(); at += 80) expected += text.substr(at, 80) + "\n";
  EXPECT_EQ(received, expected);
}

}  // namespace
