// Area names and the data path are bytes from files that anyone with access to
// the BBS's directories can write. Whatever the output (a terminal, a terminal
// that TERM says cannot move a cursor, a pipe) and whatever the locale's
// character set, they must appear as characters and never act: no escape
// sequence, bell, carriage return, shift or C1 control of theirs may reach the
// host. A UTF-8 output shows their CP437 glyphs; another set "?" for a control
// code and its own character, or a stand-in, for the rest.
#include <gtest/gtest.h>

#include <optional>

#include "tests/pty_harness.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// Some bytes and how each character set must show them.
struct HostileText {
  const char* name;
  std::string bytes;
  std::string utf8;
  std::string ascii;
  std::string latin1;

  const std::string& shownIn(TestCharset charset) const {
    switch (charset) {
      case TestCharset::utf8: return utf8;
      case TestCharset::ascii: return ascii;
      case TestCharset::latin1: return latin1;
    }
    return bytes;
  }
};

const std::vector<HostileText> kHostileNames = {
    {"clear screen and home", "\x1b[2J\x1b[H", "\xE2\x86\x90[2J\xE2\x86\x90[H", "?[2J?[H", "?[2J?[H"},
    {"window title ended by a bell", "\x1b]0;owned\x07", "\xE2\x86\x90]0;owned\xE2\x80\xA2", "?]0;owned?",
     "?]0;owned?"},
    {"carriage return and backspace", "A\rB\x08" "C", "A\xE2\x99\xAA" "B\xE2\x97\x98" "C", "A?B?C", "A?B?C"},
    {"reset, shift out, line drawing", "\x1b" "c\x0e\x1b(0", "\xE2\x86\x90" "c\xE2\x99\xAB\xE2\x86\x90(0", "?c\?\?(0",
     "?c\?\?(0"},
    {"C1 controls: CSI, DCS, ST", "\x9b" "31m\x90q\x9c", "\xC2\xA2" "31m\xC3\x89q\xC2\xA3", "c31mEqL",
     "\xA2" "31m\xC9q\xA3"},
    {"high bytes", "\x80\xE1\xFE\xFF", "\xC3\x87\xC3\x9F\xE2\x96\xA0\xC2\xA0", "CB# ", "\xC7\xDF#\xA0"},
};

// The data path, which the "Processing" line shows on every output.
const HostileText kHostilePath = {"data path", "\x1b]0;owned\x07\x9b" "2J\r\x0e/",
                                  "\xE2\x86\x90]0;owned\xE2\x80\xA2\xC2\xA2" "2J\xE2\x99\xAA\xE2\x99\xAB/",
                                  "?]0;owned?c2J\?\?/", "?]0;owned?\xA2" "2J\?\?/"};

void writeHostileBase(const std::string& root) {
  builder::FileBase base;
  base.dataPath = bytesOf(kHostilePath.bytes);
  for (const HostileText& hostile : kHostileNames) {
    base.areas.push_back({bytesOf("Hostile"), bytesOf(hostile.bytes), {}, {}});
  }
  builder::writeFileBase(root, base);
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

enum class LineEnds { crLf, lf };

// `text` holds only characters of `charset` that no host obeys, and the line
// ends of its kind: well-formed UTF-8 or single bytes, no control code but
// the line end, no DEL, no C1 control, and nothing above 127 in ASCII.
void expectNothingObeyed(const std::string& text, TestCharset charset, LineEnds lineEnds) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = (unsigned char)text[i];
    std::size_t length = 1;
    std::uint32_t code = lead;
    if (charset == TestCharset::utf8) {
      length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
      ASSERT_NE(length, 0u) << "not UTF-8 at byte " << i;
      ASSERT_LE(i + length, text.size());
      code = length == 1 ? lead : lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) {
        unsigned char next = (unsigned char)text[i + k];
        ASSERT_EQ(next & 0xC0, 0x80) << "not UTF-8 at byte " << i + k;
        code = code << 6 | (next & 0x3F);
      }
    } else if (charset == TestCharset::ascii) {
      EXPECT_LT(code, 0x80u) << "a byte outside ASCII at " << i;
    }
    bool lineEnd = code == '\n' || (lineEnds == LineEnds::crLf && code == '\r' && i + 1 < text.size() &&
                                    text[i + 1] == '\n');
    EXPECT_FALSE((code < 0x20 && !lineEnd) || (code >= 0x7F && code < 0xA0))
        << "control character " << code << " reached the host at byte " << i;
    i += length;
  }
}

struct Host {
  const char* name;
  bool onTerminal;
  std::optional<std::string> term;  // TERM on the terminal; none: unset
};

TEST(HostileNamesTest, NoOutputObeysThemInAnyLocale) {
  const Host hosts[] = {
      {"a terminal", true, "xterm"},
      {"a dumb terminal", true, "dumb"},
      {"a terminal without TERM", true, std::nullopt},
      {"a pipe", false, std::nullopt},
  };
  for (const TestLocale& locale : testLocales()) {
    for (const Host& host : hosts) {
      SCOPED_TRACE(std::string(locale.name) + " / " + host.name);
      TempDir dir;
      writeHostileBase(dir.path());
      std::string output;
      if (host.onTerminal) {
        PtyOptions options;
        options.directory = dir.path();
        options.environment = locale.environment;
        options.term = host.term;
        options.translateLineEnds = false;
        PtyProcess run(builtProgram("quorl"), options);
        ASSERT_EQ(run.waitForExit(10000), 0) << run.output();
        output = run.output();
      } else {
        ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path(), locale.environment);
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        output = run.output;
      }
      ASSERT_NE(output.find("Done. 0 Records"), std::string::npos) << output;
      EXPECT_NE(output.find("Processing : " + kHostilePath.shownIn(locale.charset) + "FAREAS.DAT"), std::string::npos)
          << output;
      const bool live = host.term == "xterm";
      if (live) {
        // Only a terminal that moves the cursor shows each area in turn.
        for (const HostileText& hostile : kHostileNames) {
          SCOPED_TRACE(hostile.name);
          EXPECT_NE(output.find("\x1b[29G" + hostile.shownIn(locale.charset)), std::string::npos);
        }
        expectNothingObeyed(withoutColumnMoves(output), locale.charset, LineEnds::crLf);
      } else {
        expectNothingObeyed(output, locale.charset, LineEnds::lf);
      }
      // Each area's files were looked for under its name and none was left behind.
      EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{kHostilePath.bytes, kHostilePath.bytes + "fareas.dat",
                                                                "config.tg"}));
    }
  }
}

}  // namespace
