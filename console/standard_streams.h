// What the process starts with, as the run relies on it: standard input,
// output and error, made ready by the host's own start-up before anything
// else is opened, and the words of the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/bytes.h"

// Opens the null device on each of standard input, output and error that the
// process was started without (`quorl >&-`): otherwise, on a POSIX host, the
// first data file opened would take the console's descriptor, and every line
// of the screen would be written into it. Output into a pipe whose reader has
// gone must not end a run half-way through an area either: on a POSIX host
// SIGPIPE is ignored, so the console simply stops writing, as it does on
// Windows, where a broken pipe is only a failed write.
void prepareStandardStreams();

// The words of the command line after the program's name, as bytes. On a
// POSIX host they are `argv` as it is. A Windows command line is UTF-16: its
// words, as Windows splits them, are given in CP437, the character set of
// QUORL's texts, each character as the byte that stands for it (text/cp437.h)
// and "?" for one that CP437 lacks.
std::vector<ByteString> commandLineWords(int argc, char** argv);

// What became of standard output over the process's life: the host's error
// code of the first write to it (or its close) that failed, 0 while none did.
// Every writer to standard output notes its failure here (the Console on it,
// writeStandardOutput, closeStandardOutput), so that the run can stop, or go
// on without its screen, and the exit status can tell.
int standardOutputFailure();
void noteStandardOutputFailure(int error);
// Whether the host's error code `error` means that the reader went away (a
// broken pipe): nobody is left to tell, which is no failure of the run.
bool isBrokenPipe(int error);
// Closes standard output, where a file system may report at last what it
// could not write, and notes that failure; returns standardOutputFailure().
int closeStandardOutput();
// Whether standard error is the very file, pipe or terminal that standard
// output is (`> out 2>&1`), so that a line written to both would show twice.
bool standardErrorIsStandardOutput();

// Whether `word` is one of the help words that this system's programs take
// beside "--help", "-h", "-?" and "/?": on Windows "/h" and "/help", in
// either case; none elsewhere, where a word that starts with "/" may be a
// path. kSystemHelpWords lists them for the usage text (" /h, /help" or "").
bool isSystemHelpWord(Bytes word);
extern const std::string_view kSystemHelpWords;

// `text` as writeErrorLine sends it: printable ASCII as itself, a backslash
// as "\\", and every other byte as "\x" and two upper-case hex digits. A word
// typed on the command line may hold control bytes or bytes of any character
// set; in this form none of them can drive a terminal, the text is the same
// in every locale, and each byte can be read back.
std::string escapedForErrors(Bytes text);

// Writes `line` in that form, and a line end, to standard error at once. The
// line is a message for the shell, not a row of the 80-column screen, so it
// is never wrapped.
void writeErrorLine(Bytes line);
