// PtyProcess runs a program under a pseudo-terminal of 80 columns and 25
// lines, as a sysop's terminal would run it: standard input, output and error
// are the terminal, TERM is "xterm" and the locale C.UTF-8 unless the options
// say otherwise. The test feeds it
// keys and reads what it writes, always with a timeout, so a program that
// hangs fails the test instead of stopping it. A process still running when
// the PtyProcess goes is killed and reaped.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct PtyOptions {
  std::vector<std::string> arguments;
  std::string directory = ".";
  // Extra environment entries, "NAME=value".
  std::vector<std::string> environment;
  // TERM's value; none leaves TERM unset.
  std::optional<std::string> term = "xterm";
  // Whether the terminal echoes typed keys before the program changes that.
  bool echo = true;
  // Whether the terminal turns each LF the program writes into CR LF; off,
  // the output holds the program's bytes exactly.
  bool translateLineEnds = true;
  // Keys already typed when the program starts.
  std::string typedAhead;
  // Standard output (and error) into a pipe instead, standard input still
  // the terminal.
  bool outputThroughPipe = false;
  // Standard output alone, or standard error alone, into a new file of this
  // name (`quorl --suggest-keep > QUORL.KEP` typed at the terminal); the
  // other stays the terminal.
  std::optional<std::string> outputToFile;
  std::optional<std::string> errorsToFile;
};

class PtyProcess {
 public:
  PtyProcess(const std::string& program, const PtyOptions& options);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types `keys` on the terminal.
  void send(std::string_view keys);
  // Reads until `text` has appeared in the output; false after `timeoutMs`.
  bool waitFor(std::string_view text, int timeoutMs);
  // Reads until the process has ended and returns its exit status (128 plus
  // the signal for one ended by a signal), or -1 after `timeoutMs`.
  int waitForExit(int timeoutMs);
  // True when the process is still running after `milliseconds` of reading.
  bool stillRunningAfter(int milliseconds);

  // Everything the process wrote so far.
  const std::string& output() const { return output_; }
  // The terminal's settings as the program left them.
  struct termios terminalSettings() const;
  pid_t pid() const { return pid_; }

 private:
  // Reads what comes within `timeoutMs`: the number of bytes, or -1 once
  // nothing more can come.
  int readSome(int timeoutMs);
  bool reap(bool wait);

  int master_ = -1;
  int pipe_ = -1;
  bool masterOpen_ = false;
  bool pipeOpen_ = false;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  std::string output_;
};

}  // namespace testing_support
