// The console on a Windows host: the mode of a file and of a pipe, the code
// pages' character sets, a pipe that does not wait, and a real console where
// the test has one.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "console/console.h"
#include "console/progress_display.h"
#include "tests/test_support.h"

namespace {

std::string lettered(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += char('a' + i % 26);
  return text;
}

TEST(ConsoleWin32Test, FilesAndPipesAreStreamsInTheAnsiCodePage) {
  testing_support::TempDir dir;
  std::FILE* file = std::fopen(dir.file("output").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  int pipe = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), 0);
  ASSERT_GE(pipe, 0);
  OutputCharset ansi = localOutputCharset();
  for (int descriptor : {::fileno(file), pipe}) {
    EXPECT_EQ(detectConsoleMode(descriptor), ConsoleMode::stream);
    OutputCharset charset = outputCharsetFor(descriptor);
    for (int value = 0; value < 256; ++value) EXPECT_EQ(charset.text(Byte(value)), ansi.text(Byte(value))) << value;
  }
  ::_close(pipe);
  ::CloseHandle(readEnd);
  std::fclose(file);
  // The ANSI code page of most Windows systems, and of Wine's default one.
  if (::GetACP() == 1252) {
    EXPECT_EQ(ansi.text(0xE1), "\xDF");
    EXPECT_EQ(ansi.text(0x82), "\xE9");
    EXPECT_EQ(ansi.text(0xC4), "-");
  }
}

// A code page has each CP437 character that it holds exactly, never a look-
// alike that Windows would pick for it ("best fit"), and a stand-in for the
// rest.
TEST(ConsoleWin32Test, CodePagesGiveTheirOwnBytesOrAStandIn) {
  struct Case {
    const char* codeset;
    std::vector<std::pair<Byte, std::string>> texts;
  };
  const Case cases[] = {
      // CP437 itself: every character that is not a control is its own byte.
      {"CP437", {{0xC4, "\xC4"}, {0xB3, "\xB3"}, {0xE1, "\xE1"}, {0xFE, "\xFE"}, {0x1B, "?"}, {0x7F, "?"}}},
      {"cp1252", {{0xE1, "\xDF"}, {0x82, "\xE9"}, {0xC4, "-"}, {0x9F, "f"}, {0xEC, "?"}}},
      {"windows-1251", {{0xE1, "B"}, {0x82, "e"}, {0xF8, "\xB0"}}},
      {"ISO-8859-7", {{0xE0, "\xE1"}, {0xE2, "\xC3"}, {0xE1, "B"}}},
      {"NO-SUCH-SET", {{0xE1, "B"}, {0xC4, "-"}, {'A', "A"}}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.codeset);
    OutputCharset charset = outputCharsetNamed(row.codeset);
    for (const auto& [c, text] : row.texts) EXPECT_EQ(charset.text(c), text) << "byte " << int(c);
    for (int value = 32; value < 127; ++value) EXPECT_EQ(charset.text(Byte(value)), std::string(1, char(value)));
  }
}

// A pipe set not to wait takes nothing while it is full; the console waits for
// room for its budget in all, then drops what does not fit.
TEST(ConsoleWin32Test, StalledPipeWaitsForTheBudgetInAll) {
  using Clock = std::chrono::steady_clock;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
  DWORD noWait = PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(writeEnd, &noWait, nullptr, nullptr)) {
    ::CloseHandle(readEnd);
    ::CloseHandle(writeEnd);
    GTEST_SKIP() << "this host's pipes cannot be set not to wait (Windows error " << ::GetLastError() << ")";
  }
  int pipe = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), 0);
  ASSERT_GE(pipe, 0);
  {
    Console console(pipe, ConsoleMode::stream, OutputCharset::ascii());
    const std::string row = lettered(79);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 400; ++i) {
      console.writeAbove(row);
      console.flush();
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, Console::kStalledOutputMs - 50);
    EXPECT_LT(waited, Console::kStalledOutputMs + 1500);

    std::string drained;
    char block[4096];
    DWORD available = 0;
    while (::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD n = 0;
      ASSERT_TRUE(::ReadFile(readEnd, block, sizeof block, &n, nullptr));
      drained.append(block, n);
    }
    EXPECT_GT(drained.size(), 0u);
    EXPECT_EQ(drained.substr(0, 80), row + "\n");
    // Once drained, a later row goes out whole.
    console.writeAbove("after the stall");
    console.flush();
    DWORD n = 0;
    ASSERT_TRUE(::ReadFile(readEnd, block, sizeof block, &n, nullptr));
    EXPECT_EQ(std::string(block, n), "after the stall\n");
  }
  ::_close(pipe);
  ::CloseHandle(readEnd);
}

// The console's screen buffer, row `row` from the top of the window, as text.
std::wstring screenRow(HANDLE console, SHORT row) {
  wchar_t cells[80];
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(console, cells, 80, COORD{0, row}, &read);
  std::wstring text(cells, read);
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

// On a console that takes no VT sequences the console API does the model's
// moves: the buffer ends up holding the model's line. A coloured row above
// it is shown without colours, its sequences dropped.
TEST(ConsoleWin32Test, ConsoleWithoutVirtualTerminalShowsTheModelsLine) {
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) {
    if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
    GTEST_SKIP() << "the test has no console (Wine gives a program one only when it is started from a terminal)";
  }
  ::SetConsoleMode(console, (mode | ENABLE_PROCESSED_OUTPUT) & ~DWORD(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
  int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(console), 0);
  ASSERT_GE(descriptor, 0);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  {
    Console out(descriptor, ConsoleMode::terminal, outputCharsetFor(descriptor));
    out.showColours(true);
    out.endLine();
    ProgressDisplay display(out);
    out.flush();
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &screen));
    SHORT row = screen.dwCursorPosition.Y;
    display.showStart(bytesOf(""));
    display.showAreaProgress(bytesOf("GAMES"), 1, 2);
    display.showAreaProgress(bytesOf("UTILS"), 2, 2);
    const Byte emphasis[] = {0, 0, 0, 1, 1};
    out.writeAbove(bytesOf("- THE game"), RowColour::removed, emphasis);
    out.flush();
    EXPECT_EQ(screenRow(console, row), L"Processing : FAREAS.DAT");
    EXPECT_EQ(screenRow(console, SHORT(row + 1)), L"- THE game");
    EXPECT_EQ(screenRow(console, SHORT(row + 2)), L"     \u2514\u2500\u2500\u2500\u2500 : 100% Analyzing UTILS");
    WORD attributes[10] = {};
    DWORD read = 0;
    ::ReadConsoleOutputAttribute(console, attributes, 10, COORD{0, SHORT(row + 1)}, &read);
    for (WORD attribute : attributes) EXPECT_EQ(attribute, screen.wAttributes);
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &screen));
    EXPECT_EQ(screen.dwCursorPosition.Y, row + 2);
    out.endLine();
  }
  ::SetConsoleMode(console, mode);
  ::_close(descriptor);
}

}  // namespace
