#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "console/cp437.h"
#include "console/progress_display.h"
#include "tests/screen_emulator.h"
#include "tests/test_support.h"

namespace {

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

// One way the screen reaches a host: the mode, the character set, and how a
// terminal of that set decodes what it is sent.
struct Output {
  const char* name;
  ConsoleMode mode;
  OutputCharset charset;
  ScreenEmulator::Decoding decoding;
};

const std::vector<Output>& outputs() {
  static const std::vector<Output> all = {
      {"UTF-8 terminal", ConsoleMode::terminal, OutputCharset::utf8(), ScreenEmulator::Decoding::utf8},
      {"Latin-1 terminal", ConsoleMode::terminal, outputCharsetNamed("ISO-8859-1"),
       ScreenEmulator::Decoding::singleByte},
      {"ASCII terminal", ConsoleMode::terminal, outputCharsetNamed("ANSI_X3.4-1968"),
       ScreenEmulator::Decoding::singleByte},
      {"UTF-8 stream", ConsoleMode::stream, OutputCharset::utf8(), ScreenEmulator::Decoding::utf8},
      {"Latin-1 stream", ConsoleMode::stream, outputCharsetNamed("ISO-8859-1"), ScreenEmulator::Decoding::singleByte},
  };
  return all;
}

// What the host is sent for CP437 `cells` in `charset`.
std::string shown(const std::string& cells, const OutputCharset& charset) {
  std::string text;
  for (char c : cells) text += charset.text(Byte(c));
  return text;
}

// A file in a temporary directory that a console writes into, and what it
// holds so far.
struct OutputFile {
  testing_support::TempDir dir;
  std::FILE* file = std::fopen(dir.file("output").c_str(), "w+b");

  OutputFile() { EXPECT_NE(file, nullptr); }
  ~OutputFile() { std::fclose(file); }
  int descriptor() const { return ::fileno(file); }
  std::string contents() const {
    // The console writes to the descriptor, past the stream's buffer.
    std::fseek(file, 0, SEEK_END);
    std::string bytes(std::size_t(std::ftell(file)), '\0');
    std::fseek(file, 0, SEEK_SET);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    return bytes;
  }
};

struct Rendering {
  std::string sent;   // what the host had been sent when the operations were done
  std::string bytes;  // and when the console had gone
  std::string modelLine;  // the model's line of the cursor
  int modelColumn = 0;
};

// Runs `operations` on a console for `output` writing into a temporary file.
Rendering render(const Output& output, const std::function<void(Console&, ProgressDisplay&)>& operations) {
  OutputFile file;
  Rendering result;
  {
    Console console(file.descriptor(), output.mode, output.charset);
    ProgressDisplay display(console);
    operations(console, display);
    console.flush();
    result.sent = file.contents();
    result.modelLine.assign(console.line().begin(), console.line().end());
    while (!result.modelLine.empty() && result.modelLine.back() == ' ') result.modelLine.pop_back();
    result.modelColumn = console.column();
  }
  result.bytes = file.contents();
  return result;
}

Bytes view(const std::string& text) { return Bytes(reinterpret_cast<const Byte*>(text.data()), text.size()); }

struct ScreenCase {
  const char* name;
  std::function<void(Console&, ProgressDisplay&)> operations;
  std::vector<std::string> lines;  // CP437 cells of every line from the first
  int row;
  int column;
  // What a stream holds where it differs from the screen: a line of QUORL's
  // own, and a row above the line in progress, goes out whole there.
  std::vector<std::string> streamLines = {};
};

// In every mode the host ends up showing exactly the model's screen, with the
// cursor where the model has it and no wrap left pending; a stream holds the
// screen's rows, or its own lines whole.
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
      {"rows above the progress line, which stays the last line and goes on",
       [](Console& c, ProgressDisplay& d) {
         d.showStart(view(""));
         d.showAreaProgress(view("GAMES"), 1, 2);
         c.writeAbove("- THE game");
         c.writeAbove("+ The Game");
         d.showAreaProgress(view("UTILS"), 2, 2);
       },
       {"Processing : FAREAS.DAT", "- THE game", "+ The Game",
        lineOf({{1, kStart}, {14, "100%"}, {19, "Analyzing UTILS"}})},
       4, 34},
      {"a row longer than 80 columns wraps at 80 on a terminal, and is whole in a stream",
       [](Console& c, ProgressDisplay&) {
         c.write("abc");
         c.writeAbove(lettered(170));
       },
       {lettered(80), lettered(160).substr(80), lettered(170).substr(160), "abc"}, 4, 4,
       {lettered(170), "abc"}},
      {"a line of QUORL's own wraps at 80 on a terminal, and is whole in a stream",
       [](Console& c, ProgressDisplay&) {
         c.writeLine(lettered(200));
         c.writeLine("Changed: 0 of 2 records.");
       },
       {lettered(80), lettered(160).substr(80), lettered(200).substr(160), "Changed: 0 of 2 records.", ""}, 5, 1,
       {lettered(200), "Changed: 0 of 2 records.", ""}},
      {"a line of QUORL's own that fits the room left stays on the line",
       [](Console& c, ProgressDisplay&) {
         c.write("abc");
         c.writeLine(lettered(77));
         c.writeLine("");
       },
       {"abc" + lettered(77), "", ""}, 3, 1},
      {"one that does not fit starts a line of its own",
       [](Console& c, ProgressDisplay&) {
         c.write("abc");
         c.writeLine(lettered(78));
       },
       {"abc", lettered(78), ""}, 3, 1},
      {"and into a stream a long one is whole on a line of its own",
       [](Console& c, ProgressDisplay&) {
         c.write("abc");
         c.writeLine(lettered(90));
       },
       {"abc", lettered(80), lettered(90).substr(80), ""}, 4, 1, {"abc", lettered(90), ""}},
      {"a row of exactly 80 columns takes one line, and so does an empty row",
       [](Console& c, ProgressDisplay&) {
         c.write("abc");
         c.writeAbove(lettered(80));
         c.writeAbove("");
       },
       {lettered(80), "", "abc"}, 3, 4},
      {"the line in progress keeps a cursor that stands inside it",
       [](Console& c, ProgressDisplay&) {
         c.write("abcdef");
         c.moveToColumn(3);
         c.writeAbove("row  ");
         c.write("X");
       },
       {"row", "abXdef"}, 2, 4},
      {"the line in progress keeps a cursor that stands after blanks",
       [](Console& c, ProgressDisplay&) {
         c.write("   ");
         c.writeAbove("row");
         c.write("x");
       },
       {"row", "   x"}, 2, 5},
      {"a row above an empty line",
       [](Console& c, ProgressDisplay&) { c.writeAbove("row"); },
       {"row", ""}, 2, 1},
  };
  for (const ScreenCase& row : cases) {
    for (const Output& output : outputs()) {
      SCOPED_TRACE(std::string(row.name) + " / " + output.name);
      Rendering rendering = render(output, row.operations);
      std::vector<std::string> expected;
      for (const std::string& line : row.lines) expected.push_back(shown(line, output.charset));
      // The model's own line and cursor are those of the screen.
      EXPECT_EQ(shown(rendering.modelLine, output.charset), expected[std::size_t(row.row - 1)]);
      EXPECT_EQ(rendering.modelColumn, row.column);
      if (output.mode == ConsoleMode::terminal) {
        ScreenEmulator screen(output.decoding, ScreenEmulator::LineFeed::down);
        screen.feed(rendering.bytes);
        EXPECT_EQ(screen.lines(), expected);
        EXPECT_EQ(screen.row(), row.row);
        EXPECT_EQ(screen.column(), row.column);
        EXPECT_FALSE(screen.wrapPending());
        EXPECT_EQ(screen.commandBytes(), 0);
        EXPECT_EQ(rendering.bytes, rendering.sent);
        continue;
      }
      // A stream holds every finished row once, and the line in progress
      // only when the console has gone and only if it holds text.
      if (!row.streamLines.empty()) {
        expected.clear();
        for (const std::string& line : row.streamLines) expected.push_back(shown(line, output.charset));
      }
      std::string finished;
      for (std::size_t i = 0; i + 1 < expected.size(); ++i) finished += expected[i] + "\n";
      EXPECT_EQ(rendering.sent, finished);
      EXPECT_EQ(rendering.bytes, finished + (expected.back().empty() ? "" : expected.back() + "\n"));
    }
  }
}

// A file name may hold any byte. No host is sent one that it could obey: a
// UTF-8 host gets the CP437 glyphs, another "?" for a control code and never
// a C1 control.
TEST(ConsoleTest, DataBytesNeverReachTheHostAsCommands) {
  std::string name = "\x1b[2J\x07\x7f";
  name += '\0';
  name += "\x9b" "31m\x08\r\n\x1b]0;x\x07\xe1\x90";
  for (const Output& output : outputs()) {
    SCOPED_TRACE(output.name);
    Rendering rendering = render(output, [&](Console& c, ProgressDisplay& d) {
      d.showStart(view(name));
      d.showAreaProgress(view(name), 1, 1);
      c.writeAbove(name);
    });
    ScreenEmulator screen(output.decoding, ScreenEmulator::LineFeed::downAndReturn);
    screen.feed(rendering.bytes);
    EXPECT_EQ(screen.commandBytes(), 0);
    std::vector<std::string> expected = {shown("Processing : " + name + "FAREAS.DAT", output.charset),
                                         shown(name, output.charset),
                                         shown(lineOf({{1, kStart}, {14, "100%"}, {19, "Analyzing"}, {29, name}}),
                                               output.charset)};
    if (output.mode == ConsoleMode::stream) expected.push_back("");
    EXPECT_EQ(screen.lines(), expected);
  }
}

// The bytes of a few characters in a few sets, and what holds for all of them
// in every set that is not UTF-8: one byte, one column, never a control.
TEST(ConsoleTest, EachCharacterSetGetsItsOwnBytesOrAStandIn) {
  struct Case {
    const char* codeset;
    std::vector<std::pair<Byte, std::string>> texts;
  };
  const Case cases[] = {
      {"UTF-8",
       {{0xC0, "\u2514"}, {0xC4, "\u2500"}, {0xE1, "\u00df"}, {0x1B, "\u2190"}, {0x7F, "\u2302"}, {0x9B, "\u00a2"},
        {0x00, "\u00a0"}, {'A', "A"}}},
      {"utf8", {{0xE1, "\u00df"}}},
      // Latin-1 has the letters and most signs, but no box drawing, Greek or blocks.
      {"ISO-8859-1",
       {{0xE1, "\xDF"}, {0x82, "\xE9"}, {0x9B, "\xA2"}, {0xFF, "\xA0"}, {0xE6, "\xB5"}, {0xF8, "\xB0"}, {0xC4, "-"},
        {0xB3, "|"}, {0xDA, "+"}, {0xCD, "-"}, {0xB0, "#"}, {0xE0, "a"}, {0x1B, "?"}, {0x7F, "?"}, {0x00, "?"},
        {'A', "A"}, {'\\', "\\"}}},
      // The C locale's set.
      {"ANSI_X3.4-1968", {{0xE1, "B"}, {0xC0, "+"}, {0x82, "e"}, {0x9B, "c"}, {0xFF, " "}, {'~', "~"}}},
      // KOI8-R keeps box drawing in 128 to 159, where ISO 8859 terminals see
      // C1 controls; from 160 its own bytes are used.
      {"KOI8-R", {{0xC4, "-"}, {0xB3, "|"}, {0xB0, "#"}, {0xF8, "o"}, {0xFF, " "}, {0xCD, "\xA0"}, {0xBA, "\xA1"}}},
      {"ISO-8859-7", {{0xE0, "\xE1"}, {0xE2, "\xC3"}, {0xE3, "\xF0"}, {0xE1, "B"}, {0x82, "e"}}},
      // Two-byte characters are two columns wide there.
      {"EUC-JP", {{0xE0, "a"}, {0xC4, "-"}, {0x82, "e"}, {'A', "A"}}},
      // A shifting set: the Greek alpha needs escape sequences around it.
      {"ISO-2022-JP", {{0xE0, "a"}, {'A', "A"}}},
      {"NO-SUCH-SET", {{0xE1, "B"}, {0xC4, "-"}, {'A', "A"}}},
  };
  // A C library without its conversion modules (the cross one under qemu)
  // converts only into the sets it has built in.
  const std::string problem = testing_support::charsetConversionProblem();
  if (!problem.empty()) std::printf("Only UTF-8 and ASCII are tried: %s\n", problem.c_str());
  const std::string_view builtIn[] = {"UTF-8", "utf8", "ANSI_X3.4-1968", "NO-SUCH-SET"};
  for (const Case& row : cases) {
    if (!problem.empty() && std::find(std::begin(builtIn), std::end(builtIn), row.codeset) == std::end(builtIn)) continue;
    SCOPED_TRACE(row.codeset);
    OutputCharset charset = outputCharsetNamed(row.codeset);
    for (const auto& [c, text] : row.texts) EXPECT_EQ(charset.text(c), text) << "byte " << int(c);
    if (std::string_view(row.codeset).starts_with("UTF") || std::string_view(row.codeset) == "utf8") continue;
    for (int value = 0; value < 256; ++value) {
      std::string_view text = charset.text(Byte(value));
      ASSERT_EQ(text.size(), 1u) << "byte " << value;
      Byte out = Byte(text[0]);
      EXPECT_TRUE((out >= 32 && out < 127) || out >= 160) << "byte " << value << " goes out as " << int(out);
      if (value >= 32 && value < 127) {
        EXPECT_EQ(out, value);
      }
    }
  }
  // The C locale's set through the converter is the one used when there is none.
  OutputCharset converted = outputCharsetNamed("ANSI_X3.4-1968");
  OutputCharset ascii = OutputCharset::ascii();
  for (int value = 0; value < 256; ++value) EXPECT_EQ(converted.text(Byte(value)), ascii.text(Byte(value))) << value;
}

// The code point of one UTF-8 character.
std::uint32_t codePoint(std::string_view text) {
  Byte lead = Byte(text[0]);
  if (lead < 0x80) return lead;
  int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) code = code << 6 | (Byte(text[std::size_t(k)]) & 0x3F);
  return code;
}

// Every stand-in is one printable ASCII column; box drawing keeps its lines,
// shades and blocks are "#", letters keep their base letter.
TEST(ConsoleTest, StandInsKeepTheColumnsAndTheLook) {
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    Byte c = Byte(value);
    Byte standIn = asciiStandIn(c);
    EXPECT_TRUE(standIn >= 32 && standIn < 127);
    if (value >= 32 && value < 127) {
      EXPECT_EQ(standIn, c);
    }
    if (isCp437ControlCode(c)) {
      EXPECT_EQ(standIn, '?');
    }
    std::uint32_t code = codePoint(cp437ToUtf8(c));
    if (code == 0x2500 || code == 0x2550) {
      EXPECT_EQ(standIn, '-');
    } else if (code == 0x2502 || code == 0x2551) {
      EXPECT_EQ(standIn, '|');
    } else if (code >= 0x2500 && code < 0x2580) {
      EXPECT_EQ(standIn, '+');
    } else if ((code >= 0x2580 && code < 0x25A0) || code == 0x25A0) {
      EXPECT_EQ(standIn, '#');
    }
  }
  const std::pair<Byte, char> letters[] = {{0x80, 'C'}, {0x82, 'e'}, {0x8E, 'A'}, {0x99, 'O'}, {0xA4, 'n'},
                                           {0xA5, 'N'}, {0xE0, 'a'}, {0xE1, 'B'}, {0xEB, 'd'}, {0xEE, 'e'}};
  for (const auto& [c, letter] : letters) EXPECT_EQ(asciiStandIn(c), Byte(letter)) << int(c);
}

// On a terminal each update reaches the host when the call returns: a sysop
// watching sees the area in hand while its files are worked on. A stream
// gets the progress line once, when the summary has made it final.
TEST(ConsoleTest, TerminalGetsEachUpdateAStreamEachFinishedRow) {
  const std::string start = "     +---- :";
  for (ConsoleMode mode : {ConsoleMode::terminal, ConsoleMode::stream}) {
    SCOPED_TRACE(mode == ConsoleMode::terminal ? "terminal" : "stream");
    OutputFile file;
    Console console(file.descriptor(), mode, OutputCharset::ascii());
    ProgressDisplay display(console);
    const std::string end = mode == ConsoleMode::terminal ? "\r\n" : "\n";
    display.showStart(view(""));
    std::string sent = "Processing : FAREAS.DAT" + end;
    if (mode == ConsoleMode::terminal) sent += start + "      Analyzing ";
    EXPECT_EQ(file.contents(), sent);
    display.showAreaProgress(view("GAMES"), 1, 2);
    if (mode == ConsoleMode::terminal) sent += "\x1b[14G 50%\x1b[29G         \x1b[29GGAMES";
    EXPECT_EQ(file.contents(), sent);
    display.showSummary(7);
    if (mode == ConsoleMode::terminal) {
      sent += "\x1b[14G" + std::string(50, ' ') + "\x1b[14GDone. 7 Records\r\n";
    } else {
      sent += start + " Done. 7 Records\n";
    }
    EXPECT_EQ(file.contents(), sent);
  }
}

// A coloured row starts each of its lines with its colour, is bold where the
// emphasis says, and is reset before each line end: a row wrapped at 80
// columns on a terminal, and the line in progress below it, start uncoloured;
// into a stream the row is one line. Trailing blanks
// and an empty row get no sequences; with colours off the bytes are plain.
TEST(ConsoleTest, ColouredRowsAreResetBeforeEachLineEnd) {
  const std::string row = std::string(78, 'a') + "BCD";
  std::string emphasis(row.size(), '\0');
  emphasis.replace(78, 3, "\1\1\1");
  for (bool colours : {true, false}) {
    for (ConsoleMode mode : {ConsoleMode::terminal, ConsoleMode::stream}) {
      SCOPED_TRACE(std::string(mode == ConsoleMode::terminal ? "terminal" : "stream") + (colours ? " coloured" : ""));
      OutputFile file;
      Console console(file.descriptor(), mode, OutputCharset::ascii());
      console.showColours(colours);
      console.write("xy");
      console.writeAbove(view(row), RowColour::added, view(emphasis));
      console.writeAbove(view("-  "), RowColour::removed, view("\1\1\1"));
      console.writeAbove(view(""), RowColour::removed, {});
      console.flush();
      const bool terminal = mode == ConsoleMode::terminal;
      const std::string start = terminal ? "\r\x1b[K" : "";
      const std::string end = terminal ? "\r\n" : "\n";
      const std::string redraw = terminal ? "xy" : "";
      // The wide row, then "-" (its blanks dropped), then the empty row; on a
      // terminal the line in progress is drawn again after each.
      const std::string wide =
          !terminal ? (colours ? "\x1b[32m" + std::string(78, 'a') + "\x1b[1mBCD\x1b[0m" : row) + end
          : colours ? "\x1b[32m" + std::string(78, 'a') + "\x1b[1mBC\x1b[0m" + end + "\x1b[32m\x1b[1mD\x1b[0m" + end
                    : row.substr(0, 80) + end + "D" + end;
      const std::string rows = start + wide + redraw + start + (colours ? "\x1b[31m\x1b[1m-\x1b[0m" : "-") + end;
      EXPECT_EQ(file.contents(), redraw + rows + redraw + start + end + redraw);
    }
  }
}

}  // namespace
