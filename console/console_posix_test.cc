// The console on a POSIX host: the mode on a pseudo-terminal and on a file,
// the locale's character set, and an output left non-blocking.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "console/console.h"
#include "tests/test_support.h"

namespace {

using testing_support::ScopedEnvironment;

// "abcdefghij..." repeated: every column of a long line is told apart.
std::string lettered(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += char('a' + i % 26);
  return text;
}

TEST(ConsoleTest, ModeFollowsTheOutputAndTerm) {
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* name;
    bool onTerminal;
    const char* term;
    ConsoleMode mode;
  };
  const Case cases[] = {
      {"a terminal", true, "xterm", ConsoleMode::terminal},
      {"the Linux console", true, "linux", ConsoleMode::terminal},
      {"a dumb terminal", true, "dumb", ConsoleMode::stream},
      {"no TERM", true, nullptr, ConsoleMode::stream},
      {"an empty TERM", true, "", ConsoleMode::stream},
      {"a file", false, "xterm", ConsoleMode::stream},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScopedEnvironment environment({{"TERM", row.term}});
    EXPECT_EQ(detectConsoleMode(row.onTerminal ? terminal : ::fileno(file)), row.mode);
  }
  std::fclose(file);
  ::close(terminal);
  ::close(master);
}

TEST(ConsoleTest, CharacterSetFollowsTheLocale) {
  const std::string& latin1Problem = testing_support::latin1LocaleProblem();
  std::string latin1Path;
  for (const testing_support::TestLocale& locale : testing_support::testLocales()) {
    for (const std::string& entry : locale.environment) {
      if (entry.starts_with("LOCPATH=")) latin1Path = entry.substr(8);
    }
  }
  struct Case {
    const char* name;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool generated;         // the locale is the one made for the tests
    const char* beta;       // what the version's 0xE1 becomes
    const char* horizontal;  // and the 0xC4 of the progress line
  };
  const Case cases[] = {
      {"a UTF-8 locale", nullptr, nullptr, "C.UTF-8", false, "\u00df", "\u2500"},
      {"utf8 spelt without the dash", nullptr, nullptr, "C.utf8", false, "\u00df", "\u2500"},
      {"LC_ALL comes first", "C", nullptr, "C.UTF-8", false, "B", "-"},
      {"then LC_CTYPE", nullptr, "C.UTF-8", "C", false, "\u00df", "\u2500"},
      {"an empty variable counts as unset", "", nullptr, "C.UTF-8", false, "\u00df", "\u2500"},
      {"no locale at all", nullptr, nullptr, nullptr, false, "B", "-"},
      {"an ISO-8859-1 locale", nullptr, nullptr, "en_US.ISO-8859-1", true, "\xDF", "-"},
      // A locale that is not installed is judged by its name.
      {"a UTF-8 locale that is not installed", nullptr, nullptr, "xx_XX.UTF-8", false, "\u00df", "\u2500"},
      {"the first one set decides", nullptr, "xx_XX.utf8", "C", false, "\u00df", "\u2500"},
      {"another locale that is not installed", nullptr, nullptr, "xx_XX.ISO-8859-1", false, "B", "-"},
      {"a missing one before a UTF-8 one", "xx_XX", nullptr, "C.UTF-8", false, "B", "-"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.generated && !latin1Problem.empty()) {
      std::printf("Skipped \"%s\": %s\n", row.name, latin1Problem.c_str());
      continue;
    }
    ScopedEnvironment environment({{"LC_ALL", row.lcAll},
                                   {"LC_CTYPE", row.lcCtype},
                                   {"LANG", row.lang},
                                   {"LOCPATH", row.generated ? latin1Path.c_str() : nullptr}});
    OutputCharset charset = localOutputCharset();
    EXPECT_EQ(charset.text(0xE1), row.beta);
    EXPECT_EQ(charset.text(0xC4), row.horizontal);
  }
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
    Console console(fds[1], ConsoleMode::stream, OutputCharset::ascii());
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

// A reader that has stopped holds the console up for the stalled-output
// budget in all, not for each flush; past it, what does not fit is dropped,
// and what fits once there is room again still goes out.
TEST(ConsoleTest, StalledOutputWaitsForItsBudgetInAll) {
  using Clock = std::chrono::steady_clock;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const int pipeSize = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(pipeSize, 0);
  {
    Console console(fds[1], ConsoleMode::stream, OutputCharset::ascii());
    const std::string row = lettered(79);
    Clock::time_point start = Clock::now();
    // Far more than the pipe holds, one flush per row as a run's updates.
    const int rows = 4 * pipeSize / 80 + 100;
    for (int i = 0; i < rows; ++i) {
      console.writeAbove(row);
      console.flush();
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, Console::kStalledOutputMs - 50);
    EXPECT_LT(waited, Console::kStalledOutputMs + 1500);

    // Whole rows went out until the pipe was full; once it is drained, a
    // later row goes out whole.
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    std::string drained;
    char block[4096];
    ssize_t n;
    while ((n = ::read(fds[0], block, sizeof block)) > 0) drained.append(block, std::size_t(n));
    EXPECT_GT(drained.size(), std::size_t(pipeSize) / 2);
    EXPECT_EQ(drained.size() % 80, 0u);
    EXPECT_EQ(drained.substr(0, 80), row + "\n");
    console.writeAbove("after the stall");
    console.flush();
    char buffer[64];
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 16);
    EXPECT_EQ(std::string(buffer, 16), "after the stall\n");
  }
  ::close(fds[1]);
  ::close(fds[0]);
}

}  // namespace
