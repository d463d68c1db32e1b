#include "host/host_stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process, since a stop signal caught once stays
// caught; returns how the child ended: its exit code, or 128 plus the signal
// that ended it.
template <typename Body>
int inChild(Body body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first stop signal only raises the flag, with its number; a second one
// ends the process as the signal does, whichever the first was.
TEST(HostStopTest, FirstSignalRaisesTheFlagAndASecondEndsTheProcess) {
  const int pairs[][2] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(testing::Message() << first << " then " << second);
    int ended = inChild([first, second] {
      if (host_stop::flag().load() != 0) return 1;
      host_stop::catchStops();
      ::raise(first);
      if (host_stop::flag().load() != first) return 2;
      ::raise(second);
      return 3;
    });
    EXPECT_EQ(ended, 128 + second);
  }
}

// A signal that the process was started with ignored, as a shell without job
// control starts a job in the background, stays ignored; the other is caught.
TEST(HostStopTest, SignalIgnoredAtTheStartStaysIgnored) {
  int ended = inChild([] {
    ::signal(SIGINT, SIG_IGN);
    host_stop::catchStops();
    ::raise(SIGINT);
    if (host_stop::flag().load() != 0) return 1;
    ::raise(SIGTERM);
    return host_stop::flag().load() == SIGTERM ? 0 : 2;
  });
  EXPECT_EQ(ended, 0);
}

}  // namespace
