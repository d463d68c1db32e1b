// Area names are bytes from a file that anyone with access to the BBS's data
// directory can write. Shown on a sysop's terminal they must appear as CP437
// glyphs and never act: no escape sequence, bell, carriage return, shift or C1
// control of theirs may reach the terminal. Into a pipe the program writes the
// CP437 bytes as they are stored.
#include <gtest/gtest.h>

#include "tests/pty_harness.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

struct HostileName {
  const char* name;
  std::string bytes;
  std::string glyphs;  // how a UTF-8 terminal must show them
};

const std::vector<HostileName> kHostileNames = {
    {"clear screen and home", "\x1b[2J\x1b[H", "\xE2\x86\x90[2J\xE2\x86\x90[H"},
    {"window title ended by a bell", "\x1b]0;owned\x07", "\xE2\x86\x90]0;owned\xE2\x80\xA2"},
    {"carriage return and backspace", "A\rB\x08" "C", "A\xE2\x99\xAA" "B\xE2\x97\x98" "C"},
    {"reset, shift out, line drawing", "\x1b" "c\x0e\x1b(0", "\xE2\x86\x90" "c\xE2\x99\xAB\xE2\x86\x90(0"},
    {"C1 controls: CSI, DCS, ST", "\x9b" "31m\x90q\x9c", "\xC2\xA2" "31m\xC3\x89q\xC2\xA3"},
    {"high bytes", "\x80\xE1\xFE\xFF", "\xC3\x87\xC3\x9F\xE2\x96\xA0\xC2\xA0"},
};

void writeHostileBase(const std::string& root) {
  builder::FileBase base;
  for (const HostileName& hostile : kHostileNames) {
    base.areas.push_back({bytesOf("Hostile"), bytesOf(hostile.bytes), {}, {}});
  }
  builder::writeFileBase(root, base);
}

// Runs quorl on a pseudo-terminal with the locale `locale`; returns what it
// wrote.
std::string runOnTerminal(const std::string& directory, const char* locale, int& exitStatus) {
  PtyOptions options;
  options.directory = directory;
  options.environment = {std::string("LANG=") + locale};
  options.translateLineEnds = false;
  PtyProcess run(builtProgram("quorl"), options);
  exitStatus = run.waitForExit(10000);
  return run.output();
}

// The program's own column moves, ESC [ digits G, taken out.
std::string withoutColumnMoves(const std::string& output) {
  std::string kept;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output.compare(i, 2, "\x1b[") == 0) {
      std::size_t end = i + 2;
      while (end < output.size() && output[end] >= '0' && output[end] <= '9') ++end;
      if (end > i + 2 && end < output.size() && output[end] == 'G') {
        i = end;
        continue;
      }
    }
    kept += output[i];
  }
  return kept;
}

TEST(HostileNamesTest, TerminalShowsGlyphsAndObeysNothing) {
  TempDir dir;
  writeHostileBase(dir.path());
  int exitStatus = -1;
  std::string output = runOnTerminal(dir.path(), "C.UTF-8", exitStatus);
  ASSERT_EQ(exitStatus, 0) << output;
  ASSERT_NE(output.find("Done. 0 Records"), std::string::npos) << output;

  for (const HostileName& hostile : kHostileNames) {
    SCOPED_TRACE(hostile.name);
    EXPECT_NE(output.find(hostile.glyphs), std::string::npos);
  }

  // What is left must be text: well-formed UTF-8 with no control character
  // but the CR LF that ends a line.
  std::string text = withoutColumnMoves(output);
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = (unsigned char)text[i];
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    ASSERT_NE(length, 0u) << "not UTF-8 at byte " << i;
    ASSERT_LE(i + length, text.size());
    std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = (unsigned char)text[i + k];
      ASSERT_EQ(next & 0xC0, 0x80) << "not UTF-8 at byte " << i + k;
      code = code << 6 | (next & 0x3F);
    }
    bool lineEnd = code == '\n' || (code == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    EXPECT_FALSE((code < 0x20 && !lineEnd) || (code >= 0x7F && code < 0xA0))
        << "control character " << code << " reached the terminal at byte " << i;
    i += length;
  }
}

// A terminal of another character set may read the C1 bytes 128 to 159 as
// commands (155 opens a sequence as ESC [ does), so they must not reach it
// either.
TEST(HostileNamesTest, SingleByteTerminalObeysNothing) {
  TempDir dir;
  writeHostileBase(dir.path());
  int exitStatus = -1;
  std::string output = runOnTerminal(dir.path(), "C", exitStatus);
  ASSERT_EQ(exitStatus, 0) << output;
  ASSERT_NE(output.find("Done. 0 Records"), std::string::npos) << output;
  std::string text = withoutColumnMoves(output);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = (unsigned char)text[i];
    bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    EXPECT_FALSE((c < 0x20 && !lineEnd) || (c >= 0x7F && c < 0xA0))
        << "control byte " << int(c) << " reached the terminal at byte " << i;
  }
}

TEST(HostileNamesTest, PipeGetsTheStoredBytes) {
  TempDir dir;
  writeHostileBase(dir.path());
  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  for (const HostileName& hostile : kHostileNames) {
    SCOPED_TRACE(hostile.name);
    EXPECT_NE(run.output.find("Analyzing " + hostile.bytes), std::string::npos);
  }
  // Each area's files were looked for under its name and none was left behind.
  EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"config.tg", "fareas.dat"}));
}

}  // namespace
